// binaural_check - what the binaural effect does to a sound, measured rather than heard.
//
// Renders the same burst of white noise through "OV Binaural Synth" at several azimuths on the
// horizontal plane (44100 Hz, FIR Length 64) and prints, per azimuth:
//   ILD  the interaural level difference, right ear over left ear, in dB (positive: the right
//        ear is louder);
//   ITD  the interaural time difference from the peak of the cross-correlation of the two ears,
//        in ms (positive: the left ear hears later), over the full band and below 1.5 kHz,
//        where the ear uses time differences; and the delay the set stores for the direction.
// A source on the listener's right must be louder and earlier in the right ear, and no delay
// may exceed what a human head gives (about 0.7 ms).
//
// It then prints the diffuse-field average of every stored set (the power average of both ears
// over all directions of the grid, each weighted by the solid angle it stands for) at the
// set's 64 taps: what is left of the measuring loudspeaker and the dummy head's ear canals,
// which a listener's own ears would add a second time. It must be flat within +-1.5 dB from
// 200 Hz to 0.4 x the rate. The program fails when one of these is violated, so it can run
// unattended.
//
//   binaural_check --chain [halvora] [--designed]
//                                      measures the whole plug-in through the halvora command
//                                      instead (chain_check.cpp), with the fixed or the designed
//                                      crosstalk canceller
//   binaural_check --rates             the float chain's (the LV2 plug-in's) tone at each of its
//                                      rates against 44100 Hz: left in to left out, octave bands
//                                      and broadband, every set-up and quality (rate_gains.h);
//                                      fails when a rate strays more than 0.5 dB from 44100 Hz
//   binaural_check --rate <rate>       the same measurements with the LV2 plug-in's set at 44100,
//                                      48000, 88200 or 96000 Hz (its binaural filter driven as the
//                                      plug-in drives it); flatness is judged up to 18 kHz, where
//                                      the measured data ends
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "effects/binaural.h"
#include "effects/binaural_filter.h"
#include "effects/hrtf.h"
#include "effects/hrtf_cache.h"
#include "effects/pack.h"
#include "platform/platform.h"
#include "tools/binaural_check/chain_check.h"
#include "tools/binaural_check/rate_gains.h"

namespace {

// The rate measured: the player's 44100 Hz, or the LV2 plug-in's rate given with --rate.
uint32_t kRate = 44100;
int kFrames = 44100 / 2;  // a half-second burst
// The LV2 plug-in's set at kRate (--rate), or null for the pack's own set.
tuvo::HrtfSet* g_lv2_set = nullptr;
constexpr int kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

struct Ears {
    std::vector<float> left, right;
};

// White noise from a fixed linear congruential sequence, on the 16-bit scale.
std::vector<float> NoiseBurst() {
    std::vector<float> x(kFrames);
    uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state) / 2147483648.0 * 8000.0);
    }
    return x;
}

// The burst through the LV2 plug-in's binaural filter at `azimuth`, placed as the plug-in places
// its speakers (FIR Length 64 scaled to the rate, 1 ms fades).
bool RenderLv2(const std::vector<float>& input, float azimuth, Ears* ears) {
    tuvo::BinauralFilter* f = tuvo::BinauralFilterCreate(
        g_lv2_set, tuvo::BinauralTaps(64.0f, kRate), tuvo::DELAY_INTERP_LAGRANGE);
    if (!f) return false;
    tuvo::BinauralFilterSetPositionNow(f, 0.0f, azimuth);
    tuvo::BinauralFilterSetFadeLength(f, static_cast<int32_t>(std::lround(kRate / 1000.0)));
    ears->left.assign(input.size(), 0.0f);
    ears->right.assign(input.size(), 0.0f);
    for (size_t pos = 0; pos < input.size(); pos += kBlock) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, input.size() - pos));
        tuvo::BinauralFilterProcess(f, input.data() + pos, ears->left.data() + pos,
                                    ears->right.data() + pos, n);
    }
    tuvo::BinauralFilterFree(f);
    return true;
}

