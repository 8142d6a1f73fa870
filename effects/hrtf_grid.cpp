// hrtf_grid.cpp - walking the grid of an HRTF set: the grid point nearest to a direction, its
// neighbours along a ring, mirrored points of a symmetric set, and the interpolated pair of ear
// responses between grid points.
#include "effects/hrtf_grid.h"

#include <algorithm>
#include <cmath>

namespace tuvo {

namespace {

// Brings an azimuth into 0 .. 360 degrees (a non-finite value counts as straight ahead).
double ReduceAzimuth(double azimuth) {
    if (!std::isfinite(azimuth)) return 0.0;
    if (azimuth >= 360.0 || azimuth <= -360.0) azimuth = std::fmod(azimuth, 360.0);
    if (azimuth < 0.0) azimuth += 360.0;
    return azimuth;
}

// Step 4 of finding a point: the full-circle index k on ring e becomes a stored index, mirrored
// when a symmetric set does not store it.
HrtfCursor CursorAt(const HrtfSet* set, int32_t ring, int32_t k) {
    HrtfCursor c{set, ring, k, 0, 0};
    const int32_t n = set->azimuth_counts[ring];
    if ((set->format_flags & HRTF_SYMMETRIC) && k >= set->stored_azimuth_counts[ring]) {
        c.index = n - k;
        c.mirrored = 1;
    }
    c.position = set->ring_starts[ring] + c.index;
    return c;
}

// Half away from zero, as everywhere in the pack: an azimuth halfway between two grid points
// takes the one further round. Written out, as std::round would be: the 32-bit Windows
// runtime's round uses the x87 unit, which the player's module keeps out of its code. The
// whole part is exact (|x| stays far below 2^31 here), and so is the fraction x minus it.
int32_t RoundHalfAway(double x) {
    const auto whole = static_cast<int32_t>(x);  // toward zero
    const double fraction = x - static_cast<double>(whole);
    if (fraction >= 0.5) return whole + 1;
    if (fraction <= -0.5) return whole - 1;
    return whole;
}

// An angle difference brought into -180 .. 180 degrees.
double Wrap180(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees > 180.0) degrees -= 360.0;
    if (degrees < -180.0) degrees += 360.0;
    return degrees;
}

// The azimuth interpolation on one ring: the grid point nearest to the azimuth and its
// neighbour on the azimuth's side, weighted by where the azimuth lies between them.
void RingPair(const HrtfCursor& nearest, double azimuth, int32_t taps, float* left, float* right,
              float* itd) {
    const float* l1;
    const float* r1;
    HrtfCursorPair(nearest, &l1, &r1);
    const float itd1 = HrtfCursorItd(nearest);
    const double a1 = HrtfCursorAzimuth(nearest);
    const double d = Wrap180(azimuth - a1);
    const int32_t n = nearest.set->azimuth_counts[nearest.ring];
    // On a grid point, and on a pole (a ring of one azimuth, whose only neighbour is itself),
    // the answer is the point's own pair.
    if (d == 0.0 || n < 2) {
        std::copy(l1, l1 + taps, left);
        std::copy(r1, r1 + taps, right);
        *itd = itd1;
        return;
    }
    HrtfCursor next = nearest;
    const int32_t direction = d > 0.0 ? 1 : -1;
    HrtfCursorStep(&next, direction);
    // The spacing is taken in the direction of the step: on a ring of two azimuths the
    // neighbour 180 degrees away must count as +180 when stepping up and -180 when down.
    double spacing = Wrap180(HrtfCursorAzimuth(next) - a1);
    if (direction > 0 && spacing <= 0.0) spacing += 360.0;
    if (direction < 0 && spacing >= 0.0) spacing -= 360.0;
    const float t = static_cast<float>(d / spacing);
    const float* l2;
    const float* r2;
    HrtfCursorPair(next, &l2, &r2);
    for (int32_t i = 0; i < taps; ++i) {
        left[i] = (1.0f - t) * l1[i] + t * l2[i];
        right[i] = (1.0f - t) * r1[i] + t * r2[i];
    }
    *itd = (1.0f - t) * itd1 + t * HrtfCursorItd(next);
}

}  // namespace

