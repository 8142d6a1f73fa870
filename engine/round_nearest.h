// round_nearest.h - float to integer, to nearest with ties to even, on the build's own
// instruction set, and the 16-bit output conversion built on it.
//
// The 16-bit output conversion rounds every sample this way. On x86 one SSE conversion does it
// under the default rounding mode; std::nearbyint would be a library call there, and in
// MinGW's runtime an x87 routine that costs as much as the whole rest of the output stage.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentrova {

// v must lie within the 32-bit integer range (callers clip first).
inline int32_t RoundNearestEven(float v) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int32_t>(std::nearbyint(v));
#endif
}

// 16-bit output with clipping: held to -32767 .. 32767 (symmetric, so that a clipped wave keeps
// its shape when inverted), a value that is not a number as 0, the rest rounded to nearest.
inline int16_t ClippedInt16(float v) {
    if (v > 32767.0f) return 32767;
    if (v < -32767.0f) return -32767;
    if (v != v) return 0;
    return static_cast<int16_t>(RoundNearestEven(v));
}

}  // namespace zentrova
