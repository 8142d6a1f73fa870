// convolver.cpp - the partitioned 2 x 2 convolution (xtalk/convolver.h).
#include "xtalk/convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "xtalk/fft.h"

// The inner loops are plain loops over arrays. On 64-bit Linux they are also compiled for AVX2
// and chosen at run time; both versions compute the same values (no products are fused, and the
// dot product keeps its own order of sums). The choice is made by a resolver that runs while the
// program is loaded, before ThreadSanitizer's runtime is ready, so its builds keep one version.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define XTALK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define XTALK_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__linux__) && !defined(XTALK_THREAD_SANITIZER)
#define XTALK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define XTALK_VECTOR_CLONES
#endif

namespace xtalk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// acc += x * h over `bins` complex values held as real parts, then (from `stride` on)
// imaginary parts.
XTALK_VECTOR_CLONES void MultiplyAdd(float* __restrict acc, const float* __restrict x,
                                     const float* __restrict h, int bins, int stride) {
    float* __restrict acc_im = acc + stride;
    const float* __restrict x_im = x + stride;
    const float* __restrict h_im = h + stride;
    for (int k = 0; k < bins; ++k) {
        const float re = x[k] * h[k] - x_im[k] * h_im[k];
        const float im = x[k] * h_im[k] + x_im[k] * h[k];
        acc[k] += re;
        acc_im[k] += im;
    }
}

