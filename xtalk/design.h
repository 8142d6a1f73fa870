// design.h - a crosstalk canceller designed from an HRTF set for the listener's own loudspeaker
// angle: a regularised inverse of the 2 x 2 loudspeaker-to-ear transfer matrix, as four FIR
// filters.
//
// Loudspeakers at -angle (left) and +angle (right) reach the ears through the matrix
//
//   [ear_L]   [H_LL  H_RL] [s_L]        H_XY: loudspeaker X to ear Y
//   [ear_R] = [H_LR  H_RR] [s_R]
//
// The canceller C feeds the loudspeakers s = C b from the binaural signal b. Its target is that
// each ear hears what plain stereo gives it from its own loudspeaker, without the crosstalk:
// H C = diag(H_LL, H_RR), so C = H^-1 diag(H_LL, H_RR). Only the ratios of crosstalk to direct
// path enter C, so the ear's own path (its pinna, the set's equalisation) is left alone and the
// tone stays that of plain stereo.
//
// Per frequency:
// - the treble is handed over to plain stereo above a frequency that falls with the angle
//   (wide loudspeakers cannot cancel high up: the response would need a gain peak of up to
//   40 dB); at 20 degrees and narrower the canceller works through 8 kHz;
// - the filter gain is held to kGainCapDb: where the inverse would need more (the bass, where
//   both loudspeakers reach both ears almost alike), the filters blend toward plain stereo,
//   never toward silence.
// The result, delayed by a modelling delay so that its non-causal part fits, is transformed to
// the time domain, windowed and cut to length.
#pragma once

#include <string>
#include <vector>

#include "effects/hrtf.h"

namespace xtalk {

inline constexpr int kLowestAngle = 5;    // degrees to each side of straight ahead
inline constexpr int kHighestAngle = 60;  // degrees
inline constexpr double kGainCapDb = 15.0;

// Two forms: the standard one, and one whose delay is short enough to play along with a picture
// or an instrument.
enum class Form { kStandard, kLowLatency };

// Lengths of a form at a rate, all in samples. At 44100 and 48000 Hz the standard form is 2048
// taps with a 512-sample modelling delay, processed in partitions of 256 frames; the low-latency
// form 1024 taps with a 64-sample delay, in partitions of 64 with the first partition applied
// directly (no buffering delay). Other rates scale them to span the same time.
struct Layout {
    int taps;
    int delay;         // modelling delay
    int partition;     // frames per partition of the convolution
    bool direct_head;  // the first partition convolved sample by sample
    int latency() const { return delay + (direct_head ? 0 : partition); }
};
Layout LayoutFor(int rate, Form form);

// A designed canceller: four filters of `taps` taps, in the order the export writes them.
struct Filters {
    int rate = 0;
    int angle = 0;
    Form form = Form::kStandard;
    Layout layout{};
    bool symmetric = false;  // ll == rr and lr == rl (a left/right symmetric set)
    std::vector<float> ll;   // left loudspeaker from the left binaural signal
    std::vector<float> lr;   // left loudspeaker from the right binaural signal
    std::vector<float> rl;   // right loudspeaker from the left binaural signal
    std::vector<float> rr;   // right loudspeaker from the right binaural signal
};

// Designs the canceller for loudspeakers at -angle and +angle (whole degrees, kLowestAngle ..
// kHighestAngle) at `rate` from a set made for that rate or a higher one (whose finer
// description of the same head serves a lower rate better: the player's 11025 and 22050 Hz
// cancellers are designed from the 44100 Hz set). Allocates and takes some milliseconds: never on
// an audio thread. False with a sentence for people in *problem when it cannot: an angle out of
// range, a set for a lower rate, a set without directions level with the ears.
bool Design(const tuvo::HrtfSet& set, int rate, int angle, Form form, Filters* filters,
            std::string* problem);

// The largest gain of any of the four filters at any frequency, in dB.
double LargestGainDb(const Filters& filters);

}  // namespace xtalk
