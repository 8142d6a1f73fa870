// chain_check.cpp - the whole plug-in measured from outside: test signals rendered through the
// `halvora` command as a listener would run it, and the gains a listener hears.
//
// For each loudspeaker set-up, quality and rate one stereo test file is rendered. It holds, one
// after the other:
//   A  pink noise, identical in both channels, at -26 dBFS RMS: a centred source. Gives the
//      octave-band gain of the left output against the input (the colour a listener hears) and
//      how far the right output differs from the left (it should not: everything in the chain
//      is mirror-symmetric, so a centred source stays centred);
//   B  sine tones at 250 Hz, 1 kHz and 3 kHz in the left channel only, peaks at -14 dBFS: the
//      RMS level of the left output (dB below digital full scale), which should not depend on
//      the rate the music is played at;
//   C  pink noise at full scale (peaks at 32767), identical in both channels, rendered again
//      with "-6 dB Pad" on: no output sample may reach the over-level stage (above -1 dBFS,
//      chain/over_level.h), let alone full scale.
// The tones are rendered with Smooth off (so that only the binaural chain is measured), the rest
// with the default settings (Smooth on, Bass Cut and Pad off, virtual speakers at 90 degrees).
#include "tools/binaural_check/chain_check.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chain/over_level.h"
#include "tools/binaural_check/ear_model.h"

namespace chain_check {

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
constexpr double kBands[] = {125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int kBandCount = 7;
constexpr int kRates[] = {44100, 22050, 11025};
constexpr double kTones[] = {250, 1000, 3000};
constexpr int kToneCount = 3;

struct Setup {
    const char* name;   // as the listener's --speakers option
    const char* label;  // in the tables
};
constexpr Setup kSetups[] = {{"headphones", "headphones"},
                             {"10", "loudspeakers 10 deg"},
                             {"20", "loudspeakers 20 deg"},
                             {"30", "loudspeakers 30 deg"},
                             {"40", "loudspeakers 40 deg"}};
constexpr const char* kQualities[] = {"low", "medium", "high"};

using Stereo = std::vector<int16_t>;  // interleaved frames

// ---- signals -------------------------------------------------------------------------------

// Pink noise (Paul Kellet's filter of white noise from a fixed sequence), RMS scaled to `rms`
// and limited to +-peak.
std::vector<double> PinkNoise(size_t frames, uint32_t seed) {
    std::vector<double> x(frames);
    uint32_t state = seed;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& v : x) {
        state = state * 1664525u + 1013904223u;
        const double white = static_cast<int32_t>(state) / 2147483648.0;
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
    }
    return x;
}

void Scale(std::vector<double>& x, double to_rms, double to_peak) {
    double energy = 0, peak = 0;
    for (double v : x) {
        energy += v * v;
        peak = std::max(peak, std::fabs(v));
    }
    const double rms = std::sqrt(energy / static_cast<double>(x.size()));
    const double g = to_rms > 0 ? to_rms / rms : to_peak / peak;
    for (double& v : x) v *= g;
}

int16_t ToPcm(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32767L, 32767L));
}

// Where each part of the test file starts, in frames, and how long it is.
struct Layout {
    size_t noise_at, noise_frames;
    size_t tone_at[kToneCount], tone_frames;
    size_t loud_at, loud_frames;
    size_t total;
};

Layout MakeLayout(int rate) {
    Layout l{};
    const size_t gap = rate / 4;  // lets the filters' memories die away between the parts
    l.noise_frames = 3 * static_cast<size_t>(rate);
    l.tone_frames = static_cast<size_t>(rate) / 2;
    l.loud_frames = 2 * static_cast<size_t>(rate);
    size_t at = 0;
    l.noise_at = at;
    at += l.noise_frames + gap;
    for (size_t& tone_at : l.tone_at) {
        tone_at = at;
        at += l.tone_frames + gap;
    }
    l.loud_at = at;
    at += l.loud_frames + gap;
    l.total = at;
    return l;
}

Stereo MakeTestSignal(int rate, const Layout& l) {
    Stereo s(2 * l.total, 0);
    std::vector<double> pink = PinkNoise(l.noise_frames, 1234);
    Scale(pink, 32767.0 * std::pow(10.0, -26.0 / 20.0), 0);
    for (size_t i = 0; i < l.noise_frames; ++i)
        s[2 * (l.noise_at + i)] = s[2 * (l.noise_at + i) + 1] = ToPcm(pink[i]);
    const double amplitude = 32767.0 * std::pow(10.0, -14.0 / 20.0);
    for (int t = 0; t < kToneCount; ++t)
        for (size_t i = 0; i < l.tone_frames; ++i)
            s[2 * (l.tone_at[t] + i)] =
                ToPcm(amplitude * std::sin(2 * kPi * kTones[t] * static_cast<double>(i) / rate));
    std::vector<double> loud = PinkNoise(l.loud_frames, 987);
    Scale(loud, 0, 32767.0);
    for (size_t i = 0; i < l.loud_frames; ++i)
        s[2 * (l.loud_at + i)] = s[2 * (l.loud_at + i) + 1] = ToPcm(loud[i]);
    return s;
}

