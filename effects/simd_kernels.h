// simd_kernels.h - kernel templates shared by the baseline and the wider vector paths
// (effects/simd.h). Each translation unit that includes this file gets its own copy (unnamed
// namespace): a copy compiled for the wider instruction set must never stand in for another.
#pragma once

#include <cmath>
#include <cstdint>

namespace tuvo::simd {
namespace {

// One FIR output at x[0]: c0 x[0] + c1 x[-1] + .. + cN x[-N], summed in that order.
inline float FirOutput(const float* c, int32_t n, const float* x) {
    float y = c[0] * x[0];
    for (int32_t k = 1; k <= n; ++k) y += c[k] * x[-k];
    return y;
}

// FirBlock over the vector type V (kWidth floats; Splat, Load, Store, Add, Mul): eight vectors
// of neighbouring outputs at a time, each tap's product added to all of them. Eight running
// sums keep the adders busy while each sum waits on its previous addition.
template <typename V>
void FirBlockVector(const float* c, int32_t n, const float* x, float* y, int32_t m) {
    using T = typename V::T;
    constexpr int32_t w = V::kWidth;
    constexpr int32_t kSums = 8;
    int32_t i = 0;
    for (; i + kSums * w <= m; i += kSums * w) {
        const float* p = x + i;
        T a[kSums];
        const T c0 = V::Splat(c[0]);
#pragma GCC unroll 8
        for (int32_t j = 0; j < kSums; ++j) a[j] = V::Mul(c0, V::Load(p + j * w));
        for (int32_t k = 1; k <= n; ++k) {
            const T ck = V::Splat(c[k]);
            const float* q = p - k;
#pragma GCC unroll 8
            for (int32_t j = 0; j < kSums; ++j) a[j] = V::Add(a[j], V::Mul(ck, V::Load(q + j * w)));
        }
#pragma GCC unroll 8
        for (int32_t j = 0; j < kSums; ++j) V::Store(y + i + j * w, a[j]);
    }
    for (; i + w <= m; i += w) {
        T a = V::Mul(V::Splat(c[0]), V::Load(x + i));
        for (int32_t k = 1; k <= n; ++k) a = V::Add(a, V::Mul(V::Splat(c[k]), V::Load(x + i - k)));
        V::Store(y + i, a);
    }
    for (; i < m; ++i) y[i] = FirOutput(c, n, x + i);
}

// s + a b: rounded once where this file is compiled for fused multiply-add (the wider path's
// equaliser sums), else twice.
inline double MulAdd(double a, double b, double s) {
#if defined(__FMA__)
    return std::fma(a, b, s);
#else
    return s + a * b;
#endif
}

// One frame of PairFirBlock at w (a (left, right) pair), in double.
inline void PairFirOutput(const double* pairs, int32_t n, const double* w, float* yl, float* yr) {
    double l = pairs[0] * w[0];
    double r = pairs[1] * w[1];
    for (int32_t k = 1; k <= n; ++k) {
        l = MulAdd(pairs[2 * k], w[-2 * k], l);
        r = MulAdd(pairs[2 * k + 1], w[-2 * k + 1], r);
    }
    *yl = static_cast<float>(l);
    *yr = static_cast<float>(r);
}

// PairFirBlock over the vector type V, which holds kFrames whole frames of doubles (Taps, Load,
// Mul, MulAdd as MulAdd above, StoreFrames): eight vectors of neighbouring frames at a time,
// each tap's product added to all of them. Eight running sums keep the arithmetic units busy
// while each sum waits on its previous step.
template <typename V>
void PairFirVector(const double* pairs, int32_t n, const double* w, float* yl, float* yr,
                   int32_t m) {
    using T = typename V::T;
    constexpr int32_t f = V::kFrames;
    constexpr int32_t kSums = 8;
    int32_t i = 0;
    for (; i + kSums * f <= m; i += kSums * f) {
        const double* p = w + 2 * i;
        T a[kSums];
        const T c0 = V::Taps(pairs);
#pragma GCC unroll 8
        for (int32_t j = 0; j < kSums; ++j) a[j] = V::Mul(c0, V::Load(p + 2 * f * j));
        for (int32_t k = 1; k <= n; ++k) {
            const T ck = V::Taps(pairs + 2 * k);
            const double* q = p - 2 * k;
#pragma GCC unroll 8
            for (int32_t j = 0; j < kSums; ++j) a[j] = V::MulAdd(ck, V::Load(q + 2 * f * j), a[j]);
        }
#pragma GCC unroll 8
        for (int32_t j = 0; j < kSums; ++j) V::StoreFrames(yl + i + f * j, yr + i + f * j, a[j]);
    }
    for (; i < m; ++i) PairFirOutput(pairs, n, w + 2 * i, yl + i, yr + i);
}

}  // namespace
}  // namespace tuvo::simd