// The LV2 plug-in's set at `rate`, from the resources this program embeds as the plug-in does.
tuvo::HrtfSet* LoadLv2Set(uint32_t rate) {
    char info_name[16], block_name[16];
    std::snprintf(info_name, sizeof info_name, "INFO%u", rate);
    std::snprintf(block_name, sizeof block_name, "COEF%u", rate);
    const void *info = nullptr, *coefficients = nullptr;
    uint32_t info_size = 0, block_size = 0;
    if (!platform::FindModuleResource(nullptr, "HRTF", info_name, &info, &info_size) ||
        !platform::FindModuleResource(nullptr, "HRTF", block_name, &coefficients, &block_size))
        return nullptr;
    return tuvo::HrtfSetLoad("memory", std::span(static_cast<const char*>(info), info_size),
                             std::span(static_cast<const char*>(coefficients), block_size),
                             static_cast<int32_t>(rate), nullptr);
}

// The burst through one binaural node at `azimuth`, driven as a host drives it.
bool Render(const std::vector<float>& input, float azimuth, Ears* ears) {
    if (g_lv2_set) return RenderLv2(input, azimuth, ears);
    std::vector<unsigned char> bytes(tuvo::g_binaural_interface.node_size, 0);
    EffectNode* node = reinterpret_cast<EffectNode*>(bytes.data());
    node->iface = &tuvo::g_binaural_interface;
    node->mode = MODE_MONO_TO_STEREO;
    auto* b = reinterpret_cast<tuvo::BinauralNode*>(node);
    b->params[tuvo::kBinauralAzimuth] = azimuth;
    b->params[tuvo::kBinauralElevation] = 0.0f;
    b->params[tuvo::kBinauralFirLength] = 64.0f;

    SampleFormat format{1, 1, kRate, 4 * kRate, 4, 32, 0};
    std::vector<float> in(kBlock), out_left(kBlock), out_right(kBlock);
    Preset preset{};
    preset.input_format = &format;
    preset.output_format = &format;
    preset.in_left = in.data();
    preset.out_left = out_left.data();
    preset.out_right = out_right.data();
    if (tuvo::g_binaural_interface.Open(&preset, node) != FX_OK) return false;
    ears->left.assign(input.size(), 0.0f);
    ears->right.assign(input.size(), 0.0f);
    for (size_t pos = 0; pos < input.size(); pos += kBlock) {
        const size_t n = std::min<size_t>(kBlock, input.size() - pos);
        std::memcpy(in.data(), input.data() + pos, n * sizeof(float));
        preset.frames = static_cast<uint32_t>(n);
        tuvo::g_binaural_interface.Process(&preset, node);
        std::memcpy(ears->left.data() + pos, out_left.data(), n * sizeof(float));
        std::memcpy(ears->right.data() + pos, out_right.data(), n * sizeof(float));
    }
    tuvo::g_binaural_interface.Close(&preset, node);
    return true;
}

// Linear-phase low-pass (windowed sinc, 255 taps): both ears are delayed alike, so the
// interaural lag is unchanged.
std::vector<float> LowPass(const std::vector<float>& x, double cutoff) {
    const int taps = 255, mid = taps / 2;
    std::vector<double> h(taps);
    for (int i = 0; i < taps; ++i) {
        const double t = i - mid;
        const double sinc =
            t == 0 ? 2 * cutoff / kRate : std::sin(2 * kPi * cutoff / kRate * t) / (kPi * t);
        h[i] = sinc * (0.54 - 0.46 * std::cos(2 * kPi * i / (taps - 1)));
    }
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0;
        for (int k = 0; k < taps && k <= static_cast<int>(n); ++k) acc += h[k] * x[n - k];
        y[n] = static_cast<float>(acc);
    }
    return y;
}

// Lag in samples by which `left` follows `right`: the peak of sum left[n + lag] right[n] within
// plus or minus 1 ms, refined by a parabola through the three best lags.
double CorrelationLag(const std::vector<float>& left, const std::vector<float>& right) {
    const int span = static_cast<int>(std::lround(kRate / 1000.0));  // 1 ms
    auto r = [&](int lag) {
        double acc = 0;
        for (int n = span; n < static_cast<int>(left.size()) - span; ++n)
            acc += double(left[n + lag]) * right[n];
        return acc;
    };
    int best = -span;
    double best_value = r(best);
    for (int lag = -span + 1; lag <= span; ++lag) {
        const double v = r(lag);
        if (v > best_value) {
            best = lag;
            best_value = v;
        }
    }
    const double ym = r(best - 1), yp = r(best + 1);
    const double denom = ym - 2 * best_value + yp;
    return best + (denom < 0 ? 0.5 * (ym - yp) / denom : 0.0);
}

