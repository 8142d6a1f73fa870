// hrtf.h - HRTF data sets: head-related impulse responses measured on a grid of directions,
// as the binaural effect reads them, and their loader. The pack's sets by rate are in
// effects/hrtf_cache.h, walking a set's grid in effects/hrtf_grid.h.
//
// A set is two resources of the pack: an info text (grid, azimuth counts, interaural delays)
// and a block of big-endian single-precision ear records. The grid is a stack of elevation
// rings; ring e holds n[e] azimuths spaced 360 / n[e] degrees apart, azimuth growing toward the
// listener's right. A symmetric set stores only the azimuths 0 .. 180 of each ring; the other
// half is the mirror image (ears exchanged, interaural delay negated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// Builds the set for `rate` from an info text and a big-endian coefficient block the caller
// holds (from a resource, a file or a test): the bytes are only read; the set keeps its own
// copy of the block (aligned for floats) and owns it. Refuses a set made for another rate
// ("Set '%s' is for %ld Hz, not %ld Hz"). Null on failure, with *error (when given) saying why.
HrtfSet* HrtfSetLoad(const char* name, std::span<const char> info, std::span<const char> block,
                     int32_t rate, HrtfError* error);

// ---- sets kept as files ---------------------------------------------------------------------
//
// A set can also live in a folder of its own, one pair of files per rate: the info text
// "hrtf<rate>.txt" and the big-endian block "hrtf<rate>.bin", exactly as the pack stores its
// resources. The listener's own sets are kept so.

// The name of a set's info text (info true) or block file at `rate`: "hrtf44100.txt".
std::string HrtfSetFileName(int32_t rate, bool info);

// [setup] Loads the set for `rate` from the files in `folder` (reads them whole, at most a few
// tens of megabytes). Null on failure, with *error (when given) naming the file and the problem.
HrtfSet* HrtfSetFromFolder(const char* folder, int32_t rate, HrtfError* error);

// Frees a set made by HrtfSetParse or HrtfSetLoad (its block too when the set owns it); null is
// ignored.
void HrtfSetFree(HrtfSet* set);

// The pack's last-error text: the problem of the last loader failure recorded there ("" when
// there was none). Nothing in the product displays it; it is for a debugger and the tests.
const char* HrtfLastError();
// Records the problem of `error` as the pack's last-error text.
void HrtfRecordError(const HrtfError& error);

}  // namespace tuvo
