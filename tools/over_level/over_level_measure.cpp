// over_level_measure: what the chain's over-level stage does to loud music, against what a hard
// clip at full scale does and what a look-ahead limiter would do.
//
//   over_level_measure [--seconds S] [--write FOLDER]
//
// It makes masters of the same music (tools/over_level/loud_master.h), all peaking at full
// scale: a loud one at -10 LUFS, a moderate one at -14 LUFS, and the loud one low-passed at
// 4 kHz; and renders them through the float chain (the LV2 plug-in's) in several set-ups. The
// chain is linear and its float arithmetic scales exactly by powers of two, so the output it
// would give without any over-level stage is the output of the master at a quarter of its
// level, times four (that render stays far below the stage's threshold): the ideal, against
// which every treatment is measured.
//
// For each set-up and master it prints the ideal output's peak and how often it passes the
// stage's threshold and full scale; on the default set-up and on headphones, for each treatment
// of the ideal output:
//   - "acts on": the share of samples it changes;
//   - "adds": the level of what it adds (treated - ideal) against the music's, over the whole
//     band, and above 8 and 12 kHz. In the master low-passed at 4 kHz nothing of the music is
//     up there, so those two figures are the treatment's own products where the products of a
//     flat top are heard as crackle (in the full masters they also hold the music's own treble,
//     lowered with the peaks it rides on);
//   - "lowers": the largest reduction of a sample;
//   - for the limiter, how far its gain falls and for how long (pumping).
// Then the classic THD+N of a 997 Hz sine pushed over full scale by each treatment.
//
// With --write the masters are written as 16-bit WAV files into FOLDER (and the loud one 6 dB
// lower), for `halvora render`, which says how often the player's stage acted.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chain/float_chain.h"
#include "chain/over_level.h"
#include "tools/over_level/loud_master.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kFullScale = 32768.0;  // the effects' scale
constexpr double kCeiling = surround::kOverLevelCeiling;

struct Stereo {
    std::vector<float> l, r;
};

// Interleaved 16-bit PCM as the float hosts' samples (full scale 1.0).
Stereo FromPcm(const std::vector<int16_t>& pcm, float gain = 1.0f) {
    Stereo s;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        s.l.push_back(gain * pcm[2 * i] / 32768.0f);
        s.r.push_back(gain * pcm[2 * i + 1] / 32768.0f);
    }
    return s;
}

// The chain's output in the effects' scale, without any over-level stage: the input at a
// quarter of its level, the output four times over (exact in float arithmetic).
bool IdealOutput(const surround::ChainSettings& settings, const Stereo& in, Stereo* out) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    if (!chain.Prepare(kRate, {}, &problem) || !chain.PrepareCanceller(settings, &problem)) {
        std::fprintf(stderr, "over_level_measure: %s\n", problem);
        return false;
    }
    Stereo quarter{in.l, in.r};
    for (size_t i = 0; i < quarter.l.size(); ++i) quarter.l[i] *= 0.25f, quarter.r[i] *= 0.25f;
    out->l.assign(in.l.size(), 0.0f);
    out->r.assign(in.l.size(), 0.0f);
    for (size_t done = 0; done < in.l.size(); done += 4096) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(4096, in.l.size() - done));
        chain.Process(settings, true, &quarter.l[done], &quarter.r[done], &out->l[done],
                      &out->r[done], n);
    }
    const uint32_t latency = chain.Latency(settings);
    for (std::vector<float>* ch : {&out->l, &out->r}) {
        ch->erase(ch->begin(), ch->begin() + latency);
        for (float& v : *ch) v *= 4.0f * static_cast<float>(kFullScale);
    }
    return true;
}

// ---- treatments of the ideal output
// ---------------------------------------------------------------

struct Treated {
    Stereo y;
    std::vector<double> gain;  // the limiter's gain per frame (empty for memoryless curves)
};

Treated HardClip(const Stereo& x) {
    Treated t{x, {}};
    for (std::vector<float>* ch : {&t.y.l, &t.y.r})
        for (float& v : *ch) v = std::clamp(v, -32767.0f, 32767.0f);
    return t;
}

