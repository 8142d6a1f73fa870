// set_cues.cpp - the cues an HRTF set gives a direction (sofa/set_cues.h).
#include "sofa/set_cues.h"

#include <cmath>
#include <complex>
#include <vector>

namespace sofa {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// From the weighted cross-spectrum on a fine frequency grid (a transform of 8192 points),
// searched in 10 us steps over +-1 ms and then in 1 us steps around the best.
double InterauralLagSeconds(const double* a, const double* b, size_t length, int rate) {
    // The spectra are direct DFT sums at the bins of an 8192-point grid, each costing `length`
    // steps, with no FFT. At 48000 Hz the bins are 5.86 Hz apart, and the loop stops at k = 341,
    // the last bin below 2000 Hz.
    constexpr int kPoints = 8192;
    std::vector<std::complex<double>> cross;
    std::vector<double> frequency;
    for (int k = 1; k < kPoints / 2; ++k) {
        const double f = static_cast<double>(k) * rate / kPoints;
        if (f >= 2000) break;
        // The weight is 1 up to 1000 Hz, 0.5 at 1500 Hz, and tapers toward 0 at 2000 Hz.
        const double w = f <= 1000 ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (f - 1000) / 1000);
        std::complex<double> sa = 0, sb = 0;
        for (size_t t = 0; t < length; ++t) {
            const std::complex<double> e =
                std::polar(1.0, -2 * kPi * f * static_cast<double>(t) / rate);
            sa += a[t] * e;
            sb += b[t] * e;
        }
        cross.push_back(w * sa * std::conj(sb));
        frequency.push_back(f);
    }
    // Evaluates the correlation at any real lag by phase-shifting each cross-spectrum bin. A
    // positive lag means `a` follows `b`.
    auto correlation = [&](double lag) {
        double r = 0;
        for (size_t k = 0; k < cross.size(); ++k)
            r += (cross[k] * std::polar(1.0, 2 * kPi * frequency[k] * lag)).real();
        return r;
    };
    double best = 0;
    // Pass 0 searches from 0 over 201 lags, from -1 ms to +1 ms in 10 us steps. Pass 1 searches 21
    // lags in 1 us steps within 10 us of that best. The strict `>` keeps the first of equal peaks.
    for (int pass = 0; pass < 2; ++pass) {
        const double step = pass == 0 ? 10e-6 : 1e-6;
        const int steps = pass == 0 ? 100 : 10;
        const double centre = best;
        double best_r = -1e300;
        for (int i = -steps; i <= steps; ++i) {
            const double lag = centre + i * step;
            const double r = correlation(lag);
            if (r > best_r) {
                best_r = r;
                best = lag;
            }
        }
    }
    return best;
}

bool CuesAt(const tuvo::HrtfSet& set, double azimuth, double elevation, Cues* cues) {
    if (!set.itd) return false;
    int ring = -1;
    for (int e = 0; e < set.rings; ++e)
        if (set.ring_elevations[e] == std::lround(elevation)) ring = e;
    if (ring < 0) return false;
    const int n = set.azimuth_counts[ring];
    // Gives the nearest stored azimuth index. On a ring of 72, azimuth -10 gives 350 * 72 / 360 =
    // 70, and 359 rounds to 72, which wraps to 0.
    int k = static_cast<int>(std::lround(std::fmod(azimuth + 360.0, 360.0) * n / 360.0)) % n;
    bool mirrored = false;
    // An index past the stored half is reflected, so on a ring of 72, k = 70 becomes 2. The ears
    // are then swapped and the ITD line's sign is flipped.
    if (k >= set.stored_azimuth_counts[ring]) {  // a symmetric set's other side
        k = (n - k) % n;
        mirrored = true;
    }
    const int position = set.ring_starts[ring] + k;
    const int taps = set.stored_taps;
    // Each record is followed by extra_length values, and a position's right record comes straight
    // after its left one.
    const int stride = set.stored_taps + set.extra_length;
    const float* left = set.coefficients + static_cast<size_t>(position) * 2 * stride;
    const float* right = left + stride;
    if (mirrored) std::swap(left, right);
    // The ITD line is in samples, and dividing by the rate gives seconds. The records' own lag is
    // added on the next statement.
    const double line = (mirrored ? -1 : 1) * set.itd[position] / set.rate;
    const std::vector<double> l(left, left + taps), r(right, right + taps);
    cues->itd_seconds =
        line + InterauralLagSeconds(l.data(), r.data(), static_cast<size_t>(taps), set.rate);
    double el = 0, er = 0;
    for (int t = 0; t < taps; ++t) {
        el += static_cast<double>(left[t]) * left[t];
        er += static_cast<double>(right[t]) * right[t];
    }
    cues->ild_db = 10 * std::log10(er / el);
    return true;
}

}  // namespace sofa