HrtfCursor HrtfCursorFind(const HrtfSet* set, float elevation, float azimuth) {
    // Ring: scanning up from the lowest ring to the second highest, the first ring at the
    // elevation, or the first above it unless the ring below is strictly closer; when the scan
    // ends (the elevation lies above the second highest ring) the top ring. Between the two
    // highest rings this is the top ring even when the one below is closer; the lookup
    // interpolates between both rings either way, so its answer does not depend on it.
    const double el = std::isfinite(elevation) ? elevation : 0.0;
    const int32_t top = set->rings - 1;
    int32_t ring = top;
    for (int32_t e = 0; e < top; ++e) {
        const double here = set->ring_elevations[e];
        if (here < el) continue;
        ring = e;
        if (here != el && e > 0 && el - set->ring_elevations[e - 1] < here - el) ring = e - 1;
        break;
    }
    return HrtfCursorOnRing(set, ring, azimuth);
}

HrtfCursor HrtfCursorOnRing(const HrtfSet* set, int32_t ring, float azimuth) {
    // A ring outside the grid is held to its lowest or highest ring, as HrtfCursorFind holds an
    // elevation outside it: a caller's stray index must never read outside the ring tables.
    ring = std::clamp<int32_t>(ring, 0, set->rings - 1);
    const int32_t n = set->azimuth_counts[ring];
    const double a = ReduceAzimuth(azimuth);
    int32_t k = RoundHalfAway(a * n / 360.0);
    if (k >= n) k = 0;
    return CursorAt(set, ring, k);
}

void HrtfCursorStep(HrtfCursor* cursor, int32_t direction) {
    const int32_t n = cursor->set->azimuth_counts[cursor->ring];
    int32_t f = cursor->mirrored ? n - cursor->index : cursor->index;
    f += direction;
    if (f >= n) f = 0;
    if (f < 0) f = n - 1;
    *cursor = CursorAt(cursor->set, cursor->ring, f);
}

float HrtfCursorAzimuth(const HrtfCursor& cursor) {
    const int32_t n = cursor.set->azimuth_counts[cursor.ring];
    float a = static_cast<float>(cursor.index * 360.0 / n);
    if (a >= 180.0f) a -= 360.0f;
    return cursor.mirrored ? -a : a;
}

void HrtfCursorPair(const HrtfCursor& cursor, const float** left, const float** right) {
    const HrtfSet* set = cursor.set;
    const float* record =
        set->coefficients + static_cast<size_t>(cursor.position) * set->values_per_position;
    const float* first = record;
    const float* second = record + set->values_per_position / 2;
    *left = cursor.mirrored ? second : first;
    *right = cursor.mirrored ? first : second;
}

float HrtfCursorItd(const HrtfCursor& cursor) {
    if (!cursor.set->itd) return 0.0f;
    const float itd = cursor.set->itd[cursor.position];
    return cursor.mirrored ? -itd : itd;
}

// ---- interpolated lookup
// --------------------------------------------------------------------------------

void HrtfLookup(const HrtfSet* set, float elevation, float azimuth, int32_t taps, float* left,
                float* right, float* itd) {
    taps = std::clamp(std::min(taps, set->stored_taps), 0, kHrirMaxTaps);
    // A direction that is not a number is taken as straight ahead.
    const double el = std::isfinite(elevation) ? elevation : 0.0;
    double az = std::isfinite(azimuth) ? std::fmod(static_cast<double>(azimuth), 360.0) : 0.0;
    if (az < 0.0) az += 360.0;

    const HrtfCursor c1 = HrtfCursorFind(set, static_cast<float>(el), static_cast<float>(az));
    RingPair(c1, az, taps, left, right, itd);

    // Between rings: the ring next to the first one on the elevation's side. Outside the grid
    // there is none and the outermost ring is the answer.
    const int32_t e1 = c1.ring;
    const double elevation1 = set->ring_elevations[e1];
    if (el == elevation1) return;
    int32_t e2 = e1;
    if (el > elevation1 && e1 < set->rings - 1) e2 = e1 + 1;
    if (el < elevation1 && e1 > 0) e2 = e1 - 1;
    const double elevation2 = set->ring_elevations[e2];
    if (elevation2 == elevation1) return;

    float left2[kHrirMaxTaps], right2[kHrirMaxTaps], itd2;
    RingPair(HrtfCursorOnRing(set, e2, static_cast<float>(az)), az, taps, left2, right2, &itd2);
    const float te = static_cast<float>((el - elevation1) / (elevation2 - elevation1));
    for (int32_t i = 0; i < taps; ++i) {
        left[i] = (1.0f - te) * left[i] + te * left2[i];
        right[i] = (1.0f - te) * right[i] + te * right2[i];
    }
    *itd = (1.0f - te) * *itd + te * itd2;
}

}  // namespace tuvo
