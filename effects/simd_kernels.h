// simd_kernels.h - kernel templates shared by the baseline and the wider vector paths
// (effects/simd.h). Each translation unit that includes this file gets its own copy (unnamed
// namespace): a copy compiled for the wider instruction set must never stand in for another.
#pragma once

#include <cstdint>

namespace tuvo::simd {
namespace {

// One FIR output at x[0]: c0 x[0] + c1 x[-1] + .. + cN x[-N], summed in that order.
inline float FirOutput(const float* c, int32_t n, const float* x) {
    float y = c[0] * x[0];
    for (int32_t k = 1; k <= n; ++k) y += c[k] * x[-k];
    return y;
}

// FirBlock over the vector type V (kWidth floats; Splat, Load, Store, Add, Mul): four vectors
// of neighbouring outputs at a time, each tap's product added to all of them.
template <typename V>
void FirBlockVector(const float* c, int32_t n, const float* x, float* y, int32_t m) {
    using T = typename V::T;
    constexpr int32_t w = V::kWidth;
    int32_t i = 0;
    for (; i + 4 * w <= m; i += 4 * w) {
        const float* p = x + i;
        const T c0 = V::Splat(c[0]);
        T a0 = V::Mul(c0, V::Load(p));
        T a1 = V::Mul(c0, V::Load(p + w));
        T a2 = V::Mul(c0, V::Load(p + 2 * w));
        T a3 = V::Mul(c0, V::Load(p + 3 * w));
        for (int32_t k = 1; k <= n; ++k) {
            const T ck = V::Splat(c[k]);
            const float* q = p - k;
            a0 = V::Add(a0, V::Mul(ck, V::Load(q)));
            a1 = V::Add(a1, V::Mul(ck, V::Load(q + w)));
            a2 = V::Add(a2, V::Mul(ck, V::Load(q + 2 * w)));
            a3 = V::Add(a3, V::Mul(ck, V::Load(q + 3 * w)));
        }
        V::Store(y + i, a0);
        V::Store(y + i + w, a1);
        V::Store(y + i + 2 * w, a2);
        V::Store(y + i + 3 * w, a3);
    }
    for (; i + w <= m; i += w) {
        T a = V::Mul(V::Splat(c[0]), V::Load(x + i));
        for (int32_t k = 1; k <= n; ++k) a = V::Add(a, V::Mul(V::Splat(c[k]), V::Load(x + i - k)));
        V::Store(y + i, a);
    }
    for (; i < m; ++i) y[i] = FirOutput(c, n, x + i);
}

}  // namespace
}  // namespace tuvo::simd
