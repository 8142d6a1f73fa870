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

    // One sample, in T. The feedback sum adds the newest term last,
    // (a[2] w[t-2] + .. + a[N] w[t-N]) + a[1] w[t-1], so that only one product and two additions
    // wait for the previous sample; the output sum runs from the newest past value to the oldest.
    T Step(T x) {
        T feedback = T{};
        if (order > 0) {
            T older = order > 1 ? a[2] * w[1] : T{};
            for (int32_t k = 3; k <= order; ++k) older += a[k] * w[k - 1];
            feedback = older + a[1] * w[0];
        }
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

// Two double-precision sections of the same order run side by side, one frame at a time: lane 0
// the left section, lane 1 the right, with the operations of Step in its order. The history lives
// here from construction to Store, which hands it back to the sections. Fixed: the order known at
// compile time (its loops unrolled), or 0 for the sections' own (at least 2).
template <int32_t Fixed, int32_t MaxOrder>
class PairedSections {
  public:
    PairedSections(DirectFormSection<double, MaxOrder>& left,
                   DirectFormSection<double, MaxOrder>& right)
        : left_(left), right_(right), n_(Fixed > 0 ? Fixed : left.order) {
        for (int32_t k = 0; k <= n_; ++k) {
            a_[k] = _mm_set_pd(right.a[k], left.a[k]);
            b_[k] = _mm_set_pd(right.b[k], left.b[k]);
        }
        for (int32_t j = 0; j < n_; ++j) {
            ring_[j] = ring_[j + n_] = _mm_set_pd(right.w[j], left.w[j]);
        }
    }

    // One frame, in place.
    void Step(float& l, float& r) {
        const int32_t n = Fixed > 0 ? Fixed : n_;
        const __m128d x = _mm_set_pd(static_cast<double>(r), static_cast<double>(l));
        const __m128d* w = ring_ + top_;
        __m128d older = _mm_mul_pd(a_[2], w[1]);
        // Unrolled whole at a fixed order: the loop's own counting would cost as much as the sums.
#pragma GCC unroll 16
        for (int32_t k = 3; k <= n; ++k) older = _mm_add_pd(older, _mm_mul_pd(a_[k], w[k - 1]));
        const __m128d w0 = _mm_sub_pd(x, _mm_add_pd(older, _mm_mul_pd(a_[1], w[0])));
        __m128d y = _mm_mul_pd(b_[0], w0);
#pragma GCC unroll 16
        for (int32_t k = 1; k <= n; ++k) y = _mm_add_pd(y, _mm_mul_pd(b_[k], w[k - 1]));
        top_ = top_ == 0 ? n - 1 : top_ - 1;
        ring_[top_] = ring_[top_ + n] = w0;
        l = static_cast<float>(_mm_cvtsd_f64(y));
        r = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y)));
    }

    // The history back into the sections.
    void Store() {
        for (int32_t j = 0; j < n_; ++j) {
            const __m128d v = ring_[top_ + j];
            left_.w[j] = _mm_cvtsd_f64(v);
            right_.w[j] = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
        }
    }

  private:
    DirectFormSection<double, MaxOrder>& left_;
    DirectFormSection<double, MaxOrder>& right_;
    int32_t n_;
    __m128d a_[MaxOrder + 1];
    __m128d b_[MaxOrder + 1];
    // The past values twice over, newest first from top_, so that every frame reads them as one
    // run: w[t-1-j] = ring_[top_ + j] = ring_[top_ + j + n].
    __m128d ring_[2 * MaxOrder];
    int32_t top_ = 0;
};

template <int32_t Fixed, int32_t MaxOrder>
void RunPairOfOrder(DirectFormSection<double, MaxOrder>& left,
                    DirectFormSection<double, MaxOrder>& right, float* yl, float* yr,
                    uint32_t frames) {
    PairedSections<Fixed, MaxOrder> pair(left, right);
    for (uint32_t i = 0; i < frames; ++i) pair.Step(yl[i], yr[i]);
    pair.Store();
}

// Both sections over a stereo pair of float buffers in place, side by side when their orders
// match (see PairedSections), else one after the other.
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
