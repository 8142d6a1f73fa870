// hrtf.h - HRTF data sets: head-related impulse responses measured on a grid of directions,
// as the binaural effect reads them, with the loader, the per-rate cache and grid navigation.
//
// A set is two resources of the pack: an info text (grid, azimuth counts, interaural delays)
// and a block of big-endian single-precision ear records. The grid is a stack of elevation
// rings; ring e holds n[e] azimuths spaced 360 / n[e] degrees apart, azimuth growing toward the
// listener's right. A symmetric set stores only the azimuths 0 .. 180 of each ring; the other
// half is the mirror image (ears exchanged, interaural delay negated).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tuvo {

// Format flags of a set (info value 4).
inline constexpr int32_t HRTF_SYMMETRIC = 1;    // one side stored, the other mirrored
inline constexpr int32_t HRTF_HAS_ITD = 2;      // ITD lines follow the grid
inline constexpr int32_t HRTF_UNSUPPORTED = 4;  // a format the binaural filter refuses

// Ownership bit: the set owns (and frees) its coefficient block.
inline constexpr uint32_t HRTF_OWNS_COEFFICIENTS = 1;

// Most rings an elevation line can carry (a line holds at most 255 characters).
inline constexpr int32_t kHrtfMaxRings = 128;

struct HrtfSet {
    char* name;                      // the set's name in messages: "memory" for the pack's sets
    uint32_t ownership;              // HRTF_OWNS_COEFFICIENTS when the block belongs to the set
    int32_t format_flags;            // HRTF_* flags
    int32_t rate;                    // sample rate, Hz
    int32_t rings;                   // R
    int32_t extra_length;            // X, values after the B taps of each ear record
    int32_t stored_taps;             // B, taps per ear record
    int32_t* ring_elevations;        // R elevations in degrees, ascending
    int32_t* azimuth_counts;         // n[e], azimuths of each ring over the full circle
    int32_t positions;               // P, position records in the block
    int32_t values_per_position;     // 2 x (B + X)
    int32_t* stored_azimuth_counts;  // s[e]: n[e], or n[e] / 2 + 1 for a symmetric set
    int32_t* ring_starts;            // position index of each ring's stored azimuth 0
    float* itd;                      // P interaural delays in samples (left ear later when
                                     // positive), or null without ITD lines
    float* coefficients;             // P records of 2 x (B + X) floats, host byte order
};

// A grid point of a set.
struct HrtfCursor {
    const HrtfSet* set;
    int32_t ring;       // e
    int32_t index;      // j, stored azimuth index on the ring
    int32_t position;   // p, position record index
    uint32_t mirrored;  // 1: the point is the mirror image of stored index j
};

// ---- loading -------------------------------------------------------------------------------

// Why a set could not be built, handed to the caller: the set's name, the line of the info text
// the problem was found on (counted from 1, comments included; for a line that is missing, the
// line where it was expected; 0 when the problem is not on a line: memory, the coefficient
// block, a missing resource) and the problem in the pack's words, naming the set
// ("Can't parse elevs(1,:) line of 'memory'\n").
struct HrtfError {
    char set[64];
    int32_t line;
    char problem[256];
};

// The error as one line for people: "memory, line 3: Can't parse elevs(1,:) line of 'memory'"
// (no line part when the line is 0, no line feed at the end).
void HrtfDescribeError(const HrtfError& error, char* text, size_t size);

// The set for a sample rate (44100, 22050 or 11025 Hz), loaded from the pack's resources on
// first use and cached until HrtfReleaseCache; null when there is no set for the rate or it
// cannot be loaded. The reason goes to *error when given, and its problem text to the pack's
// last-error text (HrtfLastError) in every case.
HrtfSet* HrtfSetForRate(int32_t rate, HrtfError* error = nullptr);

// Releases every cached set and the resource copies behind them (the binaural ClassExit).
void HrtfReleaseCache();

// Builds a set named `name` from an info text and a coefficient block. The block is converted
// in place from big-endian to host order and the set refers to it (it must stay alive and be
// aligned for floats); ownership is left clear. On failure the result is null, *error (when
// given) says why, and the block may be partly converted. The parser keeps no state of its
// own: several sets may be parsed at once.
HrtfSet* HrtfSetParse(const char* name, const char* info, size_t info_size, void* block,
                      size_t block_size, HrtfError* error);

// As above, for a caller that keeps no error of its own: the problem text goes to the pack's
// last-error text (HrtfLastError).
HrtfSet* HrtfSetParse(const char* name, const char* info, size_t info_size, void* block,
                      size_t block_size);

// Frees a set made by HrtfSetParse (its block too when the set owns it); null is ignored.
void HrtfSetFree(HrtfSet* set);

// The pack's last-error text: the problem of the last loader failure recorded there ("" when
// there was none). Nothing in the product displays it; it is for a debugger and the tests.
const char* HrtfLastError();

// How many times the loader has read a set's resources from the module (each successful
// resource load counts once per set), for checking that the cache works.
uint32_t HrtfResourceLoadCount();

// ---- grid navigation -----------------------------------------------------------------------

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

}  // namespace tuvo