Treated Knee(const Stereo& x, double threshold_db) {
    const auto threshold = static_cast<float>(kFullScale * std::pow(10.0, threshold_db / 20.0));
    Treated t{x, {}};
    for (std::vector<float>* ch : {&t.y.l, &t.y.r})
        for (float& v : *ch) v = surround::OverLevelWith(v, threshold, 32767.0f);
    return t;
}

// A look-ahead brick-wall limiter at the ceiling: 1.5 ms look-ahead (its latency, here
// compensated) and 60 ms release, as the masters' own (loud_master.h).
Treated Limiter(const Stereo& x) {
    overlevel::StereoSignal s;
    s.l.assign(x.l.begin(), x.l.end());
    s.r.assign(x.r.begin(), x.r.end());
    overlevel::StereoSignal before = s;
    overlevel::Limit(&s, kRate, kCeiling);
    Treated t;
    t.y.l.assign(s.l.begin(), s.l.end());
    t.y.r.assign(s.r.begin(), s.r.end());
    for (size_t i = 0; i < s.l.size(); ++i) {
        const double a = std::max(std::fabs(before.l[i]), std::fabs(before.r[i]));
        const double b = std::max(std::fabs(s.l[i]), std::fabs(s.r[i]));
        t.gain.push_back(a > 0 ? b / a : 1.0);
    }
    return t;
}

// ---- figures
// ----------------------------------------------------------------------------------------

// Fourth-order Butterworth high-pass (two sections) at `corner`.
std::vector<double> HighPass(const std::vector<double>& x, double corner) {
    std::vector<double> y = x;
    for (double q : {0.5411961, 1.3065630}) {
        overlevel::Biquad f;
        const double w = 2 * overlevel::kPi * corner / kRate;
        const double alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        f.b0 = (1 + c) / 2 / a0;
        f.b1 = -(1 + c) / a0;
        f.b2 = (1 + c) / 2 / a0;
        f.a1 = -2 * c / a0;
        f.a2 = (1 - alpha) / a0;
        for (double& v : y) v = f.Run(v);
    }
    return y;
}

double Energy(const std::vector<double>& x) {
    double e = 0;
    for (double v : x) e += v * v;
    return e;
}

double Db(double ratio) {
    return ratio > 0 ? 10.0 * std::log10(ratio) : -300.0;
}

struct Figures {
    double acts;       // share of samples changed, %
    double added;      // added products against the music, dB
    double added_8k;   // of those, above 8 kHz, dB
    double added_12k;  // of those, above 12 kHz, dB
    double worst_db;   // largest reduction of a sample, dB
};

Figures Measure(const Stereo& ideal, const Treated& t) {
    Figures f{};
    size_t changed = 0;
    std::vector<double> error, music;
    double worst = 1.0;
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float>& a = ch ? ideal.r : ideal.l;
        const std::vector<float>& b = ch ? t.y.r : t.y.l;
        for (size_t i = 0; i < a.size(); ++i) {
            changed += a[i] != b[i];
            error.push_back(double(b[i]) - a[i]);
            music.push_back(a[i]);
            if (a[i] != 0) worst = std::min(worst, std::fabs(double(b[i]) / a[i]));
        }
    }
    f.acts = 100.0 * static_cast<double>(changed) / static_cast<double>(error.size());
    f.added = Db(Energy(error) / Energy(music));
    f.added_8k = Db(Energy(HighPass(error, 8000)) / Energy(music));
    f.added_12k = Db(Energy(HighPass(error, 12000)) / Energy(music));
    f.worst_db = -20.0 * std::log10(worst);
    return f;
}

// ---- the set-ups
// ------------------------------------------------------------------------------------

struct Setup {
    std::string name;
    surround::ChainSettings settings;
};

std::vector<Setup> Setups() {
    std::vector<Setup> setups;
    surround::ChainSettings s;  // the defaults: Smooth, medium, loudspeakers at 20 degrees
    setups.push_back({"loudspeakers 20 (default)", s});
    s.loudspeakers = surround::kHeadphones;
    setups.push_back({"headphones", s});
    for (float angle : {10.0f, 30.0f, 40.0f}) {
        surround::ChainSettings a;
        a.loudspeakers = angle;
        setups.push_back({"loudspeakers " + std::to_string(static_cast<int>(angle)), a});
    }
    surround::ChainSettings d;
    d.designed_canceller = true;
    d.loudspeakers = 20;
    setups.push_back({"designed 20", d});
    surround::ChainSettings b;
    b.bass_cut = true;
    setups.push_back({"loudspeakers 20, bass cut", b});
    return setups;
}

