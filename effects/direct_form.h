// direct_form.h - one recursive filter section in direct form II, over the sample type (float or
// double) and up to a fixed order.
//
// With numerator b[0..N] and denominator a[0..N] (a[0] = 1, not used) the section keeps the N
// past values w of its internal signal:
//
//   w[t] = x[t] - (a[1] w[t-1] + ... + a[N] w[t-N])
//   y[t] = b[0] w[t] + b[1] w[t-1] + ... + b[N] w[t-N]
//
// Direct form II needs one delay line for both halves, so it holds N values instead of 2N. The
// coefficients are set once by Design and only read by Step; the history is all that Step
// changes and all that Reset clears.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tuvo {

template <typename T, int32_t MaxOrder>
struct DirectFormSection {
    static_assert(MaxOrder > 0, "a section has at least one past value");

    // ---- coefficients: set by Design ----
    int32_t order = 0;
    T b[MaxOrder + 1] = {};
    T a[MaxOrder + 1] = {};  // a[0] = 1, not used

    // ---- history: w[t-1] .. w[t-order] ----
    T w[MaxOrder] = {};

    // Takes b[0..order] and a[0..order] (from a table of any floating type) and clears the
    // history. False, changing nothing, for an order the section cannot hold.
    template <typename Coefficient>
    bool Design(int32_t new_order, const Coefficient* num, const Coefficient* den) {
        if (new_order < 0 || new_order > MaxOrder) return false;
        *this = DirectFormSection{};
        order = new_order;
        for (int32_t k = 0; k <= order; ++k) {
            b[k] = static_cast<T>(num[k]);
            a[k] = static_cast<T>(den[k]);
        }
        return true;
    }

    // The history back to silence; the coefficients stay.
    void Reset() {
        for (T& v : w) v = T{};
    }

    // One sample. The sums run from the newest past value to the oldest, in T.
    T Step(T x) {
        T feedback = T{};
        for (int32_t k = 1; k <= order; ++k) feedback += a[k] * w[k - 1];
        const T w0 = x - feedback;
        T y = b[0] * w0;
        for (int32_t k = 1; k <= order; ++k) y += b[k] * w[k - 1];
        for (int32_t k = order - 1; k > 0; --k) w[k] = w[k - 1];
        if (order > 0) w[0] = w0;
        return y;
    }

    // A float buffer in place, each sample computed in T.
    void Run(float* io, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            io[i] = static_cast<float>(Step(static_cast<T>(io[i])));
        }
    }

    // Past values below `tiny` in magnitude become exact zeros. As a recursion dies away its
    // values would otherwise decay into denormals, which are slow on x86.
    void ClearTiny(T tiny) {
        for (T& v : w)
            if (std::fabs(v) < tiny) v = T{};
    }
};

#if defined(__SSE2__)

// Two double-precision sections of the same order, run side by side over a stereo pair of float
// buffers in place: lane 0 the left section, lane 1 the right. The feedback sum adds the newest
// term last, (a[2] w[t-2] + .. + a[N] w[t-N]) + a[1] w[t-1], so that only one product and two
// additions wait for the previous sample; the rest is as Step computes it.
// Fixed: the order known at compile time (its loops unrolled), or 0 for the sections' own.
template <int32_t Fixed, int32_t MaxOrder>
void RunPairOfOrder(DirectFormSection<double, MaxOrder>& left,
                    DirectFormSection<double, MaxOrder>& right, float* yl, float* yr,
                    uint32_t frames) {
    const int32_t n = Fixed > 0 ? Fixed : left.order;
    __m128d a[MaxOrder + 1];
    __m128d b[MaxOrder + 1];
    for (int32_t k = 0; k <= n; ++k) {
        a[k] = _mm_set_pd(right.a[k], left.a[k]);
        b[k] = _mm_set_pd(right.b[k], left.b[k]);
    }
    // The past values twice over, newest first from `top`, so that every sample reads them as
    // one run: w[t-1-j] = ring[top + j] = ring[top + j + n].
    __m128d ring[2 * MaxOrder];
    for (int32_t j = 0; j < n; ++j) {
        ring[j] = ring[j + n] = _mm_set_pd(right.w[j], left.w[j]);
    }
    int32_t top = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const __m128d x = _mm_set_pd(static_cast<double>(yr[i]), static_cast<double>(yl[i]));
        const __m128d* w = ring + top;
        __m128d older = _mm_mul_pd(a[2], w[1]);
        for (int32_t k = 3; k <= n; ++k) older = _mm_add_pd(older, _mm_mul_pd(a[k], w[k - 1]));
        const __m128d w0 = _mm_sub_pd(x, _mm_add_pd(older, _mm_mul_pd(a[1], w[0])));
        __m128d y = _mm_mul_pd(b[0], w0);
        for (int32_t k = 1; k <= n; ++k) y = _mm_add_pd(y, _mm_mul_pd(b[k], w[k - 1]));
        top = top == 0 ? n - 1 : top - 1;
        ring[top] = ring[top + n] = w0;
        yl[i] = static_cast<float>(_mm_cvtsd_f64(y));
        yr[i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
    }
    for (int32_t j = 0; j < n; ++j) {
        const __m128d v = ring[top + j];
        left.w[j] = _mm_cvtsd_f64(v);
        right.w[j] = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
}

template <int32_t MaxOrder>
void RunPair(DirectFormSection<double, MaxOrder>& left, DirectFormSection<double, MaxOrder>& right,
             float* yl, float* yr, uint32_t frames) {
    const int32_t n = left.order;
    if (n != right.order || n < 2) {
        left.Run(yl, frames);
        right.Run(yr, frames);
    } else if (n == 8 && MaxOrder >= 8) {
        RunPairOfOrder<8>(left, right, yl, yr, frames);
    } else {
        RunPairOfOrder<0>(left, right, yl, yr, frames);
    }
}

#endif

}  // namespace tuvo
