// simd.cpp - the baseline vector kernels and the choice of path.
#include "effects/simd.h"

#include <atomic>
#include <cstdlib>

#include "effects/simd_kernels.h"

#if TUVO_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace tuvo::simd {

#if TUVO_WIDE_SIMD
// simd_avx.cpp
void FirBlockWide(const float* c, int32_t n, const float* x, float* y, int32_t m);
void PairFirBlockWide(const double* pairs, int32_t n, const double* w, float* yl, float* yr,
                      int32_t m);
#endif

namespace {

#if TUVO_SIMD_SSE2
// Baseline float vector for FirBlockVector: four neighbouring outputs per vector, with unaligned
// loads and stores, so x and y need no particular alignment.
struct Sse {
    using T = __m128;
    static constexpr int32_t kWidth = 4;
    static T Splat(float v) { return _mm_set1_ps(v); }
    static T Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T Add(T a, T b) { return _mm_add_ps(a, b); }
    static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
};

// One frame of two doubles: (left, right).
struct SsePairs {
    using T = __m128d;
    // One (left, right) frame per vector, so the eight running sums of PairFirVector cover eight
    // frames per pass.
    static constexpr int32_t kFrames = 1;
    static T Taps(const double* pair) { return _mm_loadu_pd(pair); }
    static T Load(const double* p) { return _mm_loadu_pd(p); }
    static T Mul(T a, T b) { return _mm_mul_pd(a, b); }
    // A separate multiply and add, rounding twice, so the baseline gives the same sums as the
    // scalar s + a * b.
    static T MulAdd(T a, T b, T s) { return _mm_add_pd(s, _mm_mul_pd(a, b)); }
    static void StoreFrames(float* l, float* r, T v) {
        // Both doubles become floats in lanes 0 and 1; lane 0 goes to l, and the shuffle copies
        // lane 1 down to lane 0 for r.
        const __m128 f = _mm_cvtpd_ps(v);
        _mm_store_ss(l, f);
        _mm_store_ss(r, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
    }
};
#endif

// Decided once; a relaxed load per call.
std::atomic<bool> g_allow_wide{true};

bool DetectWide() {
#if TUVO_WIDE_SIMD
    // HALVORA_BASELINE_VECTORS set (to anything) keeps the baseline, whose samples every build
    // on every system computes alike: for comparing them, and for tracking down a difference.
    if (std::getenv("HALVORA_BASELINE_VECTORS") != nullptr) return false;
    __builtin_cpu_init();
    // Both are required because the wide kernels use AVX vectors and fused multiply-add.
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Runs once during static initialisation, so the environment is read only when the program loads.
const bool g_wide_available = DetectWide();

bool UseWide() {
    // AllowWide can turn the wide path off, but it cannot turn it on where detection failed.
    return g_wide_available && g_allow_wide.load(std::memory_order_relaxed);
}

}  // namespace

bool WideInUse() {
    return UseWide();
}

bool WideAvailable() {
    return g_wide_available;
}

void AllowWide(bool allow) {
    g_allow_wide.store(allow, std::memory_order_relaxed);
}

void FirBlock(const float* c, int32_t n, const float* x, float* y, int32_t m) {
#if TUVO_WIDE_SIMD
    // Checked on every call, so a change made by AllowWide applies from the next block.
    if (UseWide()) {
        FirBlockWide(c, n, x, y, m);
        return;
    }
#endif
#if TUVO_SIMD_SSE2
    FirBlockVector<Sse>(c, n, x, y, m);
#else
    for (int32_t i = 0; i < m; ++i) y[i] = FirOutput(c, n, x + i);
#endif
}

void PairFirBlock(const double* pairs, int32_t n, const double* w, float* yl, float* yr,
                  int32_t m) {
#if TUVO_WIDE_SIMD
    if (UseWide()) {
        PairFirBlockWide(pairs, n, w, yl, yr, m);
        return;
    }
#endif
#if TUVO_SIMD_SSE2
    PairFirVector<SsePairs>(pairs, n, w, yl, yr, m);
#else
    // Each frame is a (left, right) pair, so w advances two doubles per frame.
    for (int32_t i = 0; i < m; ++i) PairFirOutput(pairs, n, w + 2 * i, yl + i, yr + i);
#endif
}

}  // namespace tuvo::simd
