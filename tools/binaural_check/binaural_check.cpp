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
// may exceed what a human head gives (about 0.7 ms). The program fails when one of these is
// violated, so it can run unattended.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/binaural.h"
#include "effects/binaural_filter.h"
#include "effects/hrtf.h"
#include "effects/pack.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kFrames = kRate / 2;  // a half-second burst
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

// The burst through one binaural node at `azimuth`, driven as a host drives it.
bool Render(const std::vector<float>& input, float azimuth, Ears* ears) {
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
    const int span = 45;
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

}  // namespace

int main() {
    const std::vector<float> burst = NoiseBurst();
    const float azimuths[] = {0, 30, -30, 90, -90, 135, 180};
    const tuvo::HrtfSet* set = tuvo::HrtfSetForRate(kRate);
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
        float left[64], right[64], stored = 0;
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
    tuvo::HrtfReleaseCache();
    if (!ok) {
        std::printf("binaural_check: a difference has the wrong sign or an implausible size\n");
        return 1;
    }
    std::printf("binaural_check: signs and sizes are plausible for a human head\n");
    return 0;
}
