// binaural_filter.h - the working object of the binaural effect: a mono signal rendered at one
// direction as two ear signals, by a pair of head-related impulse responses (HRIRs) and the
// interaural delay, with smooth changes of direction.
//
//   input -> left delay (max(ITD, 0), Lagrange, glides)   -> left HRIR FIR  -> left ear
//         -> right delay (max(-ITD, 0), Lagrange, glides) -> right HRIR FIR -> right ear
//
// The interaural delay goes to the far ear only: the ear nearer the source hears it at once and
// the far ear |ITD| later (a positive ITD delays the left ear). Both ears run through the same
// kind of interpolating delay, so a source and its mirror image across the median plane get
// mirror-image ears: the left ear of one is, sample for sample, the right ear of the other.
// That keeps a centred source centred when two mirrored virtual speakers play the same signal:
// each ear sums one near and one far response at the same two delays. The delays never
// exceed the capacity of 0.8 ms, beyond any head's ITD. On a change of direction the
// coefficients cross-fade and both delays glide over the fade length.
#pragma once

#include <cstdint>

#include "effects/delay_line.h"
#include "effects/hrtf.h"
#include "effects/hrtf_grid.h"

namespace tuvo {

// Frames a filter renders per pass over its linear history.
inline constexpr int32_t kHrirChunk = 256;

// A direct-form FIR filter whose coefficients can fade linearly to a new set.
//
// The history is linear: the last N inputs, oldest first, followed by room for one chunk of new
// input, so that every output of a chunk reads its N + 1 inputs as one contiguous run and
// several outputs are summed side by side. Each output still sums its products in the order
// c0 x[n], c1 x[n-1], .. cN x[n-N], so the samples are those of the one-tap-at-a-time form.
struct HrirFilter {
    int32_t fade_length;     // L, samples over which new coefficients fade in; 0 = at once
    float fade_step;         // 1 / L (when L > 0)
    int32_t fade_remaining;  // samples of the running fade still to go
    float* history;          // N past inputs (oldest first), then kHrirChunk slots; zero at first
    float* coefficients;     // c0 .. cN in use
    float* increments;       // per-sample change of each coefficient during a fade
    int32_t order;           // N = taps - 1
    float* targets;          // the coefficients a running fade ends on (set exactly at its end)
};

HrirFilter* HrirFilterCreate(int32_t taps, const float* coefficients);
void HrirFilterFree(HrirFilter* filter);  // null is ignored
// Sets the fade length (samples); 0 makes new coefficients apply at once.
void HrirFilterSetFadeLength(HrirFilter* filter, int32_t samples);
// Starts a fade from the coefficients in use (mid-fade too) to `coefficients`.
void HrirFilterFadeTo(HrirFilter* filter, const float* coefficients);
// Replaces the coefficients at once and stops a running fade.
void HrirFilterSetNow(HrirFilter* filter, const float* coefficients);
// y[n] = c0 x[n] + ... + cN x[n - N] for `frames` samples; input may equal output.
void HrirFilterProcess(HrirFilter* filter, const float* input, float* output, int32_t frames);
// [audio thread & active] Clears the history; a running fade ends on its target coefficients;
// keeps the fade length; allocation-free.
void HrirFilterReset(HrirFilter* filter);

struct BinauralFilter {
    HrtfSet* set;            // the set in use (owned by the set cache)
    DelayLine* left_delay;   // max(ITD, 0), interpolating, capacity = base delay
    DelayLine* right_delay;  // max(-ITD, 0), interpolating, capacity = base delay
    HrirFilter* left_filter;
    HrirFilter* right_filter;
    int32_t taps;        // per ear: min(requested, the set's stored taps)
    int32_t base_delay;  // trunc(0.0008 x rate) samples: the most either ear is delayed
    float elevation;     // direction of the pair in use
    float azimuth;
    float* scratch_left;   // room for one looked-up pair (taps values each), so that a
    float* scratch_right;  // change of direction while processing allocates nothing
    float* window;         // taps gains applied to every looked-up pair (see below)
};

// A filter shorter than the set's records does not cut them off: its last quarter of taps fades
// the records out with a half cosine, as the stored records themselves fade out. An abrupt cut
// would ripple the response, and differently at each rate (the same length in time holds four
// times as many taps at 44100 Hz as at 11025 Hz), so that one quality would play at a different
// level at each rate. A filter as long as the records uses them as they are.
void BinauralWindow(int32_t taps, int32_t stored_taps, float* window);

// Builds a filter for `set` with `requested_taps` taps per ear (limited to the set's stored
// taps and to 2 .. kHrirMaxTaps) and the ear delays' interpolation `kind`, placed straight
// ahead. Null when the set's format is not one the filter reads or memory is short.
BinauralFilter* BinauralFilterCreate(HrtfSet* set, int32_t requested_taps, uint32_t kind);
void BinauralFilterFree(BinauralFilter* filter);  // null is ignored

// Moves to (elevation, azimuth) at once: new pair and delay without a fade.
void BinauralFilterSetPositionNow(BinauralFilter* filter, float elevation, float azimuth);
// Moves to (elevation, azimuth) with the cross-fade, when the direction differs from the one in
// use (exact comparison); otherwise nothing.
void BinauralFilterSetPosition(BinauralFilter* filter, float elevation, float azimuth);
// Cross-fade length in samples for both filters and both delays' glides.
void BinauralFilterSetFadeLength(BinauralFilter* filter, int32_t samples);
// [audio thread & active] Clears both delays and both HRIR filters (glides and fades end on
// their targets); keeps the direction, the taps and the fade length; allocation-free.
void BinauralFilterReset(BinauralFilter* filter);
// One block: mono `input` to `left` and `right` (both distinct from input). Allocates nothing.
void BinauralFilterProcess(BinauralFilter* filter, const float* input, float* left, float* right,
                           int32_t frames);

}  // namespace tuvo