double Energy(const std::vector<float>& x) {
    double e = 0;
    for (float v : x) e += double(v) * v;
    return e;
}

// Solid angle (steradians) each measurement of ring e stands for: the ring's band of
// elevations, from halfway to the ring below to halfway to the ring above (the lowest and the
// top ring reach as far beyond themselves as toward their neighbour, at most to the pole),
// shared by its azimuths.
double RingWeight(const tuvo::HrtfSet* set, int e) {
    const auto elevation = [&](int i) { return double(set->ring_elevations[i]); };
    const int last = set->rings - 1;
    const double below = e > 0 ? (elevation(e - 1) + elevation(e)) / 2
                               : elevation(0) - (last > 0 ? (elevation(1) - elevation(0)) / 2 : 90);
    const double above =
        e < last ? (elevation(e) + elevation(e + 1)) / 2
                 : elevation(last) + (last > 0 ? (elevation(last) - elevation(last - 1)) / 2 : 90);
    const double lo = std::max(below, -90.0) * kPi / 180, hi = std::min(above, 90.0) * kPi / 180;
    return 2 * kPi * (std::sin(hi) - std::sin(lo)) / set->azimuth_counts[e];
}

// Diffuse-field average of `set` at `taps` taps, in dB, at `points` frequencies spaced evenly
// from 0 to half the rate.
std::vector<double> DiffuseFieldDb(const tuvo::HrtfSet* set, int taps, int points) {
    std::vector<double> power(points, 0.0);
    double total = 0;
    for (int e = 0; e < set->rings; ++e) {
        const double w = RingWeight(set, e);
        for (int k = 0; k < set->azimuth_counts[e]; ++k) {
            const tuvo::HrtfCursor c =
                tuvo::HrtfCursorOnRing(set, e, k * 360.0f / set->azimuth_counts[e]);
            const float* ears[2];
            tuvo::HrtfCursorPair(c, &ears[0], &ears[1]);
            for (const float* h : ears) {
                for (int i = 0; i < points; ++i) {
                    const double omega = kPi * i / (points - 1);
                    double re = 0, im = 0;
                    for (int t = 0; t < taps; ++t) {
                        re += h[t] * std::cos(omega * t);
                        im -= h[t] * std::sin(omega * t);
                    }
                    power[i] += w * (re * re + im * im);
                }
                total += w;
            }
        }
    }
    for (double& p : power) p = 10.0 * std::log10(p / total);
    return power;
}

