// simd_avx.cpp - the wider (AVX) forms of the vector kernels, compiled with -mavx -mfma and
// called only on processors that have both. The FIR keeps separate products and sums (the same
// samples as the baseline); the equalisers' output sums fuse them. Nothing here may be shared with
// the rest of the program: every helper is local to this file.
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

// Two frames of two doubles: (left, right, left, right).
struct AvxPairs {
    using T = __m256d;
    static constexpr int32_t kFrames = 2;
    static T Taps(const double* pair) {
        return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(pair));
    }
    static T Load(const double* p) { return _mm256_loadu_pd(p); }
    static T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
    static T MulAdd(T a, T b, T s) { return _mm256_fmadd_pd(a, b, s); }
    static void StoreFrames(float* l, float* r, T v) {
        const __m128 f = _mm256_cvtpd_ps(v);                              // l0 r0 l1 r1
        const __m128 lr = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 2, 0));  // l0 l1 r0 r1
        _mm_storel_pi(reinterpret_cast<__m64*>(l), lr);
        _mm_storeh_pi(reinterpret_cast<__m64*>(r), lr);
    }
};

}  // namespace

void FirBlockWide(const float* c, int32_t n, const float* x, float* y, int32_t m) {
    FirBlockVector<Avx>(c, n, x, y, m);
}

void PairFirBlockWide(const double* pairs, int32_t n, const double* w, float* yl, float* yr,
                      int32_t m) {
    PairFirVector<AvxPairs>(pairs, n, w, yl, yr, m);
}

}  // namespace tuvo::simd
#endif
