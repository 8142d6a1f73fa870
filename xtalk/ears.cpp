// ears.cpp - a set's ear responses as spectra (xtalk/ears.h).
#include "xtalk/ears.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/hrtf_grid.h"
#include "xtalk/fft.h"

namespace xtalk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The widest spacing of the ear-level ring that still interpolates well between loudspeaker
// directions: 15 degrees (24 directions around).
constexpr int kFewestAzimuths = 24;
// How far from ear level the nearest ring may lie.
constexpr int kMostElevation = 5;

// The spectrum of taps x (at `set_rate`) on the bins of an n-point transform at `rate`, delayed
// by `delay` samples of `rate`.
Spectrum ToSpectrum(const std::vector<double>& x, int n, int set_rate, int rate, double delay,
                    double gain) {
    if (set_rate != rate) {
        Spectrum s(static_cast<size_t>(n / 2 + 1));
        for (size_t k = 0; k < s.size(); ++k) {
            const double w = 2.0 * kPi * static_cast<double>(k) * rate / n / set_rate;
            std::complex<double> sum = 0.0;
            for (size_t t = 0; t < x.size(); ++t)
                sum += x[t] * std::polar(1.0, -w * static_cast<double>(t));
            s[k] = gain * sum * std::polar(1.0, -2.0 * kPi * static_cast<double>(k) * delay / n);
        }
        return s;
    }
    RealFft<double> fft(n);
    std::vector<double> padded(static_cast<size_t>(n), 0.0);
    std::copy_n(x.begin(), std::min<size_t>(x.size(), padded.size()), padded.begin());
    std::vector<double> re(static_cast<size_t>(fft.bins())), im(re.size());
    fft.Forward(padded.data(), re.data(), im.data());
    Spectrum s(re.size());
    for (size_t k = 0; k < s.size(); ++k) {
        const double phase = -2.0 * kPi * static_cast<double>(k) * delay / n;
        s[k] = gain * std::complex<double>(re[k], im[k]) * std::polar(1.0, phase);
    }
    return s;
}

}  // namespace

int EarLevelRing(const tuvo::HrtfSet& set) {
    int best = 0;
    for (int e = 1; e < set.rings; ++e)
        if (std::abs(set.ring_elevations[e]) < std::abs(set.ring_elevations[best])) best = e;
    return best;
}

bool SetHasEarLevelRing(const tuvo::HrtfSet& set, std::string* problem) {
    char text[256];
    if (set.rings < 1) {
        std::snprintf(text, sizeof text, "the HRTF set '%s' has no directions", set.name);
        *problem = text;
        return false;
    }
    const int ring = EarLevelRing(set);
    if (std::abs(set.ring_elevations[ring]) > kMostElevation) {
        std::snprintf(text, sizeof text,
                      "the HRTF set '%s' has no directions level with the ears (its nearest ring "
                      "is at %d degrees)",
                      set.name, static_cast<int>(set.ring_elevations[ring]));
        *problem = text;
        return false;
    }
    if (set.azimuth_counts[ring] < kFewestAzimuths) {
        std::snprintf(text, sizeof text,
                      "the HRTF set '%s' has only %d directions around the ears; the canceller "
                      "needs at least %d",
                      set.name, static_cast<int>(set.azimuth_counts[ring]), kFewestAzimuths);
        *problem = text;
        return false;
    }
    return true;
}

EarPair SetEars(const tuvo::HrtfSet& set, double azimuth, int n, int rate, double delay,
                double gain) {
    const int taps = std::min(set.stored_taps, tuvo::kHrirMaxTaps);
    float left[tuvo::kHrirMaxTaps] = {}, right[tuvo::kHrirMaxTaps] = {}, itd = 0.0f;
    const auto elevation = static_cast<float>(set.ring_elevations[EarLevelRing(set)]);
    tuvo::HrtfLookup(&set, elevation, static_cast<float>(azimuth), taps, left, right, &itd);
    const std::vector<double> l(left, left + taps), r(right, right + taps);
    // A positive interaural delay means the left ear hears later. The ears sit on either side
    // of the head's centre, so each is half of it later or earlier than the centre would hear:
    // this matters once the head turns, when both ears' paths change together.
    const double half_itd = 0.5 * static_cast<double>(itd) * rate / set.rate;
    return {ToSpectrum(l, n, set.rate, rate, delay + half_itd, gain),
            ToSpectrum(r, n, set.rate, rate, delay - half_itd, gain)};
}

}  // namespace xtalk
