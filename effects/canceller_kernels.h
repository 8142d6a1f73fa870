// canceller_kernels.h - the canceller's block loop over vectors: both channels of the
// cancellation and of the equalisers side by side. Included by canceller.cpp (baseline SSE2)
// and canceller_avx.cpp (compiled for AVX with fused multiply-add, chosen at run time;
// effects/simd.h): each gets its own copy (unnamed namespace), so the two never stand in for
// each other. The head-shadow recursion is the same on both: only the equalisers, in double
// precision and outside the cancellation's feedback, fuse their products.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__FMA__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "effects/canceller.h"
#include "effects/simd.h"

namespace tuvo {
namespace {

// The recursive half of the two paired equalisers, run alongside the cancellation so that the
// two recursions overlap: w[t] = x[t] - ((a[N] w[t-N] + .. + a[2] w[t-2]) + a[1] w[t-1]) for
// both channels at once (lane 0 left, lane 1 right), as DirectFormSection::Step computes it;
// compiled for fused multiply-add, (x[t] - (a[N] w[t-N] + .. + a[2] w[t-2])) - a[1] w[t-1]
// with each product rounded together with its sum (double precision: the difference is of the
// order of 1e-16).
// w is the canceller's equalizer_w: the past frames first, then each new frame in turn.
// Fixed: the order known at compile time (its loops unrolled), or 0 for the sections' own
// (at least 2).
template <int32_t Fixed>
class EqualizerRecursion {
  public:
    EqualizerRecursion(const Canceller& c, double* w)
        : w_(w), n_(Fixed > 0 ? Fixed : c.equalizer[0].order) {
        for (int32_t k = 0; k <= n_; ++k)
            a_[k] = _mm_set_pd(c.equalizer[1].a[k], c.equalizer[0].a[k]);
        Restart();
    }
    // The next chunk starts after the history at the front of w.
    void Restart() {
        next_ = w_ + 2 * (Fixed > 0 ? Fixed : n_);
        newest_ = _mm_load_pd(next_ - 2);
    }
    // One frame of the equalisers' inputs (the cancelled outputs).
    void Step(float l, float r) {
        const int32_t n = Fixed > 0 ? Fixed : n_;
        const __m128d x = _mm_cvtps_pd(_mm_setr_ps(l, r, 0.0f, 0.0f));
        // From the oldest past value to w[t-2], then w[t-1] (kept in a register).
        __m128d older = _mm_mul_pd(a_[n], _mm_load_pd(next_ - 2 * n));
#if defined(__FMA__)
        // Fused: each product rounded with the sum it enters; the newest value waits on one
        // fused operation.
#pragma GCC unroll 16
        for (int32_t k = n - 1; k >= 2; --k)
            older = _mm_fmadd_pd(a_[k], _mm_load_pd(next_ - 2 * k), older);
        newest_ = _mm_fnmadd_pd(a_[1], newest_, _mm_sub_pd(x, older));
#else
#pragma GCC unroll 16
        for (int32_t k = n - 1; k >= 2; --k)
            older = _mm_add_pd(older, _mm_mul_pd(a_[k], _mm_load_pd(next_ - 2 * k)));
        newest_ = _mm_sub_pd(x, _mm_add_pd(older, _mm_mul_pd(a_[1], newest_)));
#endif
        _mm_store_pd(next_, newest_);
        next_ += 2;
    }

