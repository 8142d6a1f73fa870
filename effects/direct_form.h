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

    // One sample, in T. The feedback sum runs from the oldest past value to the newest,
    // ((a[N] w[t-N] + a[N-1] w[t-N+1]) + .. ) + a[1] w[t-1], so that each past value is waited
    // on only by its own product and the additions after it: the previous sample, by one
    // product and two additions. The output sum runs from the newest past value to the oldest.
    T Step(T x) {
        T feedback = order > 0 ? a[order] * w[order - 1] : T{};
        for (int32_t k = order - 1; k >= 1; --k) feedback += a[k] * w[k - 1];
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
    // Only the first `order` values are ever written; the rest stay zero.
    void ClearTiny(T tiny) {
        for (int32_t k = 0; k < order; ++k)
            if (std::fabs(w[k]) < tiny) w[k] = T{};
    }
};

}  // namespace tuvo
