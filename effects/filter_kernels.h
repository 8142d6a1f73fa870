// filter_kernels.h - the steady part of a block of the one- and two-pole filters (coefficients
// fixed): N = 3 for the first-order family (c0, c1 numerator, c2 feedback), N = 5 for the
// second-order one (c0 .. c2 numerator, c3, c4 feedback), with the states s[0] = w[t-1] and
// s[1] = w[t-2]:
//
//   w[t] = x[t] - c4 w[t-2] - c3 w[t-1]        y[t] = c0 w[t] + c1 w[t-1] + c2 w[t-2]
//
// (first order: w[t] = x[t] - c2 w[t-1], y[t] = c0 w[t] + c1 w[t-1]). The newest state enters
// last, so that each sample waits on the previous one for one product and one subtraction.
// Included by filters.cpp (the baseline, the same operations as its one-sample kernels) and by
// filters_avx.cpp, compiled for fused multiply-add: there each product and the sum it enters
// are rounded once, which shortens the wait to one fused operation. Each file gets its own copy
// (unnamed namespace).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__FMA__)
#include <immintrin.h>
#endif

namespace tuvo {

#if TUVO_WIDE_SIMD
// filters_avx.cpp: the steady part with fused multiply-add, for processors that have it.
template <int N>
void SteadyPairWide(const float* c, float* const state[2], const float* const in[2],
                    float* const out[2], uint32_t from, uint32_t frames);
template <int N>
void SteadyOneWide(const float* c, float* s, const float* x, float* y, uint32_t from,
                   uint32_t frames);
#endif

namespace {

#if defined(__SSE2__)
// Frames from..frames of a stereo block with both channels side by side (lane 0 and lane 1).
template <int N>
void SteadyPair(const float* c, float* const state[2], const float* const in[2],
                float* const out[2], uint32_t from, uint32_t frames) {
    __m128 k[N];
    for (int j = 0; j < N; ++j) k[j] = _mm_set1_ps(c[j]);
    __m128 s0 = _mm_setr_ps(state[0][0], state[1][0], 0.0f, 0.0f);
    __m128 s1 = N == 5 ? _mm_setr_ps(state[0][1], state[1][1], 0.0f, 0.0f) : _mm_setzero_ps();
    const float* xl = in[0];
    const float* xr = in[1];
    float* yl = out[0];
    float* yr = out[1];
    for (uint32_t n = from; n < frames; ++n) {
        const __m128 x = _mm_setr_ps(xl[n], xr[n], 0.0f, 0.0f);
        __m128 y;
        if constexpr (N == 5) {
#if defined(__FMA__)
            const __m128 w = _mm_fnmadd_ps(k[3], s0, _mm_fnmadd_ps(k[4], s1, x));
            y = _mm_fmadd_ps(k[2], s1, _mm_fmadd_ps(k[1], s0, _mm_mul_ps(k[0], w)));
#else
            const __m128 w = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k[4], s1)), _mm_mul_ps(k[3], s0));
            y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k[0], w), _mm_mul_ps(k[1], s0)),
                           _mm_mul_ps(k[2], s1));
#endif
            s1 = s0;
            s0 = w;
        } else {
#if defined(__FMA__)
            const __m128 w = _mm_fnmadd_ps(k[2], s0, x);
            y = _mm_fmadd_ps(k[1], s0, _mm_mul_ps(k[0], w));
#else
            const __m128 w = _mm_sub_ps(x, _mm_mul_ps(k[2], s0));
            y = _mm_add_ps(_mm_mul_ps(k[0], w), _mm_mul_ps(k[1], s0));
#endif
            s0 = w;
        }
        yl[n] = _mm_cvtss_f32(y);
        yr[n] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    state[0][0] = _mm_cvtss_f32(s0);
    state[1][0] = _mm_cvtss_f32(_mm_shuffle_ps(s0, s0, _MM_SHUFFLE(1, 1, 1, 1)));
    if constexpr (N == 5) {
        state[0][1] = _mm_cvtss_f32(s1);
        state[1][1] = _mm_cvtss_f32(_mm_shuffle_ps(s1, s1, _MM_SHUFFLE(1, 1, 1, 1)));
    }
}
#endif

#if defined(__FMA__)
// Frames from..frames of one channel, with the operations of one lane of SteadyPair.
template <int N>
void SteadyOne(const float* c, float* s, const float* x, float* y, uint32_t from, uint32_t frames) {
    for (uint32_t n = from; n < frames; ++n) {
        if constexpr (N == 5) {
            const float w = std::fma(-c[3], s[0], std::fma(-c[4], s[1], x[n]));
            y[n] = std::fma(c[2], s[1], std::fma(c[1], s[0], c[0] * w));
            s[1] = s[0];
            s[0] = w;
        } else {
            const float w = std::fma(-c[2], s[0], x[n]);
            y[n] = std::fma(c[1], s[0], c[0] * w);
            s[0] = w;
        }
    }
}
#endif

}  // namespace
}  // namespace tuvo
