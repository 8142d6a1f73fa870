// spherical_head.cpp - the rigid-sphere model's responses, designed by frequency sampling.
//
// Each ear's response is the inverse transform of |H(w, phi)| (zero phase) times a raised-cosine
// band edge, evaluated at the sample times around the ear's arrival time, which need not fall on
// a sample (a band-limited fractional delay), and windowed. Being symmetric about the arrival
// time, the response delays every frequency alike: the cross-correlation of the two ears peaks at
// Woodworth's ITD, and their spectra differ by Brown and Duda's ILD.
#include "tests/sofa/spherical_head.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sofa_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kTau = kHeadRadiusMetres / kSpeedOfSound;  // a/c, seconds

// Half the length of a response around its arrival (66 samples at 44100 Hz). The near ear's
// shadow rises over an octave around 1 kHz, whose part of the response lasts about a
// millisecond; a shorter window would raise the level below 1 kHz.
constexpr double kHalfWidthSeconds = 0.0015;
// The band edge, in fractions of the Nyquist frequency: full level below the first, none above
// the second, a raised cosine between.
constexpr double kBandEdgeStart = 0.75;
constexpr double kBandEdgeEnd = 0.95;

// The angle between the source and the ear's axis, in degrees (0 when the source faces the ear).
double EarAngleDeg(Ear ear, double azimuth_right_deg, double elevation_deg) {
    const double s = std::sin(LateralAngle(azimuth_right_deg, elevation_deg));
    const double toward_ear = ear == Ear::kRight ? s : -s;
    return std::acos(std::clamp(toward_ear, -1.0, 1.0)) / kDegree;
}

double Alpha(double ear_angle_deg) {
    return 1.05 + 0.95 * std::cos(ear_angle_deg * (180.0 / 150.0) * kDegree);
}

// |H(w, phi)| of the head-shadow filter.
double ShadowGain(double alpha, double frequency_hz) {
    const double x = kPi * frequency_hz * kTau;  // w tau / 2
    return std::sqrt((1.0 + alpha * alpha * x * x) / (1.0 + x * x));
}

double BandEdge(double fraction_of_nyquist) {
    if (fraction_of_nyquist <= kBandEdgeStart) return 1.0;
    if (fraction_of_nyquist >= kBandEdgeEnd) return 0.0;
    const double u = (fraction_of_nyquist - kBandEdgeStart) / (kBandEdgeEnd - kBandEdgeStart);
    return 0.5 * (1.0 + std::cos(kPi * u));
}

// The Blackman window over -1 <= u <= 1.
double Window(double u) {
    if (std::fabs(u) >= 1.0) return 0.0;
    return 0.42 + 0.5 * std::cos(kPi * u) + 0.08 * std::cos(2.0 * kPi * u);
}

}  // namespace

double LateralAngle(double azimuth_right_deg, double elevation_deg) {
    const double s = std::cos(elevation_deg * kDegree) * std::sin(azimuth_right_deg * kDegree);
    return std::asin(std::clamp(s, -1.0, 1.0));
}

double ModelItdSeconds(double azimuth_right_deg, double elevation_deg) {
    const double theta = LateralAngle(azimuth_right_deg, elevation_deg);
    return kTau * (theta + std::sin(theta));
}

double ModelArrivalSeconds(Ear ear, double azimuth_right_deg, double elevation_deg) {
    const double half = 0.5 * ModelItdSeconds(azimuth_right_deg, elevation_deg);
    return kModelOnsetSeconds + (ear == Ear::kLeft ? half : -half);
}

double ModelShadowDb(Ear ear, double azimuth_right_deg, double elevation_deg, double frequency_hz) {
    const double alpha = Alpha(EarAngleDeg(ear, azimuth_right_deg, elevation_deg));
    return 20.0 * std::log10(ShadowGain(alpha, frequency_hz));
}

double ModelIldDb(double azimuth_right_deg, double elevation_deg, double frequency_hz) {
    return ModelShadowDb(Ear::kRight, azimuth_right_deg, elevation_deg, frequency_hz) -
           ModelShadowDb(Ear::kLeft, azimuth_right_deg, elevation_deg, frequency_hz);
}

int ModelTaps(double rate) {
    return static_cast<int>(std::lround(256.0 * rate / 44100.0));
}

