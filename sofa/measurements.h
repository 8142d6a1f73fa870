// measurements.h - head-related impulse responses measured on a listener (a SOFA file, AES69,
// convention SimpleFreeFieldHRIR) brought onto the grid of directions the pack's HRTF sets use.
//
// The grid is a stack of 14 elevation rings from -40 to 90 degrees with 56 to 1 azimuths each
// (710 directions), azimuth growing toward the listener's right. A file measured on exactly
// these directions is taken as it is; a direction the file lacks is interpolated from the
// measurements around it (libmysofa's lookup and its distance-weighted interpolation). A file
// that leaves a wide gap around the listener's ears (the horizontal plane, where the virtual
// loudspeakers are placed) is refused instead: the interpolation would invent the very
// directions the sound depends on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sofa {

// One elevation ring of the grid: its elevation and number of azimuths over the full circle.
struct Ring {
    int elevation;
    int azimuths;
};
inline constexpr Ring kRings[] = {{-40, 56}, {-30, 60}, {-20, 72}, {-10, 72}, {0, 72},
                                  {10, 72},  {20, 72},  {30, 60},  {40, 56},  {50, 45},
                                  {60, 36},  {70, 24},  {80, 12},  {90, 1}};
inline constexpr int kRingCount = static_cast<int>(sizeof kRings / sizeof kRings[0]);

// Directions of the grid (710), and the index of ring e's azimuth k (k * 360 / n degrees).
int GridSize();
int GridIndex(int ring, int azimuth_index);

// Limits of what a file may hold, checked before its data is read in full.
inline constexpr long long kMaxFileBytes = 512LL << 20;      // on disk
inline constexpr long long kMaxResponseValues = 64LL << 20;  // M x 2 x N (256 MB of floats)
inline constexpr int kMaxTaps = 16384;                       // N
inline constexpr double kLowestRate = 8000, kHighestRate = 384000;
// Widest gap between measured azimuths near the horizontal plane (within 15 degrees of it)
// that the interpolation may bridge.
inline constexpr double kWidestGap = 30;

struct Measurements {
    int rate = 0;           // the file's sample rate, Hz (a whole number)
    int length = 0;         // taps per response
    std::vector<float> ir;  // grid direction p, ear (0 left, 1 right) at (p * 2 + ear) * length
    // What the file says it is: its title (or database and subject), for the set's header.
    std::string title;
    int measured = 0;      // directions in the file
    int exact = 0;         // grid directions the file holds as they are
    int interpolated = 0;  // grid directions interpolated from their neighbours

    const float* Ear(int index, bool left) const {
        return &ir[(static_cast<size_t>(index) * 2 + (left ? 0 : 1)) * length];
    }
};

// Reads `path` and brings it onto the grid. False with a sentence for people in *error that
// names the file and what is wrong: not a SOFA file, another convention, damaged or truncated,
// too large, not-finite data, a grid with a gap near the horizontal plane.
bool ReadMeasurements(const std::string& path, Measurements* out, std::string* error);

}  // namespace sofa
