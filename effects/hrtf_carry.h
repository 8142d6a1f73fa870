// hrtf_carry.h - HRTF records of one rate carried to a higher rate, so that a filter there sounds
// as it does at the first rate.
//
// Made at its own rate, a minimum-phase record has the measured magnitude but not quite the
// phase the same record has at another rate: the minimum phase follows the log magnitude over
// the whole band up to half the rate, and above the measurements there is nothing to follow. A
// difference of a few microseconds around 10 kHz is enough to change the treble by decibels
// where the treble that bypasses the binaural filters rejoins them. A carried record is the
// causal filter of the given length whose response, magnitude and phase, is the reference
// record's from 0 to 20 kHz (from 44100 Hz; the same share of a lower rate's band) in the
// least-squares sense (every frequency alike), passing little
// above the reference rate's Nyquist frequency. The fit is linear in the record, so one matrix
// carries every record of a set.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/hrtf.h"

namespace tuvo {

// Row-major `to_taps` x `from_taps` matrix M: carried = M reference.
std::vector<double> HrtfCarryMatrix(int32_t from_rate, int32_t from_taps, int32_t to_rate,
                                    int32_t to_taps);

// [setup] The set `reference` as a filter of `reference_taps` taps plays it (its first taps
// times `window`, reference_taps gains: BinauralWindow's fade when the filter is shorter than
// the records), carried to `rate` in records of `taps` taps with the interaural delays scaled to
// the rate. A filter of
// `taps` taps on the result plays at `rate` what one of `reference_taps` taps plays on the
// reference at its own rate. Null when memory is short or the arguments are out of range
// (taps 2 .. kHrirMaxTaps, reference_taps 2 .. the reference's stored taps, rate above the
// reference's). Free it with HrtfSetFree.
HrtfSet* HrtfCarrySet(const HrtfSet& reference, int32_t reference_taps, const float* window,
                      int32_t rate, int32_t taps);

}  // namespace tuvo