std::vector<float> ModelHrir(Ear ear, double azimuth_right_deg, double elevation_deg, double rate,
                             int taps) {
    std::vector<float> h(static_cast<std::size_t>(std::max(taps, 0)), 0.0f);
    const double half = kHalfWidthSeconds * rate;  // samples
    const double centre = ModelArrivalSeconds(ear, azimuth_right_deg, elevation_deg) * rate;

    // The spectrum sampled at bins points around the unit circle, far more than the response is
    // long (so its periodic repetitions stay far apart); a real response needs those from 0 to
    // below Nyquist, where the band edge ends.
    int bins = 64;
    while (bins < 8.0 * half) bins *= 2;
    const double alpha = Alpha(EarAngleDeg(ear, azimuth_right_deg, elevation_deg));
    std::vector<double> weight(static_cast<std::size_t>(bins / 2));
    for (std::size_t k = 0; k < weight.size(); ++k) {
        const double fraction = 2.0 * static_cast<double>(k) / bins;  // of Nyquist
        const double gain = ShadowGain(alpha, fraction * rate / 2.0) * BandEdge(fraction);
        weight[k] = (k == 0 ? 1.0 : 2.0) * gain / bins;
    }

    const int first = std::max(0, static_cast<int>(std::ceil(centre - half)));
    const int last = std::min(taps - 1, static_cast<int>(std::floor(centre + half)));
    std::vector<double> response(h.size(), 0.0);
    double dc = 0.0;
    double window_sum = 0.0;
    for (int n = first; n <= last; ++n) {
        const double x = n - centre;
        // sum_k weight[k] cos(2 pi k x / bins), the cosines by rotation.
        const double step_c = std::cos(2.0 * kPi * x / bins);
        const double step_s = std::sin(2.0 * kPi * x / bins);
        double c = 1.0;
        double s = 0.0;
        double sum = 0.0;
        for (double w : weight) {
            sum += w * c;
            const double next_c = c * step_c - s * step_s;
            s = c * step_s + s * step_c;
            c = next_c;
        }
        response[n] = sum * Window(x / half);
        dc += response[n];
        window_sum += Window(x / half);
    }
    // The window cuts off the slow part of the response (the shadow's rise around 1 kHz), which
    // leaves the lowest frequencies up to 0.6 dB off. A little of the window itself, symmetric
    // about the arrival like the rest and confined below about 1 kHz, brings the DC gain back to
    // the model's 0 dB.
    const double correction = window_sum > 0.0 ? (1.0 - dc) / window_sum : 0.0;
    for (int n = first; n <= last; ++n) {
        const double v = response[n] + correction * Window((n - centre) / half);
        h[static_cast<std::size_t>(n)] = static_cast<float>(v);
    }
    return h;
}

std::vector<Direction> RingGrid(double azimuth_step_deg, double elevation_min_deg,
                                double elevation_max_deg, double elevation_step_deg,
                                double radius_m) {
    std::vector<Direction> grid;
    const int rings = static_cast<int>(std::floor(
                          (elevation_max_deg - elevation_min_deg) / elevation_step_deg + 1e-9)) +
                      1;
    const int per_ring = static_cast<int>(std::lround(360.0 / azimuth_step_deg));
    for (int r = 0; r < rings; ++r) {
        const double elevation = elevation_min_deg + r * elevation_step_deg;
        if (std::fabs(std::fabs(elevation) - 90.0) < 1e-9) {
            grid.push_back({0.0, elevation, radius_m});
            continue;
        }
        for (int i = 0; i < per_ring; ++i) {
            grid.push_back({i * azimuth_step_deg, elevation, radius_m});
        }
    }
    return grid;
}

SofaFile SphericalHeadFile(double rate, int taps, const std::vector<Direction>& grid) {
    SofaFile f;
    f.sample_rate = rate;
    f.length = taps;
    f.receivers = 2;
    f.directions = grid;
    f.ir.reserve(grid.size() * 2 * static_cast<std::size_t>(taps));
    for (const Direction& d : grid) {
        for (Ear ear : {Ear::kLeft, Ear::kRight}) {
            const std::vector<float> h =
                ModelHrir(ear, AzimuthRightDeg(d), d.elevation_deg, rate, taps);
            f.ir.insert(f.ir.end(), h.begin(), h.end());
        }
    }
    return f;
}

}  // namespace sofa_test
