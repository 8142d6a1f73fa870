// hrtf_carry.cpp - see hrtf_carry.h.
#include "effects/hrtf_carry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "effects/hrtf_grid.h"

namespace tuvo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCarriedBand = 20000.0;  // Hz: matched from 0 to here
constexpr double kCarriedShare = 20000.0 / 22050.0;
constexpr double kStopWeight = 0.001;  // above the reference's Nyquist frequency
constexpr int kGrid = 2048;            // frequencies from 0 to half the target rate

// Solves the symmetric positive definite system a X = b for `columns` right-hand sides (a is
// n x n, b n x columns, both row-major) by Cholesky; a and b are overwritten, X is left in b.
void SolveSymmetric(std::vector<double>& a, std::vector<double>& b, int n, int columns) {
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        d = std::sqrt(std::max(d, 1e-300));
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double v = a[i * n + j];
            for (int k = 0; k < j; ++k) v -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = v / d;
        }
    }
    for (int c = 0; c < columns; ++c) {
        for (int i = 0; i < n; ++i) {
            double v = b[i * columns + c];
            for (int k = 0; k < i; ++k) v -= a[i * n + k] * b[k * columns + c];
            b[i * columns + c] = v / a[i * n + i];
        }
        for (int i = n - 1; i >= 0; --i) {
            double v = b[i * columns + c];
            for (int k = i + 1; k < n; ++k) v -= a[k * n + i] * b[k * columns + c];
            b[i * columns + c] = v / a[i * n + i];
        }
    }
}

void PutBigEndian(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}

}  // namespace

// With H(f) = sum h[i] e^(-j 2 pi f i / to_rate) and the reference's T(f) likewise at from_rate,
// the weighted sum of |H - T|^2 over the grid is least where A h = P r:
//   A[i][j] = sum w cos(2 pi f (i - j) / to_rate),
//   P[i][n] = sum w cos(2 pi f (i / to_rate - n / from_rate)),
// with weight 1 in the matched band, kStopWeight (and a target of 0) above from_rate / 2.
std::vector<double> HrtfCarryMatrix(int32_t from_rate, int32_t from_taps, int32_t to_rate,
                                    int32_t to_taps) {
    const int n = to_taps;
    const int m = from_taps;
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0), p(static_cast<size_t>(n) * m, 0.0);
    const double nyquist = 0.5 * to_rate;
    // 20 kHz at 44100 Hz; the same share of a lower reference rate's band.
    const double band = std::min(kCarriedBand, kCarriedShare * 0.5 * from_rate);
    std::vector<double> lag(static_cast<size_t>(n), 0.0);  // A is Toeplitz: A[i][j] = lag[|i-j|]
    std::vector<double> ci(static_cast<size_t>(n)), si(static_cast<size_t>(n));
    std::vector<double> cr(static_cast<size_t>(m)), sr(static_cast<size_t>(m));
    for (int k = 0; k <= kGrid; ++k) {
        const double f = nyquist * k / kGrid;
        const bool matched = f <= band;
        if (!matched && f < 0.5 * from_rate) continue;  // the transition band is free
        const double w = matched ? 1.0 : kStopWeight;
        for (int d = 0; d < n; ++d) lag[d] += w * std::cos(2.0 * kPi * f * d / to_rate);
        if (!matched) continue;
        // cos(x - y) = cos x cos y + sin x sin y: the trigonometry once per tap.
        for (int i = 0; i < n; ++i) {
            ci[i] = w * std::cos(2.0 * kPi * f * i / to_rate);
            si[i] = w * std::sin(2.0 * kPi * f * i / to_rate);
        }
        for (int r = 0; r < m; ++r) {
            cr[r] = std::cos(2.0 * kPi * f * r / from_rate);
            sr[r] = std::sin(2.0 * kPi * f * r / from_rate);
        }
        for (int i = 0; i < n; ++i)
            for (int r = 0; r < m; ++r) p[i * m + r] += ci[i] * cr[r] + si[i] * sr[r];
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i * n + j] = lag[static_cast<size_t>(std::abs(i - j))];
    SolveSymmetric(a, p, n, m);
    return p;
}

HrtfSet* HrtfCarrySet(const HrtfSet& reference, int32_t reference_taps, const float* window,
                      int32_t rate, int32_t taps) {
    if (taps < 2 || taps > kHrirMaxTaps || reference_taps < 2 ||
        reference_taps > reference.stored_taps || rate <= reference.rate)
        return nullptr;
    const std::vector<double> carry = HrtfCarryMatrix(reference.rate, reference_taps, rate, taps);

    // The info text: the reference's grid at the new rate and length, its delays scaled.
    std::string info = "% HRTF set carried from ";
    info.append(std::to_string(reference.rate)).append(" Hz\n");
    char line[128];
    std::snprintf(line, sizeof line, "%d %d %d %d %d 0\n", rate, reference.rings,
                  reference.positions, reference.format_flags, taps);
    info += line;
    for (int e = 0; e < reference.rings; ++e) {
        info += std::to_string(reference.ring_elevations[e]);
        info += e + 1 < reference.rings ? " " : "\n";
    }
    for (int e = 0; e < reference.rings; ++e) {
        info += std::to_string(reference.azimuth_counts[e]);
        info += e + 1 < reference.rings ? " " : "\n";
    }
    if (reference.itd) {
        const double scale = static_cast<double>(rate) / reference.rate;
        for (int i = 0; i < reference.positions; ++i) {
            std::snprintf(line, sizeof line, "%.6f\n", reference.itd[i] * scale);
            info += line;
        }
    }

    // The block: each ear record windowed and carried.
    std::string block;
    block.reserve(static_cast<size_t>(reference.positions) * 2 * taps * 4);
    std::vector<double> windowed(static_cast<size_t>(reference_taps));
    const int half = reference.values_per_position / 2;
    for (int i = 0; i < reference.positions; ++i) {
        for (int ear = 0; ear < 2; ++ear) {
            const float* record = reference.coefficients +
                                  static_cast<size_t>(i) * reference.values_per_position +
                                  static_cast<size_t>(ear) * half;
            for (int r = 0; r < reference_taps; ++r) windowed[r] = record[r] * window[r];
            for (int t = 0; t < taps; ++t) {
                double v = 0.0;
                for (int r = 0; r < reference_taps; ++r)
                    v += carry[static_cast<size_t>(t) * reference_taps + r] * windowed[r];
                PutBigEndian(block, static_cast<float>(v));
            }
        }
    }
    return HrtfSetLoad("carried", std::span(info.data(), info.size()),
                       std::span(block.data(), block.size()), rate, nullptr);
}

}  // namespace tuvo
