// surround.h - the surround chain of the player plug-in, on a host's float buffers.
//
// The same effects in the same order as the player's sample path, at the rate the host runs:
//
//   in --(Smooth)--> HP 10 kHz -> treble ; LP 10 kHz in place
//      left  -> binaural(-angle) --+
//      right -> binaural(+angle) --+-> sum -> canceller -> [low shelf] -> + treble -> out
//
// The effects work on the 16-bit integer scale (1.0 is one step of 16-bit PCM), so the host's
// samples (1.0 is full scale) are scaled by 32768 on the way in and back on the way out. Unlike
// the player's path nothing is rounded to 16 bits between the stages, and nothing is clipped:
// the host's float path carries every value.
//
// Everything that a change of quality or loudspeaker set-up needs is built by Prepare, for every
// choice, so that Process (the host's audio thread) never allocates: a change selects another
// prepared object and clears its memory. No lock is taken; the controls are plain values that
// the host writes between blocks.
#pragma once

#include <cstdint>
#include <memory>

namespace halvora_lv2 {

// Listener's settings as the plug-in's control ports carry them.
enum class Quality : int32_t { kLow = 0, kMedium = 1, kHigh = 2 };
enum class Speakers : int32_t { kHeadphones = 0, k10 = 1, k20 = 2, k30 = 3, k40 = 4 };

inline constexpr int32_t kQualityCount = 3;
inline constexpr int32_t kSpeakerCount = 5;

struct Settings {
    bool enabled = true;
    float angle = 90.0f;  // virtual speakers at -angle and +angle degrees, 10 .. 120
    bool smooth = true;   // treble above 10 kHz bypasses the 3D stages
    bool bass_cut = false;
    bool pad = false;
    Quality quality = Quality::kMedium;
    Speakers speakers = Speakers::k20;
};

// FIR taps of a quality at 44100 Hz (the binaural effect scales them with the rate).
int32_t QualityTaps(Quality quality);
// Real loudspeakers' angle of a set-up in degrees; 0 for headphones (no canceller).
int32_t SpeakerDegrees(Speakers speakers);
// A control port's value as a setting: rounded, held to the choices.
Quality QualityFromPort(float value);
Speakers SpeakersFromPort(float value);
float AngleFromPort(float value);

// The rates the plug-in renders at natively.
bool RateSupported(double rate);

// Frames the chain processes per pass; a longer host block is processed in slices.
inline constexpr uint32_t kSliceFrames = 4096;

class Surround {
  public:
    Surround();
    ~Surround();
    Surround(const Surround&) = delete;
    Surround& operator=(const Surround&) = delete;

    // Builds every object at `rate` (allocation allowed). False, with *problem set to a
    // sentence for the host's log, when the rate is not supported or memory or data is missing.
    bool Prepare(uint32_t rate, const char** problem);

    // Clears every memory (the host's activate): the next block starts from silence.
    void Reset();

    // [audio thread] One block: `settings` apply from this block on. Input and output may be the
    // same buffers. Allocates nothing, takes no lock, makes no system call.
    void Process(const Settings& settings, const float* in_left, const float* in_right,
                 float* out_left, float* out_right, uint32_t frames);

    // How many times the chain was prepared again for a new quality or set-up (for tests).
    uint32_t reconfigurations() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvora_lv2
