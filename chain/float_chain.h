// float_chain.h - the surround chain on a host's float buffers, on the pack's DSP objects
// directly: the LV2 plug-in runs it, and so can any other float host.
//
// The stages and their order are the chain's own (chain/surround_chain.h). The effects work on
// the 16-bit integer scale (1.0 is one step of 16-bit PCM), so the host's samples (1.0 is full
// scale) are scaled by 32768 on the way in and back on the way out.
//
// Everything that a change of quality or loudspeaker set-up needs is built by Prepare, for every
// choice, so that Process (the host's audio thread) never allocates: a change selects another
// prepared object and resets it. No lock is taken but the pack's own around a filter redesign;
// the settings are plain values that the host hands to every block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/channel_layout.h"
#include "chain/over_level.h"
#include "chain/surround_chain.h"

namespace surround {

// How the float chain rounds between its stages. Off (the default), it carries every value as a
// float and clips nothing. On, it does what the player's 16-bit path does, so that a float host
// gives the player's samples exactly:
struct NumericOptions {
    // The band below 10 kHz and the treble are held to 16-bit PCM right after the split (the
    // player's split filters read and write its PCM block).
    bool split_to_16_bits = false;
    // The chain's output is rounded to whole steps of 16-bit PCM (to nearest even) before the
    // treble returns, and what leaves the over-level stage is rounded to 16-bit PCM again (the
    // player's path carries its output in whole steps, adds the treble's, and writes its PCM
    // block from the stage).
    bool output_to_16_bits = false;
    // The shelf starts from the preset library's own design (a flat shelf at 836.83 Hz) and
    // glides to the chain's 200 Hz shelf on the first block it runs (the player's shelf is an
    // instance of the library's preset, opened before the chain sets its controls).
    bool shelf_from_library = false;

    // All three: the player's arithmetic.
    static constexpr NumericOptions Player() { return {true, true, true}; }
};

// The preset library's shelf before the chain sets it: Freq, Height, Gain.
inline constexpr float kLibraryShelf[3] = {836.83f, 0.0f, 0.0f};

// Frames the chain processes per pass; a longer host block is processed in slices.
inline constexpr uint32_t kFloatSliceFrames = 4096;

// Whether the float chain has an HRTF set and canceller filters for a rate.
bool FloatChainRateSupported(double rate);

class FloatChain {
  public:
    FloatChain();
    ~FloatChain();
    FloatChain(const FloatChain&) = delete;
    FloatChain& operator=(const FloatChain&) = delete;

    // [setup] Builds every object at `rate` (allocation allowed), reading the HRTF set of the
    // rate from the files of `hrtf_folder` (a listener's own set, effects/hrtf.h) or, when it is
    // empty, from the module's embedded resources (type "HRTF", names INFO<rate> and
    // COEF<rate>). The binaural stages and the designed canceller both use that set. False, with
    // *problem set to a sentence for the host's log (valid until the next Prepare), when the
    // rate is not supported, the set cannot be read, or memory is missing.
    // `layout` is the input's: stereo (the default), 5.1 or 7.1 (chain/channel_layout.h), whose
    // channels become virtual loudspeakers at their standard places, the LFE low-passed and
    // added to both ears; the output is always the pair of the ears (headphones) or of the
    // real loudspeakers. The numeric options apply to stereo.
    bool Prepare(uint32_t rate, const NumericOptions& options, const char** problem,
                 const std::string& hrtf_folder = {}, const ChannelLayout& layout = StereoLayout());

    // [audio thread & active] Clears every stage's memory, glides included: the next block
    // starts from silence, and the chain gives what a chain just prepared gives with the same
    // settings (the bass cut and pad ramp in again).
    void Reset();

    // [audio thread] One block: `settings` apply from this block on; with `enabled` false the
    // input passes unchanged and the chain keeps its memory. The block's last stage holds the
    // output under full scale (chain/over_level.h): below about -1 dBFS it is left exactly as
    // the chain made it, above it bends smoothly toward full scale (32767/32768) without
    // reaching it. Either output may share its buffer with either input. A block of 0 frames
    // does nothing, not even take up the settings. Allocates nothing, takes no lock but the
    // pack's, makes no system call.
    void Process(const ChainSettings& settings, bool enabled, const float* in_left,
                 const float* in_right, float* out_left, float* out_right, uint32_t frames);

    // [audio thread] One block of the prepared layout's channels (channels[c] for channel c of
    // the layout), rendered to a pair. With `enabled` false a 5.1 or 7.1 input gives its
    // standard stereo downmix (without the LFE), held under full scale by the over-level stage. A
    // stereo layout runs Process. Allocates nothing, takes no lock but the pack's, makes no system
    // call.
    void ProcessChannels(const ChainSettings& settings, bool enabled, const float* const* channels,
                         float* out_left, float* out_right, uint32_t frames);

    // How many times the chain was set up again for a new quality or set-up (for tests).
    uint32_t reconfigurations() const;

    // [after the audio thread's blocks] What the over-level stage (chain/over_level.h), the last
    // of every block, did since Prepare: samples passed, lowered and over full scale, and the
    // largest. With `enabled` false a stereo input passes as it is, outside the stage; a 5.1 or
    // 7.1 input's downmix passes through it.
    const OverLevelCounts& over_level() const;

    // The delay the chain adds with `settings`, in frames: the designed canceller's latency with
    // loudspeakers, otherwise none.
    uint32_t Latency(const ChainSettings& settings) const;

    // The designed canceller, made from the HRTF set for any angle, is designed the first time
    // settings ask for it (some milliseconds) and kept. By default the audio thread designs what
    // it needs itself when no other thread has. A host with a worker thread turns that off and
    // has the worker call PrepareCanceller whenever CancellerReady says no: until the design is
    // there, the chain keeps the canceller it runs (the fixed one at the start).

    // [any thread but the audio thread, or the audio thread when it may design] Designs the
    // canceller that `settings` ask for, if it is a designed one not made yet. False with
    // *problem set when it cannot be designed. Takes a lock that only designing threads share.
    bool PrepareCanceller(const ChainSettings& settings, const char** problem);
    // [any thread] Whether the canceller `settings` ask for is ready (always, but for a designed
    // canceller not made yet). Lock-free.
    bool CancellerReady(const ChainSettings& settings) const;
    // [setup] Whether Process may design on the audio thread (default yes).
    void SetDesignOnAudioThread(bool allowed);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace surround
