// surround_chain.h - the surround chain, written once: its stages and their order, when each
// runs, the values it gives them and how the listener's settings map onto those values.
//
//   block --(smooth)--> HP 10 kHz -> treble ; LP 10 kHz in place
//         left  -> binaural(-angle) --+
//         right -> binaural(+angle) --+-> sum -> canceller -> [low shelf] -> + treble
//                                                              -> over-level knee -> out
//
// Two hosts run it. The player's plug-in runs each stage as an engine request on 16-bit PCM
// (core/sample_path.cpp); float hosts (the LV2 plug-in, tools, tests) run the pack's DSP objects
// directly on float buffers (chain/float_chain.h). Both give RunChainSlice a set of stages with
// the member functions it calls; neither decides the order or the conditions itself.
#pragma once

#include <cstdint>

namespace surround {

// ---- values the chain gives its stages ---------------------------------------------------------

inline constexpr float kSplitFrequency = 10000.0f;  // treble above this bypasses the 3D stages
inline constexpr float kShelfFrequency = 200.0f;    // corner of the bass cut
inline constexpr float kCutDb = -6.0f;              // bass cut (shelf height) and pad (shelf gain)
inline constexpr double kDirectionGlideSeconds = 0.001;  // a new angle glides in over 1 ms

// Binaural filter length of each quality, in taps at 44100 Hz (the filters scale it with the
// rate, so that a quality spans the same time at every rate).
inline constexpr float kLowQualityTaps = 8.0f;
inline constexpr float kMediumQualityTaps = 16.0f;
inline constexpr float kHighQualityTaps = 32.0f;

// The loudspeaker set-ups: the real loudspeakers' angle to each side of straight ahead, in
// degrees; 0 is headphones (no canceller).
inline constexpr float kHeadphones = 0.0f;
inline constexpr float kLoudspeakerAngles[] = {10.0f, 20.0f, 30.0f, 40.0f};

// ---- the listener's settings
// ---------------------------------------------------------------------

struct ChainSettings {
    bool smooth = true;                  // keep the treble above 10 kHz out of the 3D stages
    bool bass_cut = false;               // lower the bass below 200 Hz by 6 dB
    bool pad = false;                    // lower everything by 6 dB
    float angle = 90.0f;                 // virtual speakers at -angle and +angle degrees
    float quality = kMediumQualityTaps;  // binaural taps at 44100 Hz: 8, 16 or 32
    float loudspeakers = 20.0f;          // real loudspeakers' angle; kHeadphones for none
    // The canceller: the fixed recursive one (set-ups of kLoudspeakerAngles), or the one designed
    // from the HRTF set for any whole angle from 5 to 60 degrees (xtalk/design.h), in its
    // standard or its low-latency form.
    bool designed_canceller = false;
    bool low_latency = false;
};

// The canceller's equalisation for a quality: none at Low (its 8 taps leave the tone
// brighter), diffuse-field above it.
float EqualizationFor(float quality);
// The shelf's height for the bass cut, its broadband gain for the pad.
float ShelfHeightFor(bool bass_cut);
float ShelfGainFor(bool pad);

// ---- which stages a block runs
// -------------------------------------------------------------------

struct ChainPlan {
    bool smooth = false;  // split the treble off before the 3D stages and return it at the end
    bool cancel = false;  // real loudspeakers: the canceller runs
    bool shelf = false;   // bass cut or pad: the shelf ends the chain
};

ChainPlan PlanFor(const ChainSettings& settings);

// One slice through the stages in their order. `Stages` provides:
//   SplitTreble(frames)         treble to a side buffer, the band below stays in place
//   RenderSpeakers(frames)      both virtual speakers rendered and summed at the ears
//   CancelCrosstalk(frames)     the canceller on the ears' pair
//   Shelve(frames)              the low shelf on the pair
//   Output(frames)              the pair is the chain's output (the player's arithmetic rounds
//                               it to whole steps of 16-bit PCM here)
//   ReturnTreble(frames)        the treble added back to the output
//   HoldUnderFullScale(frames)  the over-level stage (chain/over_level.h): what would pass full
//                               scale is brought under it along a soft knee, the rest is left
//                               exactly as it is; the player's PCM is written here
template <typename Stages>
void RunChainSlice(Stages& stages, const ChainPlan& plan, uint32_t frames) {
    if (plan.smooth) stages.SplitTreble(frames);
    stages.RenderSpeakers(frames);
    if (plan.cancel) stages.CancelCrosstalk(frames);
    if (plan.shelf) stages.Shelve(frames);
    stages.Output(frames);
    if (plan.smooth) stages.ReturnTreble(frames);
    stages.HoldUnderFullScale(frames);
}

}  // namespace surround
