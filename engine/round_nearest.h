// round_nearest.h - float to integer, to nearest with ties to even, on the build's own
// instruction set.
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

}  // namespace zentrova
