// convert_avx.cpp - the stereo 16-bit conversions eight frames at a time with AVX2, for
// processors that have it (engine/convert.cpp chooses at run time). Integer and conversion
// operations only: the samples are those of the four-frame forms exactly.
#include "engine/convert_wide.h"

#if HALVORA_WIDE_CONVERT
#include <immintrin.h>

uint32_t StereoInt16ToPlanarWide(const uint8_t* s, float* left, float* right, uint32_t frames) {
    uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        // Each 32-bit lane is one frame, left sample below, right above: shifting with the sign
        // gives each as a 32-bit integer.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i l = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
        const __m256i r = _mm256_srai_epi32(v, 16);
        _mm256_storeu_ps(left + i, _mm256_cvtepi32_ps(l));
        _mm256_storeu_ps(right + i, _mm256_cvtepi32_ps(r));
    }
    return i;
}

uint32_t StereoPlanarToInt16ClippedWide(const float* left, const float* right, uint8_t* d,
                                        uint32_t frames) {
    const __m256 hi = _mm256_set1_ps(32767.0f);
    const __m256 lo = _mm256_set1_ps(-32767.0f);
    // Not a number gives 0, then the range, then rounding to nearest even.
    auto convert = [&](const float* p) {
        __m256 v = _mm256_loadu_ps(p);
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        v = _mm256_max_ps(_mm256_min_ps(v, hi), lo);
        return _mm256_cvtps_epi32(v);
    };
    uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        // Per 128-bit half: L0..L3 R0..R3, then interleaved L0 R0 .. L3 R3.
        const __m256i lr = _mm256_packs_epi32(convert(left + i), convert(right + i));
        const __m256i out = _mm256_unpacklo_epi16(lr, _mm256_unpackhi_epi64(lr, lr));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), out);
    }
    return i;
}
#endif