// ---- files and the command -----------------------------------------------------------------

bool WriteWav(const std::string& path, const Stereo& s, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = static_cast<sf_count_t>(s.size() / 2);
    const bool ok = sf_writef_short(f, s.data(), frames) == frames;
    sf_close(f);
    return ok;
}

bool ReadWav(const std::string& path, Stereo* s) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    s->assign(static_cast<size_t>(info.frames) * 2, 0);
    const bool ok = info.channels == 2 && sf_readf_short(f, s->data(), info.frames) == info.frames;
    sf_close(f);
    return ok;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One render: settings as command-line options (the command keeps them in the settings file of
// the folder XDG_CONFIG_HOME points to, which main() made private to this run).
bool Render(const std::string& halvora, const std::string& settings, const std::string& in,
            const std::string& out, Stereo* result) {
    const std::string command = Quote(halvora) + " render -q --no-resample --on --angle 90 " +
                                settings + " " + Quote(in) + " " + Quote(out);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "binaural_check: failed: %s\n", command.c_str());
        return false;
    }
    return ReadWav(out, result);
}

// ---- analysis ------------------------------------------------------------------------------

// Power spectrum of one channel of a part, Welch-averaged over Hann-windowed frames of 8192
// (bin spacing rate / 8192), by a plain recursive radix-2 transform.
constexpr int kFft = 8192;

void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// `sample(f)` gives the signal at frame f.
template <typename Sample>
std::vector<double> Spectrum(const Sample& sample, size_t from, size_t frames) {
    std::vector<double> power(kFft / 2 + 1, 0.0);
    std::vector<std::complex<double>> buf(kFft);
    for (size_t at = from; at + kFft <= from + frames; at += kFft / 2) {
        for (int i = 0; i < kFft; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * i / kFft);
            buf[i] = w * sample(at + static_cast<size_t>(i));
        }
        Fft(buf);
        for (int k = 0; k <= kFft / 2; ++k) power[k] += std::norm(buf[k]);
    }
    return power;
}

// One channel (0 or 1) of a stereo part.
std::vector<double> Spectrum(const Stereo& s, size_t from, size_t frames, int channel) {
    return Spectrum([&](size_t f) { return double(s[2 * f + channel]); }, from, frames);
}

// Mean of `power` over the bins of the octave band around `centre`.
double BandMean(const std::vector<double>& power, int rate, double centre) {
    double sum = 0;
    int bins = 0;
    for (int k = 1; k <= kFft / 2; ++k) {
        const double f = static_cast<double>(k) * rate / kFft;
        if (f >= centre / std::sqrt(2.0) && f < centre * std::sqrt(2.0)) sum += power[k], ++bins;
    }
    return bins > 0 ? sum / bins : 0.0;
}

double BandSum(const std::vector<double>& power, int rate, double centre) {
    double sum = 0;
    for (int k = 1; k <= kFft / 2; ++k) {
        const double f = static_cast<double>(k) * rate / kFft;
        if (f >= centre / std::sqrt(2.0) && f < centre * std::sqrt(2.0)) sum += power[k];
    }
    return sum;
}

double Db(double ratio) {
    return ratio > 0 ? 10.0 * std::log10(ratio) : -999.0;
}

// RMS level in dB below digital full scale of the tone `hz` in the left channel of a part:
// the steady middle half, correlated with a sine and a cosine (a whole number of periods).
// The level of a tone in the frames [from, from + frames) of a signal read by `sample(i)`.
template <typename Sample>
double ToneLevelOf(Sample sample, size_t from, size_t frames, int rate, double hz) {
    const size_t start = from + frames / 4;
    const size_t periods = static_cast<size_t>(std::floor(frames / 2.0 * hz / rate));
    const size_t n = static_cast<size_t>(std::lround(periods * rate / hz));
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
        re += sample(start + i) * std::cos(phase);
        im += sample(start + i) * std::sin(phase);
    }
    const double rms = std::sqrt(2.0) * std::hypot(re, im) / static_cast<double>(n);
    return 20.0 * std::log10(std::max(rms, 1e-9) / 32767.0);
}