double PeakDb(const Stereo& y) {
    float peak = 0;
    for (const std::vector<float>* ch : {&y.l, &y.r})
        for (float v : *ch) peak = std::max(peak, std::fabs(v));
    return 20.0 * std::log10(peak / kFullScale);
}

double ShareAbove(const Stereo& y, double level) {
    size_t n = 0;
    for (const std::vector<float>* ch : {&y.l, &y.r})
        for (float v : *ch) n += std::fabs(v) > level;
    return 100.0 * static_cast<double>(n) / static_cast<double>(2 * y.l.size());
}

// The limiter's pumping: its mean and largest reduction, and the share of time it holds the
// music down by more than 0.5 dB.
void PrintPumping(const Treated& t) {
    double sum = 0, worst = 0;
    size_t held = 0;
    for (double g : t.gain) {
        const double db = -20.0 * std::log10(g);
        sum += db;
        worst = std::max(worst, db);
        held += db > 0.5;
    }
    std::printf(
        "      the limiter's gain: mean reduction %.2f dB, largest %.2f dB, more than 0.5 dB "
        "for %.1f %% of the time\n",
        sum / static_cast<double>(t.gain.size()), worst,
        100.0 * static_cast<double>(held) / static_cast<double>(t.gain.size()));
}

// THD+N of a sine: what is left after the best-fitting sine of its frequency is taken away,
// against the whole, in dB (from 0.2 s on, past the limiter's settling).
double ThdN(const std::vector<float>& y, double frequency) {
    const size_t start = kRate / 5;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = start; i < y.size(); ++i) {
        const double p = 2 * overlevel::kPi * frequency * static_cast<double>(i) / kRate;
        const double s = std::sin(p), c = std::cos(p);
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, total = 0;
    for (size_t i = start; i < y.size(); ++i) {
        const double p = 2 * overlevel::kPi * frequency * static_cast<double>(i) / kRate;
        const double r = y[i] - a * std::sin(p) - b * std::cos(p);
        residual += r * r;
        total += double(y[i]) * y[i];
    }
    return Db(residual / total);
}

