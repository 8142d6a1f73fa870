// over_level.h - the chain's last stage: a sample that would pass full scale is brought under
// it along a smooth curve instead of being cut flat.
//
// The virtual loudspeakers and the canceller raise some frequencies, so a track mastered up to
// full scale comes out of the chain above it. Cut flat at full scale (what a 16-bit conversion
// or a sound card does), a run of such samples becomes a flat-topped wave, heard as crackle.
// This stage is a soft knee, memoryless and without latency, on each sample alone:
//
//   |x| <= T:  x, exactly (the identity: whatever stays below the threshold is untouched)
//   |x| >  T:  sign(x) * (C - D^2 / (|x| - T + D)),   D = C - T
//
// T is about -1 dBFS and C is 16-bit full scale (32767 steps). The curve is the rational
// T + D * y / (1 + y) with y = (|x| - T) / D: it meets the identity at T with the same slope
// (1), bends smoothly over and approaches C without reaching it (a sample of full scale comes
// out 0.5 dB below it, one 6 dB over at 0.1 dB below). Its curvature is the only thing that
// changes at the threshold, so there is no corner for harmonics to come from, and as the level
// rises the output keeps rising: the wave is rounded, never flat.
//
// Plain arithmetic only (a subtraction, an addition, a division): the same on every build, with
// no library call (the player's Windows build must not round with the x87 unit, and no libm
// routine is needed).
//
// The scale is the effects' (one step of 16-bit PCM is 1.0): float hosts, whose full scale is
// 1.0, have the output held below 32767/32768.
#pragma once

#include <cstdint>

namespace surround {

// Where the stage starts to act: -1 dBFS, 32768 x 10^(-1/20) = 29204.6, in 16-bit steps.
inline constexpr float kOverLevelThreshold = 29204.0f;
// What the output approaches and never passes: 16-bit full scale.
inline constexpr float kOverLevelCeiling = 32767.0f;

// The player's arithmetic carries the chain's output in whole steps of 16-bit PCM up to the
// stage, held to this range: wide enough for any over the chain can make, narrow enough that
// every step is exact in a float and a step plus the returned treble fits 32 bits.
inline constexpr float kWidestOutput = 16777216.0f;  // 2^24

// The knee with another threshold and ceiling (for measurements that compare them).
inline float OverLevelWith(float x, float threshold, float ceiling) {
    const float magnitude = x < 0.0f ? -x : x;
    if (!(magnitude > threshold)) return x;
    const float room = ceiling - threshold;
    const float out = ceiling - room * room / (magnitude - threshold + room);
    return x < 0.0f ? -out : out;
}

// One sample through the knee, in the effects' scale. Not a number passes as it is; an infinite
// sample gives the ceiling.
inline float OverLevel(float x) {
    return OverLevelWith(x, kOverLevelThreshold, kOverLevelCeiling);
}

// What the stage did to the samples that passed it: kept by the audio thread in plain fields,
// read when no block is running (after a render).
struct OverLevelCounts {
    uint64_t samples = 0;   // samples that passed the stage (each channel's)
    uint64_t softened = 0;  // of those, the ones above the threshold, which it lowered
    uint64_t over = 0;      // of those, the ones above full scale, which would have been cut
    float largest = 0.0f;   // the highest magnitude it lowered (effects' scale), 0 for none

    // A sample the stage lowered: `magnitude` is its level before.
    void Softened(float magnitude) {
        ++softened;
        if (magnitude > kOverLevelCeiling) ++over;
        if (magnitude > largest) largest = magnitude;
    }
    // The smallest gain the stage applied (at the largest sample it met): 1 when it never acted.
    double LowestGain() const {
        if (!(largest > kOverLevelThreshold)) return 1.0;
        return static_cast<double>(OverLevel(largest)) / static_cast<double>(largest);
    }
};

// A buffer through the knee in place, counted.
inline void HoldUnderFullScale(float* x, uint32_t count, OverLevelCounts* counts) {
    for (uint32_t i = 0; i < count; ++i) {
        const float magnitude = x[i] < 0.0f ? -x[i] : x[i];
        if (!(magnitude > kOverLevelThreshold)) continue;
        counts->Softened(magnitude);
        x[i] = OverLevel(x[i]);
    }
    counts->samples += count;
}

}  // namespace surround
