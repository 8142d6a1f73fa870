// simd_avx.cpp - the wider (AVX) forms of the vector kernels, compiled with -mavx and called
// only on processors that have it. Nothing here may be shared with the rest of the program:
// every helper is local to this file.
#include "effects/simd.h"

#if TUVO_WIDE_SIMD
#include <immintrin.h>

#include "effects/simd_kernels.h"

namespace tuvo::simd {

namespace {

struct Avx {
    using T = __m256;
    static constexpr int32_t kWidth = 8;
    static T Splat(float v) { return _mm256_set1_ps(v); }
    static T Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T Add(T a, T b) { return _mm256_add_ps(a, b); }
    static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
};

}  // namespace

void FirBlockWide(const float* c, int32_t n, const float* x, float* y, int32_t m) {
    FirBlockVector<Avx>(c, n, x, y, m);
}

}  // namespace tuvo::simd
#endif
