// loudness.h - the loudness of rendered audio (EBU R128, ITU-R BS.1770, with libebur128) and
// the ReplayGain 2.0 values made from it.
//
// ReplayGain 2.0 brings music to -18 LUFS: the gain is -18 minus the integrated loudness. The
// peak is the sample peak (the largest absolute sample, full scale 1.0), not the true peak.
//
// An album's loudness is the integrated loudness of all its tracks' audio taken as one: the
// gating of BS.1770 over the 400 ms blocks of every track together, not an average of the
// tracks' values. Tracks are measured in separate processes, so each hands over its blocks'
// energies (LoudnessMeter::blocks) and the album's loudness is gated from them all.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halvora {

// The ReplayGain 2.0 reference level.
inline constexpr double kReplayGainReference = -18.0;

// The gain that brings audio of `loudness` LUFS to the reference.
inline double ReplayGainFor(double loudness) {
    return kReplayGainReference - loudness;
}

class LoudnessMeter {
  public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Audio of `channels` channels at `rate` Hz; one channel counts as the same signal on two
    // loudspeakers (libebur128's dual mono), as a mono track is heard. False at a rate or
    // channel count libebur128 does not measure: the meter then measures nothing (no
    // loudness, peak 0).
    bool Open(int channels, int rate);
    // Interleaved frames, full scale 1.0.
    void Add(const float* samples, size_t frames);
    // Interleaved 16-bit frames.
    void Add(const int16_t* samples, size_t frames);
    // After the last frames: the integrated loudness in LUFS, -infinity when no block is above
    // the absolute gate (silence, or less than 400 ms of audio).
    double Loudness();
    double Peak() const;
    // The energies of the gating blocks measured so far (400 ms, every 100 ms), in the units
    // of BS.1770 (loudness = -0.691 + 10 log10(energy)).
    const std::vector<double>& blocks() const { return blocks_; }

  private:
    void Hop(const float* samples);  // exactly hop_ frames
    ebur128_state* state_ = nullptr;
    int channels_ = 0;
    size_t hop_ = 0;              // frames in 100 ms, as libebur128 counts them
    std::vector<float> pending_;  // fewer than hop_ frames
    std::vector<float> convert_;
    uint64_t hops_ = 0;
    std::vector<double> blocks_;
};

// The integrated loudness (LUFS) of audio whose gating blocks have these energies: the blocks
// below -70 LUFS are left out, then those more than 10 LU below the mean of the rest.
// -infinity when none remains.
double GatedLoudness(std::span<const double> energies);

}  // namespace halvora
