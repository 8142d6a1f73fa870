// design.cpp - the canceller designed from an HRTF set (xtalk/design.h).
#include "xtalk/design.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "xtalk/ears.h"
#include "xtalk/fft.h"

namespace xtalk {

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// The design's frequency grid is this many times finer than the filters are long, so that the
// inverse's long bass ringing is resolved before the window cuts it.
constexpr int kGridFactor = 8;

// kGainCapDb as a gain: 10^(15 / 20). Written out: the Windows runtime's pow() rounds with the
// x87 unit, which the plug-in keeps out of its code.
constexpr double kGainCap = 5.623413251903491;
static_assert(kGainCapDb == 15.0, "kGainCap is 10^(kGainCapDb / 20)");

// Plain stereo takes over above these frequencies: from kTrebleWide at kWideAngle and wider,
// from kTrebleNarrow at kNarrowAngle and narrower (between, in proportion), over a third of an
// octave on either side.
constexpr double kTrebleWide = 6000.0;
constexpr double kTrebleNarrow = 10500.0;
constexpr double kWideAngle = 30.0;
constexpr double kNarrowAngle = 20.0;
constexpr double kHandoverOctaves = 1.0 / 3.0;

double HandoverFrequency(int angle) {
    if (angle >= kWideAngle) return kTrebleWide;
    if (angle <= kNarrowAngle) return kTrebleNarrow;
    const double t = (angle - kNarrowAngle) / (kWideAngle - kNarrowAngle);
    return kTrebleNarrow + t * (kTrebleWide - kTrebleNarrow);
}

// 1 below the handover, 0 above, a raised cosine over log frequency between.
double TrebleWeight(double f, double handover) {
    if (f <= 0.0) return 1.0;
    const double x = std::log2(f / handover) / kHandoverOctaves;  // -1 .. 1 across the fade
    if (x <= -1.0) return 1.0;
    if (x >= 1.0) return 0.0;
    return 0.5 * (1.0 - std::sin(0.5 * kPi * x));
}

struct Matrix {
    cd ll, lr, rl, rr;  // loudspeaker from binaural channel, as Filters
};

Matrix Blend(const Matrix& c, double w) {
    return {w * c.ll + (1.0 - w), w * c.lr, w * c.rl, w * c.rr + (1.0 - w)};
}

double LargestMagnitude(const Matrix& c) {
    return std::max({std::abs(c.ll), std::abs(c.lr), std::abs(c.rl), std::abs(c.rr)});
}

// The largest weight toward the inverse that keeps every filter within the cap. The blend's
// magnitudes grow with the weight wherever the inverse exceeds the cap, so halving the interval
// finds it.
double CappedWeight(const Matrix& c, double cap) {
    if (LargestMagnitude(c) <= cap) return 1.0;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (LargestMagnitude(Blend(c, mid)) <= cap ? lo : hi) = mid;
    }
    return lo;
}

int Scaled(int value_at_44100, int rate) {
    if (rate >= 88200) return value_at_44100 * 2;
    if (rate >= 44100) return value_at_44100;
    if (rate >= 22050) return value_at_44100 / 2;
    return value_at_44100 / 4;
}

}  // namespace

Layout LayoutFor(int rate, Form form) {
    if (form == Form::kLowLatency)
        return {Scaled(1024, rate), Scaled(64, rate), Scaled(64, rate), true};
    return {Scaled(2048, rate), Scaled(512, rate), Scaled(256, rate), false};
}

