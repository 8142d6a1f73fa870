// spherical_head.h - head-related impulse responses of a rigid sphere in closed form, so that a
// test knows exactly which interaural time and level differences an HRTF set holds.
//
// The interaural time difference is Woodworth's: for the lateral angle theta of the source (its
// angle from the median plane), ITD = (a/c)(theta + sin theta). The level of each ear follows
// Brown and Duda's first-order head shadow (1998),
//   H(w, phi) = (1 + j alpha(phi) w tau/2) / (1 + j w tau/2),  tau = a/c,
//   alpha(phi) = 1.05 + 0.95 cos(phi * 180/150 degrees),
// phi being the angle between the source and the ear's axis: +6 dB at high frequencies facing
// the ear, -20 dB at 150 degrees from it, 0 dB at low frequencies everywhere.
//
// The functions here take the azimuth growing toward the listener's RIGHT (azimuth_right_deg,
// 90 = right); SOFA's azimuth grows toward the left (Direction), see AzimuthRightDeg.
#pragma once

#include <vector>

#include "tests/sofa/sofa_writer.h"

namespace sofa_test {

inline constexpr double kHeadRadiusMetres = 0.0875;
inline constexpr double kSpeedOfSound = 343.0;  // metres per second
// Where the head centre's impulse sits in every response, so that both ears' are causal.
inline constexpr double kModelOnsetSeconds = 0.002;

enum class Ear { kLeft = 0, kRight = 1 };  // the receiver index in a SOFA file

// The model's azimuth (toward the right) of a SOFA direction (toward the left).
inline double AzimuthRightDeg(const Direction& d) {
    return -d.azimuth_deg;
}

// The lateral angle in radians: asin(cos(elevation) sin(azimuth_right)), positive on the right.
double LateralAngle(double azimuth_right_deg, double elevation_deg);

// Woodworth's interaural time difference in seconds, positive when the LEFT ear hears later
// (the source is on the right).
double ModelItdSeconds(double azimuth_right_deg, double elevation_deg);

// When the sound reaches the ear: kModelOnsetSeconds plus half the ITD for the far ear, minus
// half for the near one.
double ModelArrivalSeconds(Ear ear, double azimuth_right_deg, double elevation_deg);

// The head shadow's gain at one ear in dB: 20 log10 |H(w, phi)|.
double ModelShadowDb(Ear ear, double azimuth_right_deg, double elevation_deg, double frequency_hz);

// The interaural level difference in dB: the right ear's level minus the left ear's (positive
// when the source is on the right).
double ModelIldDb(double azimuth_right_deg, double elevation_deg, double frequency_hz);

// The number of taps the model's responses need at a rate: 256 at 44100 Hz, as many
// milliseconds at other rates.
int ModelTaps(double rate);

// One ear's impulse response, taps samples at rate: the head shadow's magnitude as a
// linear-phase filter centred on the ear's arrival time (so the interaural delay is exactly
// Woodworth's and the level difference exactly Brown and Duda's), band-limited below Nyquist
// and windowed (Blackman) to +-1.5 ms around the arrival, its DC gain the model's 0 dB. The two
// ears' level difference follows ModelIldDb within about 0.15 dB from 100 Hz to 16 kHz.
std::vector<float> ModelHrir(Ear ear, double azimuth_right_deg, double elevation_deg, double rate,
                             int taps);

// Directions as a measured set has them: every azimuth_step degrees on elevation rings from
// elevation_min to elevation_max (one direction at the pole), in SOFA's convention.
std::vector<Direction> RingGrid(double azimuth_step_deg = 5.0, double elevation_min_deg = -40.0,
                                double elevation_max_deg = 90.0, double elevation_step_deg = 10.0,
                                double radius_m = 1.2);

// A complete SimpleFreeFieldHRIR file of the model on grid.
SofaFile SphericalHeadFile(double rate, int taps, const std::vector<Direction>& grid);

}  // namespace sofa_test