// A master low-passed at 4 kHz (eighth-order Butterworth) and brought back to full scale: what
// a treatment adds above 8 kHz is then all its own (the chain is linear; nothing of the music
// is there), which is where the products of a flat top are heard as crackle.
std::vector<int16_t> BelowFourKilohertz(const std::vector<int16_t>& pcm) {
    std::vector<double> ch[2];
    for (size_t i = 0; i < pcm.size(); ++i) ch[i % 2].push_back(pcm[i]);
    for (std::vector<double>& x : ch) {
        for (double q : {0.5097956, 0.6013449, 0.8999762, 2.5629154}) {
            overlevel::Biquad f;
            const double w = 2 * overlevel::kPi * 4000 / kRate;
            const double alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
            f.b0 = (1 - c) / 2 / a0;
            f.b1 = (1 - c) / a0;
            f.b2 = (1 - c) / 2 / a0;
            f.a1 = -2 * c / a0;
            f.a2 = (1 - alpha) / a0;
            for (double& v : x) v = f.Run(v);
        }
    }
    double peak = 0;
    for (const std::vector<double>& x : ch)
        for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<int16_t> out(pcm.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(ch[i % 2][i / 2] * 32767.0 / peak));
    return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = static_cast<sf_count_t>(pcm.size() / 2);
    const bool ok = sf_writef_short(f, pcm.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 16.0;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: over_level_measure [--seconds S] [--write FOLDER]\n");
            return 2;
        }
    }
    struct MasterCase {
        const char* name;
        const char* file;  // for --write; null: not written
        bool detailed;     // the treatments compared on it
        std::vector<int16_t> pcm;
    };
    const std::vector<int16_t> loud = overlevel::Master(kRate, seconds, -10.0);
    const std::vector<MasterCase> masters = {
        {"-10 LUFS", "master-10lufs.wav", true, loud},
        {"-14 LUFS", "master-14lufs.wav", true, overlevel::Master(kRate, seconds, -14.0)},
        {"-10 LUFS below 4 kHz", nullptr, true, BelowFourKilohertz(loud)},
        {"-10 LUFS at -6 dB", "master-10lufs-6db.wav", false, overlevel::Scaled(loud, 0.5)}};
    for (const MasterCase& m : masters) {
        int peak = 0;
        for (int16_t v : m.pcm) peak = std::max(peak, std::abs(int{v}));
        std::printf("master %-21s %.2f LUFS, peak %d\n", m.name,
                    overlevel::PcmLoudness(m.pcm, kRate), peak);
        if (folder.empty() || !m.file) continue;
        const std::string path = folder + "/" + m.file;
        if (!WriteWav(path, m.pcm)) {
            std::fprintf(stderr, "over_level_measure: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("  wrote %s\n", path.c_str());
    }

    const double threshold = surround::kOverLevelThreshold;
    std::printf(
        "\nThe chain's output without the stage: peak, and the share of samples above the "
        "threshold (%.2f dBFS) and above full scale\n",
        20.0 * std::log10(threshold / kFullScale));
    bool first_setup = true;
    for (const Setup& setup : Setups()) {
        std::printf("%s\n", setup.name.c_str());
        for (const MasterCase& m : masters) {
            Stereo ideal;
            if (!IdealOutput(setup.settings, FromPcm(m.pcm), &ideal)) return 1;
            std::printf(
                "  %-21s peak %+.2f dBFS, above threshold %.3f %%, above full scale "
                "%.3f %%\n",
                m.name, PeakDb(ideal), ShareAbove(ideal, threshold), ShareAbove(ideal, kCeiling));
            // The treatments on the default set-up and on headphones.
            if (!m.detailed) continue;
            if (!first_setup && setup.settings.loudspeakers != surround::kHeadphones) continue;
            std::printf("    %-38s %9s  %9s  %9s  %9s  %8s\n", "", "acts on", "adds", "> 8 kHz",
                        "> 12 kHz", "lowers");
            struct Row {
                std::string name;
                Treated t;
            };
            std::vector<Row> rows;
            rows.push_back({"hard clip at full scale", HardClip(ideal)});
            for (double db : {-0.5, -1.0, -2.0, -3.0}) {
                char name[48];
                std::snprintf(name, sizeof name, "soft knee from %.1f dBFS%s", db,
                              db == -1.0 ? " (the stage)" : "");
                rows.push_back({name, Knee(ideal, db)});
            }
            rows.push_back({"look-ahead limiter 1.5 ms", Limiter(ideal)});
            for (const Row& row : rows) {
                const Figures f = Measure(ideal, row.t);
                std::printf("    %-38s %7.3f %%  %6.1f dB  %6.1f dB  %6.1f dB  %5.2f dB\n",
                            row.name.c_str(), f.acts, f.added, f.added_8k, f.added_12k, f.worst_db);
                if (!row.t.gain.empty()) PrintPumping(row.t);
            }
        }
        first_setup = false;
    }

    std::printf("\nTHD+N of a 997 Hz sine whose peak would pass full scale by:\n");
    std::printf("  %-38s", "");
    const double overs[] = {0.5, 1.0, 2.0, 3.0, 6.0};
    for (double over : overs) std::printf(" %+5.1f dB", over);
    std::printf("\n");
    std::vector<std::pair<const char*, std::function<Treated(const Stereo&)>>> treatments = {
        {"hard clip at full scale", HardClip},
        {"soft knee from -1.0 dBFS (the stage)", [](const Stereo& x) { return Knee(x, -1.0); }},
        {"soft knee from -3.0 dBFS", [](const Stereo& x) { return Knee(x, -3.0); }},
        {"look-ahead limiter 1.5 ms", Limiter}};
    for (const auto& [name, treat] : treatments) {
        std::printf("  %-38s", name);
        for (double over : overs) {
            Stereo sine;
            const double amplitude = kCeiling * std::pow(10.0, over / 20.0);
            for (uint32_t i = 0; i < kRate; ++i) {
                const auto v = static_cast<float>(amplitude *
                                                  std::sin(2 * overlevel::kPi * 997.0 * i / kRate));
                sine.l.push_back(v);
                sine.r.push_back(v);
            }
            std::printf(" %6.1f  ", ThdN(treat(sine).y.l, 997.0));
        }
        std::printf(" dB\n");
    }
    return 0;
}