double ToneLevel(const Stereo& s, size_t from, size_t frames, int rate, double hz) {
    return ToneLevelOf([&](size_t i) { return static_cast<double>(s[2 * i]); }, from, frames, rate,
                       hz);
}

struct Result {
    double band_gain[kBandCount];  // left output over left input, identical channels
    double ear_gain[kBandCount];   // the same at the left ear (loudspeakers), over the head's
                                   // diffuse field; NaN without an ear model
    double worst_lr;               // largest |left - right| band level difference, 250 Hz-4 kHz
    double difference;             // energy of left minus right over energy of left, dB
    double tone[kToneCount];       // left output level of the left-only tones, Smooth off
    double ear_tone[kToneCount];   // the same at the left ear (loudspeakers); NaN without ears
    size_t softened;               // output samples the over-level stage lowered, loud part
                                   // with Pad on
};

bool Measure(const std::string& halvora, const std::string& canceller, const std::string& folder,
             const Setup& setup, const char* quality, int rate, const EarModel* ears, Result* r) {
    const Layout l = MakeLayout(rate);
    const std::string in = folder + "/in" + std::to_string(rate) + ".wav";
    const std::string out = folder + "/out.wav";
    if (!fs::exists(in) && !WriteWav(in, MakeTestSignal(rate, l), rate)) return false;
    Stereo x;
    if (!ReadWav(in, &x)) return false;
    const std::string common = std::string("--speakers ") + setup.name + " --quality " + quality +
                               " --no-bass-cut " + canceller;
    Stereo y, tones, padded;
    if (!Render(halvora, common + " --smooth --no-pad", in, out, &y) ||
        !Render(halvora, common + " --no-smooth --no-pad", in, out, &tones) ||
        !Render(halvora, common + " --smooth --pad", in, out, &padded))
        return false;
    if (y.size() != x.size() || tones.size() != x.size() || padded.size() != x.size()) return false;

    // A quarter second in, so that the measured part is steady.
    const size_t from = l.noise_at + rate / 4, frames = l.noise_frames - rate / 4;
    const std::vector<double> pin = Spectrum(x, from, frames, 0);
    const std::vector<double> pl = Spectrum(y, from, frames, 0);
    const std::vector<double> pr = Spectrum(y, from, frames, 1);
    r->worst_lr = 0;
    for (int b = 0; b < kBandCount; ++b) {
        const bool audible = kBands[b] < rate / 2.0 / std::sqrt(2.0);
        r->band_gain[b] = audible ? Db(BandSum(pl, rate, kBands[b]) / BandSum(pin, rate, kBands[b]))
                                  : std::nan("");
        if (audible && kBands[b] >= 250 && kBands[b] <= 4000)
            r->worst_lr = std::max(r->worst_lr, std::fabs(Db(BandSum(pl, rate, kBands[b]) /
                                                             BandSum(pr, rate, kBands[b]))));
    }
    for (double& gain : r->ear_gain) gain = std::nan("");
    if (ears != nullptr) {
        std::vector<double> left(y.size() / 2), right(y.size() / 2);
        for (size_t i = 0; i < left.size(); ++i) left[i] = y[2 * i], right[i] = y[2 * i + 1];
        const std::vector<double> ear = ears->LeftEar(left, right, from, frames);
        const std::vector<double> pe =
            Spectrum([&](size_t f) { return ear[f - from]; }, from, frames);
        for (int b = 0; b < kBandCount; ++b)
            if (!std::isnan(r->band_gain[b]))
                r->ear_gain[b] = Db(BandSum(pe, rate, kBands[b]) / BandSum(pin, rate, kBands[b]) /
                                    BandMean(ears->DiffuseField(), rate, kBands[b]));
    }
    double el = 0, ed = 0;
    for (size_t i = from; i < from + frames; ++i) {
        const double a = y[2 * i], b = y[2 * i + 1];
        el += a * a;
        ed += (a - b) * (a - b);
    }
    r->difference = ed > 0 ? Db(ed / el) : -999.0;
    for (int t = 0; t < kToneCount; ++t) {
        r->tone[t] = ToneLevel(tones, l.tone_at[t], l.tone_frames, rate, kTones[t]);
        r->ear_tone[t] = std::nan("");
        if (ears == nullptr) continue;
        std::vector<double> left(tones.size() / 2), right(tones.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = tones[2 * i], right[i] = tones[2 * i + 1];
        const std::vector<double> ear = ears->LeftEar(left, right, l.tone_at[t], l.tone_frames);
        // Over the head's diffuse-field response there, as the band gains at the ears are.
        r->ear_tone[t] = ToneLevelOf([&](size_t i) { return ear[i - l.tone_at[t]]; }, l.tone_at[t],
                                     l.tone_frames, rate, kTones[t]) -
                         Db(BandMean(ears->DiffuseField(), rate, kTones[t]));
    }
    // The stage leaves a sample above its threshold only where it lowered one above it.
    r->softened = 0;
    for (size_t i = 2 * l.loud_at; i < 2 * (l.loud_at + l.loud_frames); ++i)
        r->softened += std::abs(padded[i]) > surround::kOverLevelThreshold;
    return true;
}

// Largest minus smallest band gain from 250 Hz to 4 kHz (bands above half the rate left out).
double Spread(const double (&gain)[kBandCount]) {
    double lo = 1e9, hi = -1e9;
    for (int b = 0; b < kBandCount; ++b) {
        if (kBands[b] >= 250 && kBands[b] <= 4000 && !std::isnan(gain[b])) {
            lo = std::min(lo, gain[b]);
            hi = std::max(hi, gain[b]);
        }
    }
    return hi - lo;
}

void PrintValue(double v, const char* format) {
    if (std::isnan(v))
        std::printf(" - |");
    else
        std::printf(format, v);
}

}  // namespace