bool Design(const tuvo::HrtfSet& set, int rate, int angle, Form form, Filters* filters,
            std::string* problem) {
    char text[256];
    if (angle < kLowestAngle || angle > kHighestAngle) {
        std::snprintf(text, sizeof text,
                      "a designed canceller needs loudspeakers %d to %d degrees to each side, "
                      "not %d",
                      kLowestAngle, kHighestAngle, angle);
        *problem = text;
        return false;
    }
    if (set.rate < rate) {
        std::snprintf(text, sizeof text,
                      "the HRTF set '%s' is for %d Hz and cannot make a canceller for %d Hz",
                      set.name, static_cast<int>(set.rate), rate);
        *problem = text;
        return false;
    }
    if (!SetHasEarLevelRing(set, problem)) return false;

    const Layout layout = LayoutFor(rate, form);
    const int n = layout.taps * kGridFactor;
    const EarPair left_speaker = SetEars(set, -angle, n, rate);
    const EarPair right_speaker = SetEars(set, angle, n, rate);

    const double cap = kGainCap;
    const double handover = HandoverFrequency(angle);
    const int bins = n / 2 + 1;
    std::vector<double> re[4], im[4];
    for (auto& v : re) v.assign(static_cast<size_t>(bins), 0.0);
    for (auto& v : im) v.assign(static_cast<size_t>(bins), 0.0);
    for (int k = 0; k < bins; ++k) {
        const auto i = static_cast<size_t>(k);
        const cd h_ll = left_speaker.left[i], h_lr = left_speaker.right[i];
        const cd h_rl = right_speaker.left[i], h_rr = right_speaker.right[i];
        // C = H^-1 diag(H_LL, H_RR).
        const cd det = h_ll * h_rr - h_rl * h_lr;
        Matrix c{1.0, 0.0, 0.0, 1.0};
        if (std::abs(det) > 1e-12 * std::abs(h_ll * h_rr)) {
            c = {h_rr * h_ll / det, -h_rl * h_rr / det, -h_lr * h_ll / det, h_ll * h_rr / det};
        }
        const double f = static_cast<double>(k) * rate / n;
        c = Blend(c, TrebleWeight(f, handover));
        c = Blend(c, CappedWeight(c, cap));
        // The modelling delay, and the bins at 0 Hz and half the rate real.
        const cd shift = std::polar(1.0, -2.0 * kPi * k * layout.delay / n);
        const cd out[4] = {c.ll * shift, c.lr * shift, c.rl * shift, c.rr * shift};
        for (int j = 0; j < 4; ++j) {
            re[j][i] = out[j].real();
            im[j][i] = (k == 0 || k == bins - 1) ? 0.0 : out[j].imag();
        }
    }

    // To the time domain, then a window: a short fade-in before the modelling delay (the
    // inverse's anticipation has died away well before the start) and a longer fade-out over
    // the last quarter.
    RealFft<double> fft(n);
    std::vector<double> h(static_cast<size_t>(n));
    std::vector<float>* outs[4] = {&filters->ll, &filters->lr, &filters->rl, &filters->rr};
    const int fade_in = layout.delay / 2;
    const int fade_out = layout.taps / 4;
    for (int j = 0; j < 4; ++j) {
        fft.Inverse(re[j].data(), im[j].data(), h.data());
        std::vector<float>& taps = *outs[j];
        taps.assign(static_cast<size_t>(layout.taps), 0.0f);
        for (int t = 0; t < layout.taps; ++t) {
            double w = 1.0;
            if (t < fade_in) w = 0.5 - 0.5 * std::cos(kPi * (t + 0.5) / fade_in);
            const int from_end = layout.taps - 1 - t;
            if (from_end < fade_out) w = 0.5 - 0.5 * std::cos(kPi * (from_end + 0.5) / fade_out);
            taps[static_cast<size_t>(t)] = static_cast<float>(w * h[static_cast<size_t>(t)] / n);
        }
    }
    filters->rate = rate;
    filters->angle = angle;
    filters->form = form;
    filters->layout = layout;
    filters->symmetric = filters->ll == filters->rr && filters->lr == filters->rl;
    return true;
}

double LargestGainDb(const Filters& filters) {
    const int n = 8 * static_cast<int>(filters.ll.size());
    RealFft<double> fft(n);
    std::vector<double> x(static_cast<size_t>(n)), re(static_cast<size_t>(fft.bins())),
        im(re.size());
    double largest = 0.0;
    for (const std::vector<float>* f : {&filters.ll, &filters.lr, &filters.rl, &filters.rr}) {
        std::fill(x.begin(), x.end(), 0.0);
        std::copy(f->begin(), f->end(), x.begin());
        fft.Forward(x.data(), re.data(), im.data());
        for (size_t k = 0; k < re.size(); ++k)
            largest = std::max(largest, std::hypot(re[k], im[k]));
    }
    return 20.0 * std::log10(largest);
}

}  // namespace xtalk