  private:
    double* w_;
    int32_t n_;
    double* next_ = nullptr;
    __m128d newest_ = _mm_setzero_pd();  // w[t-1], kept in a register: the recursion waits on it
    __m128d a_[kMaxEqualizerOrder + 1];
};

// No equaliser after the cancellation: the outputs are written as they are made.
struct NoEqualizer {};

// The cancellation recursion with both head-shadow filters side by side (lane 0 filters yL,
// lane 1 yR) and the two whole-sample crosstalk lines read and written in place; the same
// operations in the same order as DirectFormSection::Step, DelayRead and DelayWrite. Frames
// from..to of the block; each output goes to the equaliser's recursion or, without one, to
// yl and yr. ShadowFixed: the head-shadow order known at compile time (its loops unrolled), or
// 0 for the filters' own.
template <int32_t ShadowFixed, typename Equalizer>
void CancelPair(Canceller* c, const float* xl, const float* xr, float* yl, float* yr, uint32_t from,
                uint32_t to, Equalizer& equalizer) {
    ShadowFilter& sl = c->shadow[0];
    ShadowFilter& sr = c->shadow[1];
    const int32_t order = ShadowFixed > 0 ? ShadowFixed : sl.order;
    __m128 a[kMaxShadowOrder + 1];
    __m128 b[kMaxShadowOrder + 1];
    __m128 w[kMaxShadowOrder + 1];
    for (int32_t k = 0; k <= order; ++k) {
        a[k] = _mm_setr_ps(sl.a[k], sr.a[k], 0.0f, 0.0f);
        b[k] = _mm_setr_ps(sl.b[k], sr.b[k], 0.0f, 0.0f);
    }
    for (int32_t k = 0; k < order; ++k) w[k] = _mm_setr_ps(sl.w[k], sr.w[k], 0.0f, 0.0f);
    // The two lines are twins (same size, delay and write position; see CancellerRun): one
    // index serves both.
    DelayLine* lf = c->left_fed;   // carries H(yL) toward the right output
    DelayLine* rf = c->right_fed;  // carries H(yR) toward the left output
    float* lbuf = lf->buffer;
    float* rbuf = rf->buffer;
    const int32_t mask = lf->mask;
    const int32_t d = lf->whole;
    int32_t at = lf->write_index;
    for (uint32_t i = from; i < to; ++i) {
        // Each output loses the crosstalk the other loudspeaker's feed will cause at this ear,
        // written D frames ago (the read comes before this frame's write). Both inputs are read
        // first: the outputs may be the same buffers.
        const int32_t back = (at - d) & mask;
        const float out_r = xr[i] - lbuf[back];
        const float out_l = xl[i] - rbuf[back];
        if constexpr (std::is_same_v<Equalizer, NoEqualizer>) {
            yr[i] = out_r;
            yl[i] = out_l;
        } else {
            equalizer.Step(out_l, out_r);
        }
        const __m128 x = _mm_setr_ps(out_l, out_r, 0.0f, 0.0f);
        // The feedback from the oldest past value to the newest (as DirectFormSection::Step):
        // each frame waits on the previous one for one product and two additions only.
        __m128 feedback = _mm_setzero_ps();
        if (order > 0) {
            feedback = _mm_mul_ps(a[order], w[order - 1]);
#pragma GCC unroll 8
            for (int32_t k = order - 1; k >= 1; --k)
                feedback = _mm_add_ps(feedback, _mm_mul_ps(a[k], w[k - 1]));
        }
        const __m128 w0 = _mm_sub_ps(x, feedback);
        __m128 y = _mm_mul_ps(b[0], w0);
#pragma GCC unroll 8
        for (int32_t k = 1; k <= order; ++k) y = _mm_add_ps(y, _mm_mul_ps(b[k], w[k - 1]));
#pragma GCC unroll 8
        for (int32_t k = order - 1; k > 0; --k) w[k] = w[k - 1];
        if (order > 0) w[0] = w0;
        lbuf[at] = _mm_cvtss_f32(y);
        rbuf[at] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
        at = (at + 1) & mask;
    }
    lf->write_index = at;
    rf->write_index = at;
    for (int32_t k = 0; k < order; ++k) {
        sl.w[k] = _mm_cvtss_f32(w[k]);
        sr.w[k] = _mm_cvtss_f32(_mm_shuffle_ps(w[k], w[k], _MM_SHUFFLE(1, 1, 1, 1)));
    }
}

// The cancellation with the shadow order unrolled where the table's is the usual one.
template <typename Equalizer>
void CancelPairOfOrder(Canceller* c, const float* xl, const float* xr, float* yl, float* yr,
                       uint32_t from, uint32_t to, Equalizer& equalizer) {
    if (c->shadow[0].order == 4) {
        CancelPair<4>(c, xl, xr, yl, yr, from, to, equalizer);
    } else {
        CancelPair<0>(c, xl, xr, yl, yr, from, to, equalizer);
    }
}

// The block through the paired cancellation and the paired equalisers, a chunk at a time: the
// two recursions side by side, then the equalisers' output sums over the chunk.
template <int32_t EqFixed>
void CancelAndEqualizeChunks(Canceller* c, const float* xl, const float* xr, float* yl, float* yr,
                             uint32_t n) {
    EqualizerFilter& el = c->equalizer[0];
    EqualizerFilter& er = c->equalizer[1];
    const int32_t order = EqFixed > 0 ? EqFixed : el.order;
    double* w = c->equalizer_w;
    // History in: w[t-1-j] of each section to frame order-1-j.
    for (int32_t j = 0; j < order; ++j) {
        w[2 * (order - 1 - j)] = el.w[j];
        w[2 * (order - 1 - j) + 1] = er.w[j];
    }
    double numerator[2 * (kMaxEqualizerOrder + 1)];
    for (int32_t k = 0; k <= order; ++k) {
        numerator[2 * k] = el.b[k];
        numerator[2 * k + 1] = er.b[k];
    }
    EqualizerRecursion<EqFixed> recursion(*c, w);
    for (uint32_t from = 0; from < n;) {
        const uint32_t to = std::min<uint32_t>(n, from + kEqualizerChunk);
        const int32_t count = static_cast<int32_t>(to - from);
        CancelPairOfOrder(c, xl, xr, yl, yr, from, to, recursion);
        simd::PairFirBlock(numerator, order, w + 2 * order, yl + from, yr + from, count);
        // The chunk's last frames become the history of the next.
        std::memmove(w, w + 2 * count, sizeof(double) * 2 * static_cast<size_t>(order));
        recursion.Restart();
        from = to;
    }
    // History out.
    for (int32_t j = 0; j < order; ++j) {
        el.w[j] = w[2 * (order - 1 - j)];
        er.w[j] = w[2 * (order - 1 - j) + 1];
    }
}

// The block through the paired cancellation and, when on, the paired equalisers. In the unnamed
// namespace like the rest: each instruction-set build has its own.
// NOLINTNEXTLINE(misc-definitions-in-headers)
void CancelAndEqualizePaired(Canceller* c, const float* xl, const float* xr, float* yl, float* yr,
                             uint32_t n) {
    EqualizerFilter& el = c->equalizer[0];
    EqualizerFilter& er = c->equalizer[1];
    if (c->equalization == kEqualizeNone) {
        NoEqualizer none;
        CancelPairOfOrder(c, xl, xr, yl, yr, 0, n, none);
    } else if (el.order == 8 && er.order == 8) {
        CancelAndEqualizeChunks<8>(c, xl, xr, yl, yr, n);
    } else if (el.order == er.order && el.order >= 2) {
        CancelAndEqualizeChunks<0>(c, xl, xr, yl, yr, n);
    } else {
        NoEqualizer none;
        CancelPairOfOrder(c, xl, xr, yl, yr, 0, n, none);
        el.Run(yl, n);
        er.Run(yr, n);
    }
}
}  // namespace
}  // namespace tuvo

#endif