int Run(const std::string& halvora, const std::string& canceller, bool judge_at_ears) {
    // A private settings file and unpack cache, so that the listener's own settings are neither
    // used nor changed.
    char scratch[] = "/tmp/binaural_check.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::fprintf(stderr, "binaural_check: cannot make a scratch folder\n");
        return 1;
    }
    const std::string folder = scratch;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);

    // results[rate][setup][quality]
    constexpr int kSetupCount = sizeof kSetups / sizeof kSetups[0];
    Result results[3][kSetupCount][3];
    bool have_ears = false;
    for (int ri = 0; ri < 3; ++ri)
        for (int s = 0; s < kSetupCount; ++s) {
            // The listener's head in front of the loudspeakers the set-up names.
            EarModel ears;
            bool ears_open = false;
#ifdef HALVORA_EAR_MODEL
            const int angle = std::atoi(kSetups[s].name);
            ears_open = angle > 0 && ears.Open(HALVORA_EAR_MODEL, kRates[ri], angle, kFft);
            have_ears = have_ears || ears_open;
#endif
            for (int q = 0; q < 3; ++q)
                if (!Measure(halvora, canceller, folder, kSetups[s], kQualities[q], kRates[ri],
                             ears_open ? &ears : nullptr, &results[ri][s][q])) {
                    std::fprintf(stderr, "binaural_check: rendering through %s failed\n",
                                 halvora.c_str());
                    fs::remove_all(folder);
                    return 1;
                }
        }
    fs::remove_all(folder);

    std::vector<std::string> misses;
    auto miss = [&](const char* what, int setup, int quality, int rate, double value) {
        char line[200];
        std::snprintf(line, sizeof line, "%s: %s, %s, %d Hz: %.2f dB", what, kSetups[setup].label,
                      kQualities[quality], rate, value);
        misses.emplace_back(line);
    };
    std::printf(
        "\nGain of the left output, identical pink noise in both channels, octave bands (dB)\n");
    for (int ri = 0; ri < 3; ++ri) {
        std::printf("\n%d Hz\n| set-up | quality |", kRates[ri]);
        for (double b : kBands) std::printf(" %g |", b);
        std::printf(" spread 250-4k | L/R worst band | L-R below L |\n|---|---|");
        for (int b = 0; b < kBandCount + 3; ++b) std::printf("---|");
        std::printf("\n");
        for (int s = 0; s < kSetupCount; ++s) {
            for (int q = 0; q < 3; ++q) {
                const Result& r = results[ri][s][q];
                std::printf("| %s | %s |", kSetups[s].label, kQualities[q]);
                for (double g : r.band_gain) PrintValue(g, " %+.1f |");
                const double spread = Spread(r.band_gain);
                std::printf(" %.1f | %.1f |", spread, r.worst_lr);
                if (r.difference <= -999.0)
                    std::printf(" equal |\n");
                else
                    std::printf(" %.1f |\n", -r.difference);
                // Both ears equal for a centred source, in every set-up, quality and rate.
                if (r.difference > -60.0)
                    miss("left minus right less than 60 dB below left", s, q, kRates[ri],
                         -r.difference);
                // The colour: the headphones and the 20-degree set-up within 6 dB.
                // A designed canceller's output is meant to be heard through the crosstalk it
                // cancels: its spread is judged at the ears below.
                if (ri == 0 && (s == 0 || s == 2) && spread > 6.0 && !(judge_at_ears && s > 0))
                    miss("band gains 250 Hz-4 kHz spread over more than 6 dB", s, q, kRates[ri],
                         spread);
            }
        }
    }

    if (have_ears) {
        std::printf(
            "\nThe same at the left ear of a KEMAR head between the two loudspeakers (the acoustic "
            "crosstalk included), over the head's diffuse-field response (dB)\n");
        for (int ri = 0; ri < 3; ++ri) {
            std::printf("\n%d Hz\n| set-up | quality |", kRates[ri]);
            for (double b : kBands) std::printf(" %g |", b);
            std::printf(" spread 250-4k | electrical spread |\n|---|---|");
            for (int b = 0; b < kBandCount + 2; ++b) std::printf("---|");
            std::printf("\n");
            for (int s = 0; s < kSetupCount; ++s) {
                for (int q = 0; q < 3; ++q) {
                    const Result& r = results[ri][s][q];
                    if (std::isnan(r.ear_gain[0])) continue;
                    std::printf("| %s | %s |", kSetups[s].label, kQualities[q]);
                    for (double g : r.ear_gain) PrintValue(g, " %+.1f |");
                    std::printf(" %.1f | %.1f |\n", Spread(r.ear_gain), Spread(r.band_gain));
                    if (judge_at_ears && ri == 0 && s == 2 && Spread(r.ear_gain) > 6.0)
                        miss("band gains at the ears 250 Hz-4 kHz spread over more than 6 dB", s, q,
                             kRates[ri], Spread(r.ear_gain));
                }
            }
        }
    }

    std::printf(
        "\nRMS level of the left output (dB FS) for a left-only tone, peaks at -14 dBFS, Smooth "
        "off%s\n",
        judge_at_ears ? "; with loudspeakers at the left ear of the KEMAR head" : "");
    std::printf("| set-up | quality | tone | 44100 | 22050 | 11025 | worst vs 44100 |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int s = 0; s < kSetupCount; ++s) {
        for (int q = 0; q < 3; ++q) {
            for (int t = 0; t < kToneCount; ++t) {
                // With the designed canceller, what the left ear hears of the loudspeakers.
                auto level = [&](int ri) {
                    const Result& r = results[ri][s][q];
                    return judge_at_ears && !std::isnan(r.ear_tone[t]) ? r.ear_tone[t] : r.tone[t];
                };
                const double ref = level(0);
                double worst = 0;
                int worst_rate = kRates[0];
                std::printf("| %s | %s | %g Hz |", kSetups[s].label, kQualities[q], kTones[t]);
                for (int ri = 0; ri < 3; ++ri) {
                    std::printf(" %.1f |", level(ri));
                    const double d = level(ri) - ref;
                    if (std::fabs(d) > std::fabs(worst)) worst = d, worst_rate = kRates[ri];
                }
                std::printf(" %+.1f |\n", worst);
                const double allowed = kTones[t] < 500 ? 1.5 : 0.5;
                if ((s == 0 || s == 2) && std::fabs(worst) > allowed)
                    miss(kTones[t] < 500    ? "250 Hz level off 44100 Hz by more than 1.5 dB"
                         : kTones[t] < 2000 ? "1 kHz level off 44100 Hz by more than 0.5 dB"
                                            : "3 kHz level off 44100 Hz by more than 0.5 dB",
                         s, q, worst_rate, worst);
            }
        }
    }

    double largest = -1e9;
    const char* where = "";
    size_t softened = 0;
    for (const auto& by_rate : results)
        for (int s = 0; s < kSetupCount; ++s)
            for (const Result& r : by_rate[s]) {
                softened += r.softened;
                for (double gain : r.band_gain)
                    if (gain > largest) {
                        largest = gain;
                        where = kSetups[s].label;
                    }
            }
    std::printf(
        "\nLargest band gain of the chain (identical channels, every set-up, quality and rate): "
        "%+.1f dB (%s)\n",
        largest, where);
    std::printf(
        "Full-scale pink noise in both channels with -6 dB Pad: %zu samples reached the "
        "over-level stage\n",
        softened);
    if (largest > 6.0) misses.emplace_back("largest band gain above +6 dB");
    if (softened > 0) misses.emplace_back("the over-level stage acting with -6 dB Pad");
    for (const std::string& m : misses) std::printf("missed: %s\n", m.c_str());
    std::printf("binaural_check: the chain %s its targets\n",
                misses.empty() ? "meets" : "misses some of");
    return misses.empty() ? 0 : 1;
}

}  // namespace chain_check
