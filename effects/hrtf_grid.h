// hrtf_grid.h - walking the grid of an HRTF set (effects/hrtf.h): the grid point nearest to a
// direction, its neighbours along a ring (mirrored points of a symmetric set included), and the
// pair of ear responses interpolated between grid points.
#pragma once

#include <cstdint>

#include "effects/hrtf.h"

namespace tuvo {

// Most taps per ear a lookup gives and a binaural filter supports.
inline constexpr int32_t kHrirMaxTaps = 128;

// A grid point of a set.
struct HrtfCursor {
    const HrtfSet* set;
    int32_t ring;       // e
    int32_t index;      // j, stored azimuth index on the ring
    int32_t position;   // p, position record index
    uint32_t mirrored;  // 1: the point is the mirror image of stored index j
};

// ---- grid points -----------------------------------------------------------------------

// The grid point for (elevation, azimuth) in degrees: the nearest ring (the lowest or highest
// ring outside the grid; the top ring anywhere above the second highest), then the nearest
// azimuth on it.
HrtfCursor HrtfCursorFind(const HrtfSet* set, float elevation, float azimuth);
// The grid point nearest to `azimuth` on ring `ring` (held to the lowest or highest ring when
// outside the grid).
HrtfCursor HrtfCursorOnRing(const HrtfSet* set, int32_t ring, float azimuth);
// Moves the cursor one azimuth along its ring: +1 toward the right, -1 toward the left.
void HrtfCursorStep(HrtfCursor* cursor, int32_t direction);
// The cursor's azimuth in degrees, -180 .. 180.
float HrtfCursorAzimuth(const HrtfCursor& cursor);
// The left and right ear records of the cursor's point (each B + X values).
void HrtfCursorPair(const HrtfCursor& cursor, const float** left, const float** right);
// The interaural delay of the cursor's point in samples; 0 for a set without ITD lines.
float HrtfCursorItd(const HrtfCursor& cursor);

// ---- interpolated lookup -------------------------------------------------------------------

// The interpolated HRIR pair and ITD for a direction: bilinear over the grid, azimuth within a
// ring first, then between the two rings around the elevation. Writes `taps` values to each ear
// (at most the set's stored taps).
void HrtfLookup(const HrtfSet* set, float elevation, float azimuth, int32_t taps, float* left,
                float* right, float* itd);

}  // namespace tuvo
