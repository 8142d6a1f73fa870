// binaural.h - "OV Binaural Synth" (interface 32101): places a mono signal at an azimuth and
// elevation around the listener with head-related impulse responses (mono in, two ears out).
#pragma once

#include "engine/effect_interface.h"

namespace tuvo {

inline constexpr uint32_t kBinauralId = 32101;
inline constexpr uint32_t kBinauralParams = 3;

enum BinauralParam : uint32_t {
    kBinauralAzimuth = 0,    // degrees, -180 .. 180, growing toward the listener's right
    kBinauralElevation = 1,  // degrees, -40 .. 90
    kBinauralFirLength = 2,  // taps per ear at 44100 Hz, 8 .. 64, applied at the next Open
};

// The rate at which "FIR Length" counts taps. At another rate the filters keep the same length
// in time: FIR Length x rate / 44100 taps (Medium's 16 taps are 8 at 22050 Hz and 4 at
// 11025 Hz), so that a quality sounds, and plays as loud, the same at every rate.
inline constexpr uint32_t kBinauralTapRate = 44100;

// Taps per ear that a "FIR Length" asks for at `rate`: truncated, scaled to the rate (rounded,
// at least 2) and at most what a filter supports; not a number counts as the default 32.
int32_t BinauralTaps(float fir_length, uint32_t rate);

struct HrtfSet;
struct BinauralFilter;

// Node: the common header, the HRTF set in use, the filter (null while not open), the changed
// flag and the parameters.
struct BinauralNode {
    EffectNode header;
    HrtfSet* set;
    BinauralFilter* filter;
    uint32_t changed;
    float params[kBinauralParams];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BinauralNode) == 68, "binaural node is 68 bytes");
#endif

}  // namespace tuvo