// Sum of a[i] b[i] in eight interleaved partial sums, added pairwise at the end.
XTALK_VECTOR_CLONES float Dot(const float* __restrict a, const float* __restrict b, int n) {
    float s[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) s[l] += a[i + l] * b[i + l];
    for (int l = 0; i < n; ++i, ++l) s[l] += a[i] * b[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

}  // namespace

PreparedFilters::PreparedFilters(const Filters& filters)
    : layout_(filters.layout),
      angle_(filters.angle),
      symmetric_(filters.ll == filters.rr && filters.lr == filters.rl),
      partitions_((filters.layout.taps + filters.layout.partition - 1) / filters.layout.partition) {
    const int p = layout_.partition;
    const int n = 2 * p;
    RealFft<float> fft(n);
    spectra_.assign(static_cast<size_t>(this->filters()) * partitions_ * 2 * stride(), 0.0f);
    heads_.assign(static_cast<size_t>(this->filters()) * p, 0.0f);
    std::vector<std::vector<float>> taps;
    if (symmetric_) {
        std::vector<float> m(filters.ll.size()), s(filters.ll.size());
        for (size_t t = 0; t < m.size(); ++t) {
            m[t] = 0.5f * (filters.ll[t] + filters.lr[t]);
            s[t] = 0.5f * (filters.ll[t] - filters.lr[t]);
        }
        taps = {m, s};
    } else {
        taps = {filters.ll, filters.lr, filters.rl, filters.rr};
    }
    std::vector<float> time(static_cast<size_t>(n));
    const float scale = 1.0f / static_cast<float>(n);
    for (int j = 0; j < this->filters(); ++j) {
        const std::vector<float>& h = taps[static_cast<size_t>(j)];
        for (int k = 0; k < partitions_; ++k) {
            std::fill(time.begin(), time.end(), 0.0f);
            for (int t = 0; t < p; ++t) {
                const size_t i = static_cast<size_t>(k) * p + t;
                if (i < h.size()) time[static_cast<size_t>(t)] = h[i];
            }
            float* s = spectra_.data() + (static_cast<size_t>(j) * partitions_ + k) * 2 * stride();
            fft.Forward(time.data(), s, s + stride());
            for (int b = 0; b < 2 * stride(); ++b) s[b] *= scale;
        }
        for (int t = 0; t < p && static_cast<size_t>(t) < h.size(); ++t)
            heads_[static_cast<size_t>(j) * p + (p - 1 - t)] = h[static_cast<size_t>(t)];
    }
}

struct Convolver::Buffers {
    explicit Buffers(int p) : fft(2 * p) {}
    RealFft<float> fft;
    // Every array the transforms touch starts on an aligned boundary, and so does every
    // spectrum slot and its imaginary half (the stride).
    AlignedVector<float> block[2];  // the last 2P input frames of each channel (or of M and S)
    AlignedVector<float> fdl[2];    // spectra of past partitions, slot by slot
    AlignedVector<float> acc;       // one output's spectrum
    AlignedVector<float> time;      // one output's 2P frames
    std::vector<float> out[2];      // the coming partition's output (the tail, with a head)
    std::vector<float> old[2];      // the same from the filters being left, during a glide
    std::vector<float> fade;        // glide weights of the new filters over one partition
};

Convolver::Convolver(const Layout& layout)
    : layout_(layout),
      p_(layout.partition),
      bins_(layout.partition + 1),
      stride_(PreparedFilters::SpectrumStride(layout.partition + 1)),
      slots_(std::max(1, (layout.taps + layout.partition - 1) / layout.partition -
                             (layout.direct_head ? 1 : 0))),
      b_(std::make_unique<Buffers>(layout.partition)) {
    const auto p = static_cast<size_t>(p_);
    for (int c = 0; c < 2; ++c) {
        b_->block[c].assign(2 * p, 0.0f);
        b_->fdl[c].assign(static_cast<size_t>(slots_) * 2 * stride_, 0.0f);
        b_->out[c].assign(p, 0.0f);
        b_->old[c].assign(p, 0.0f);
    }
    b_->acc.assign(2 * static_cast<size_t>(stride_), 0.0f);
    b_->time.assign(2 * p, 0.0f);
    b_->fade.resize(p);
    for (int t = 0; t < p_; ++t)
        b_->fade[static_cast<size_t>(t)] =
            static_cast<float>(0.5 - 0.5 * std::cos(kPi * (t + 0.5) / p_));
}

Convolver::~Convolver() = default;

void Convolver::ClearHistory() {
    for (int c = 0; c < 2; ++c) {
        std::fill(b_->block[c].begin(), b_->block[c].end(), 0.0f);
        std::fill(b_->fdl[c].begin(), b_->fdl[c].end(), 0.0f);
        std::fill(b_->out[c].begin(), b_->out[c].end(), 0.0f);
        std::fill(b_->old[c].begin(), b_->old[c].end(), 0.0f);
    }
    fading_from_ = nullptr;
    newest_ = 0;
    pos_ = 0;
}

void Convolver::Reset() {
    ClearHistory();
    if (pending_) current_ = pending_;
    pending_ = nullptr;
    if (current_) symmetric_ = current_->symmetric();
    started_ = false;
}

void Convolver::Select(const PreparedFilters* filters, bool now) {
    const bool other_form = filters && current_ && filters->symmetric() != symmetric_;
    if (now || !started_ || !current_ || other_form) {
        if (other_form && started_) ClearHistory();
        current_ = filters;
        pending_ = nullptr;
        fading_from_ = nullptr;
        if (current_) symmetric_ = current_->symmetric();
        return;
    }
    pending_ = filters == current_ ? nullptr : filters;
}

void Convolver::Accumulate(const PreparedFilters* f, float* out[2]) {
    const int first = layout_.direct_head ? 1 : 0;
    for (int o = 0; o < 2; ++o) {
        std::fill(b_->acc.begin(), b_->acc.end(), 0.0f);
        for (int k = first; k < f->partitions(); ++k) {
            const int slot = (newest_ - (k - first) + slots_) % slots_;
            const size_t at = static_cast<size_t>(slot) * 2 * stride_;
            if (symmetric_) {
                // Output o is filter o on history o (m on the sum, s on the difference).
                MultiplyAdd(b_->acc.data(), b_->fdl[o].data() + at, f->spectrum(o, k), bins_,
                            stride_);
            } else {
                for (int i = 0; i < 2; ++i)
                    MultiplyAdd(b_->acc.data(), b_->fdl[i].data() + at, f->spectrum(2 * o + i, k),
                                bins_, stride_);
            }
        }
        b_->fft.InverseAligned(b_->acc.data(), b_->acc.data() + stride_, b_->time.data());
        std::memcpy(out[o], b_->time.data() + p_, sizeof(float) * static_cast<size_t>(p_));
    }
}

void Convolver::Boundary() {
    newest_ = (newest_ + 1) % slots_;
    for (int i = 0; i < 2; ++i) {
        float* x = b_->fdl[i].data() + static_cast<size_t>(newest_) * 2 * stride_;
        b_->fft.ForwardAligned(b_->block[i].data(), x, x + stride_);
        std::memmove(b_->block[i].data(), b_->block[i].data() + p_,
                     sizeof(float) * static_cast<size_t>(p_));
    }
    fading_from_ = nullptr;
    if (pending_) {
        fading_from_ = current_;
        current_ = pending_;
        pending_ = nullptr;
    }
    float* out[2] = {b_->out[0].data(), b_->out[1].data()};
    if (!current_) {
        for (float* o : out) std::fill(o, o + p_, 0.0f);
        return;
    }
    Accumulate(current_, out);
    if (fading_from_) {
        float* old[2] = {b_->old[0].data(), b_->old[1].data()};
        Accumulate(fading_from_, old);
        for (int o = 0; o < 2; ++o)
            for (int t = 0; t < p_; ++t) {
                const float w = b_->fade[static_cast<size_t>(t)];
                out[o][t] = old[o][t] + w * (out[o][t] - old[o][t]);
            }
    }
}

void Convolver::Process(const float* xl, const float* xr, float* yl, float* yr, uint32_t n) {
    started_ = true;
    uint32_t done = 0;
    while (done < n) {
        const int m =
            static_cast<int>(std::min<uint32_t>(n - done, static_cast<uint32_t>(p_ - pos_)));
        float* in0 = b_->block[0].data() + p_ + pos_;
        float* in1 = b_->block[1].data() + p_ + pos_;
        if (symmetric_) {
            for (int t = 0; t < m; ++t) {
                const float l = xl[done + t], r = xr[done + t];
                in0[t] = l + r;
                in1[t] = l - r;
            }
        } else {
            std::memcpy(in0, xl + done, sizeof(float) * static_cast<size_t>(m));
            std::memcpy(in1, xr + done, sizeof(float) * static_cast<size_t>(m));
        }
        const float* out0 = b_->out[0].data() + pos_;
        const float* out1 = b_->out[1].data() + pos_;
        const bool head = layout_.direct_head && current_;
        const float* b0 = b_->block[0].data();
        const float* b1 = b_->block[1].data();
        for (int t = 0; t < m; ++t) {
            float a = out0[t], b = out1[t];
            if (head) {
                // The first partition sample by sample: x[t - j] for j < P sits at
                // block[pos + t + 1 + P - 1 - j], so the reversed taps make a forward dot
                // product.
                const int from = pos_ + t + 1;
                auto heads = [&](const PreparedFilters* f, float* h0, float* h1) {
                    if (symmetric_) {
                        *h0 = Dot(f->head(0), b0 + from, p_);
                        *h1 = Dot(f->head(1), b1 + from, p_);
                    } else {
                        *h0 = Dot(f->head(0), b0 + from, p_) + Dot(f->head(1), b1 + from, p_);
                        *h1 = Dot(f->head(2), b0 + from, p_) + Dot(f->head(3), b1 + from, p_);
                    }
                };
                float h0, h1;
                heads(current_, &h0, &h1);
                if (fading_from_) {
                    float g0, g1;
                    heads(fading_from_, &g0, &g1);
                    const float w = b_->fade[static_cast<size_t>(pos_) + static_cast<size_t>(t)];
                    h0 = g0 + w * (h0 - g0);
                    h1 = g1 + w * (h1 - g1);
                }
                a += h0;
                b += h1;
            }
            if (symmetric_) {
                yl[done + t] = a + b;
                yr[done + t] = a - b;
            } else {
                yl[done + t] = a;
                yr[done + t] = b;
            }
        }
        pos_ += m;
        done += static_cast<uint32_t>(m);
        if (pos_ == p_) {
            Boundary();
            pos_ = 0;
        }
    }
}

}  // namespace xtalk