// Prints the diffuse-field average of each stored set; false when one is not flat within
// +-1.5 dB (around the middle of its range) from 200 Hz to 0.4 x its rate.
bool CheckDiffuseField() {
    constexpr int kPoints = 513;
    bool ok = true;
    std::printf("\nDiffuse-field average of each stored set (%s), dB\n",
                g_lv2_set ? "its stored taps" : "64 taps");
    std::printf(
        "| rate | 125 | 250 | 500 | 1k | 2k | 4k | 8k | 16k | level | +- from 200 Hz to 0.4 x rate "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<uint32_t> rates = {44100u, 22050u, 11025u};
    if (g_lv2_set) rates = {kRate};
    // The measured data ends above 18 kHz; the higher rates' sets hold their value beyond it.
    const double top_hz = g_lv2_set ? 18000.0 : 1e9;
    for (uint32_t rate : rates) {
        const tuvo::HrtfSet* set =
            g_lv2_set ? g_lv2_set : tuvo::HrtfSetForRate(static_cast<int32_t>(rate));
        if (!set) return false;
        const int taps = g_lv2_set ? int(set->stored_taps) : std::min(64, int(set->stored_taps));
        const std::vector<double> df = DiffuseFieldDb(set, taps, kPoints);
        const auto at = [&](double hz) {
            const double i = hz / (rate / 2.0) * (kPoints - 1);
            const int i0 = std::min(int(i), kPoints - 2);
            return df[i0] + (i - i0) * (df[i0 + 1] - df[i0]);
        };
        std::printf("| %u |", rate);
        for (double hz : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
            if (hz < rate / 2.0)
                std::printf(" %+.1f |", at(hz));
            else
                std::printf(" - |");
        }
        double lo = 1e9, hi = -1e9, lo_hz = 0, hi_hz = 0;
        for (int i = 0; i < kPoints; ++i) {
            const double hz = rate / 2.0 * i / (kPoints - 1);
            if (hz < 200.0 || hz > 0.4 * rate || hz > top_hz) continue;
            if (df[i] < lo) lo = df[i], lo_hz = hz;
            if (df[i] > hi) hi = df[i], hi_hz = hz;
        }
        std::printf(" %+.1f | %.2f (lowest at %.0f Hz, highest at %.0f Hz) |\n", (hi + lo) / 2,
                    (hi - lo) / 2, lo_hz, hi_hz);
        if ((hi - lo) / 2 > 1.5) ok = false;
    }
    return ok;
}

// --rates: every rate of the float chain against its 44100 Hz, in every set-up and quality, for
// both cancellers. Prints each row's largest difference over the bands and broadband, and the
// worst row's bands in full.
int CompareRates() {
    constexpr uint32_t kRates[] = {48000, 88200, 96000};
    constexpr float kQualities[] = {surround::kLowQualityTaps, surround::kMediumQualityTaps,
                                    surround::kHighQualityTaps};
    const char* const kQualityNames[] = {"Low", "Medium", "High"};
    constexpr double kLimit = 0.5;
    bool ok = true;
    std::printf(
        "Left in to left out, pink weighting: the largest difference from 44100 Hz over the "
        "octave bands 31.5 Hz-16 kHz and broadband (dB)\n");
    std::printf(
        "| canceller | set-up | quality | smooth | 44100 broadband | 48000 | 88200 | 96000 |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (bool smooth : {true, false})
        for (bool designed : {false, true}) {
            for (float setup : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f}) {
                if (designed && setup == 0.0f) continue;
                for (int q = 0; q < 3; ++q) {
                    surround::ChainSettings s;
                    s.loudspeakers = setup;
                    s.quality = kQualities[q];
                    s.designed_canceller = designed;
                    s.smooth = smooth;
                    rate_gains::Gains ref;
                    if (!rate_gains::Measure(44100, s, &ref)) {
                        std::fprintf(stderr, "binaural_check: the chain cannot run at 44100 Hz\n");
                        return 1;
                    }
                    std::printf("| %s | %s | %s | %s | %+.2f |", designed ? "designed" : "fixed",
                                setup == 0.0f
                                    ? "headphones"
                                    : (std::to_string(static_cast<int>(setup)) + " deg").c_str(),
                                kQualityNames[q], smooth ? "on" : "off", ref.broadband_db);
                    for (uint32_t rate : kRates) {
                        rate_gains::Gains g;
                        if (!rate_gains::Measure(rate, s, &g)) {
                            std::fprintf(stderr, "binaural_check: the chain cannot run at %u Hz\n",
                                         rate);
                            return 1;
                        }
                        double worst = g.broadband_db - ref.broadband_db;
                        int worst_band = -1;
                        for (int b = 0; b < rate_gains::kBandCount; ++b) {
                            const double d = g.band_db[b] - ref.band_db[b];
                            if (std::fabs(d) > std::fabs(worst)) worst = d, worst_band = b;
                        }
                        if (std::fabs(worst) > kLimit) ok = false;
                        if (worst_band < 0)
                            std::printf(" %+.2f broadband |", worst);
                        else
                            std::printf(" %+.2f at %g Hz |", worst,
                                        rate_gains::kBandCentres[worst_band]);
                    }
                    std::printf("\n");
                }
            }
        }
    std::printf(ok ? "every rate within %.1f dB of 44100 Hz\n"
                   : "FAILED: a rate strays more than %.1f dB from 44100 Hz\n",
                kLimit);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--rates") == 0) return CompareRates();
    if (argc >= 2 && std::strcmp(argv[1], "--chain") == 0) {
        // --chain [halvora] [--designed]: --designed measures the designed canceller.
        bool designed = false;
        const char* given = nullptr;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--designed") == 0)
                designed = true;
            else
                given = argv[i];
        }
#ifdef HALVORA_COMMAND
        const char* halvora = given ? given : HALVORA_COMMAND;
#else
        if (!given) {
            std::fprintf(stderr, "usage: binaural_check --chain <halvora> [--designed]\n");
            return 2;
        }
        const char* halvora = given;
#endif
        return chain_check::Run(halvora, designed ? "--canceller designed" : "--canceller fixed",
                                designed);
    }
    if (argc == 3 && std::strcmp(argv[1], "--rate") == 0) {
        kRate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        kFrames = static_cast<int>(kRate / 2);
        g_lv2_set = LoadLv2Set(kRate);
        if (!g_lv2_set) {
            std::fprintf(stderr, "binaural_check: the LV2 plug-in has no set at %u Hz\n", kRate);
            return 1;
        }
    }
    const std::vector<float> burst = NoiseBurst();
    const float azimuths[] = {0, 30, -30, 90, -90, 135, 180};
    const tuvo::HrtfSet* set =
        g_lv2_set ? g_lv2_set : tuvo::HrtfSetForRate(static_cast<int32_t>(kRate));
    if (!set) {
        std::fprintf(stderr, "binaural_check: no HRTF set at %u Hz: %s", kRate,
                     tuvo::HrtfLastError());
        return 1;
    }
    std::printf("Noise burst of %.1f s at %u Hz, elevation 0, FIR Length 64\n",
                double(kFrames) / kRate, kRate);
    std::printf("azimuth   ILD (R/L)   ITD full band   ITD < 1.5 kHz   ITD of the set\n");
    bool ok = true;
    for (float az : azimuths) {
        Ears ears;
        if (!Render(burst, az, &ears)) {
            std::fprintf(stderr, "binaural_check: Open failed\n");
            return 1;
        }
        const double ild = 10.0 * std::log10(Energy(ears.right) / Energy(ears.left));
        const double itd = CorrelationLag(ears.left, ears.right) * 1000.0 / kRate;
        const double itd_low =
            CorrelationLag(LowPass(ears.left, 1500), LowPass(ears.right, 1500)) * 1000.0 / kRate;
        float left[tuvo::kHrirMaxTaps], right[tuvo::kHrirMaxTaps], stored = 0;
        tuvo::HrtfLookup(set, 0.0f, az, 64, left, right, &stored);
        const double itd_set = stored * 1000.0 / kRate;
        std::printf("%7.0f   %+7.2f dB   %+9.3f ms    %+9.3f ms    %+9.3f ms\n", az, ild, itd,
                    itd_low, itd_set);

        // Signs: right of centre (0 < az < 180) louder and earlier on the right, left of centre
        // the opposite; ahead and behind, no difference to speak of. Sizes: a human head.
        const bool right_side = az > 0 && az < 180, left_side = az < 0 && az > -180;
        if (right_side && (ild < 1.0 || itd <= 0 || itd_low <= 0)) ok = false;
        if (left_side && (ild > -1.0 || itd >= 0 || itd_low >= 0)) ok = false;
        if (!right_side && !left_side &&
            (std::fabs(ild) > 0.5 || std::fabs(itd) > 0.03 || std::fabs(itd_low) > 0.03))
            ok = false;
        if (std::fabs(itd) > 0.75 || std::fabs(itd_low) > 0.75) ok = false;
    }
    if (!ok)
        std::printf("binaural_check: a difference has the wrong sign or an implausible size\n");
    else
        std::printf("binaural_check: signs and sizes are plausible for a human head\n");
    const bool flat = CheckDiffuseField();
    std::printf("binaural_check: the diffuse-field averages are %s\n",
                flat ? "flat within +-1.5 dB" : "not flat");
    tuvo::HrtfReleaseCache();
    tuvo::HrtfSetFree(g_lv2_set);
    return ok && flat ? 0 : 1;
}
