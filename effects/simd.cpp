// simd.cpp - the baseline vector kernels and the choice of path.
#include "effects/simd.h"

#include <atomic>

#include "effects/simd_kernels.h"

#if TUVO_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace tuvo::simd {

#if TUVO_WIDE_SIMD
void FirBlockWide(const float* c, int32_t n, const float* x, float* y, int32_t m);  // simd_avx.cpp
#endif

namespace {

#if TUVO_SIMD_SSE2
struct Sse {
    using T = __m128;
    static constexpr int32_t kWidth = 4;
    static T Splat(float v) { return _mm_set1_ps(v); }
    static T Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T Add(T a, T b) { return _mm_add_ps(a, b); }
    static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
};
#endif

// Decided once; a relaxed load per call.
std::atomic<bool> g_allow_wide{true};

bool DetectWide() {
#if TUVO_WIDE_SIMD
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

const bool g_wide_available = DetectWide();

[[maybe_unused]] bool UseWide() {
    return g_wide_available && g_allow_wide.load(std::memory_order_relaxed);
}

}  // namespace

bool WideAvailable() {
    return g_wide_available;
}

void AllowWide(bool allow) {
    g_allow_wide.store(allow, std::memory_order_relaxed);
}

void FirBlock(const float* c, int32_t n, const float* x, float* y, int32_t m) {
#if TUVO_WIDE_SIMD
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

}  // namespace tuvo::simd
