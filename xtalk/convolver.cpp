// convolver.cpp - the partitioned 2 x 2 convolution (xtalk/convolver.h).
#include "xtalk/convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "xtalk/fft.h"

namespace xtalk {

namespace {

constexpr double kPi = 3.14159265358979323846;

// acc += x * h over `bins` complex values held as real parts, then imaginary parts.
void MultiplyAdd(float* __restrict acc, const float* __restrict x, const float* __restrict h,
                 int bins) {
    float* acc_im = acc + bins;
    const float* x_im = x + bins;
    const float* h_im = h + bins;
    for (int k = 0; k < bins; ++k) {
        const float re = x[k] * h[k] - x_im[k] * h_im[k];
        const float im = x[k] * h_im[k] + x_im[k] * h[k];
        acc[k] += re;
        acc_im[k] += im;
    }
}

float Dot(const float* __restrict a, const float* __restrict b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

PreparedFilters::PreparedFilters(const Filters& filters)
    : layout_(filters.layout),
      angle_(filters.angle),
      partitions_((filters.layout.taps + filters.layout.partition - 1) / filters.layout.partition) {
    const int p = layout_.partition;
    const int n = 2 * p;
    RealFft<float> fft(n);
    spectra_.assign(static_cast<size_t>(4) * partitions_ * 2 * bins(), 0.0f);
    heads_.assign(static_cast<size_t>(4) * p, 0.0f);
    std::vector<float> time(static_cast<size_t>(n));
    const std::vector<float>* taps[4] = {&filters.ll, &filters.lr, &filters.rl, &filters.rr};
    const float scale = 1.0f / static_cast<float>(n);
    for (int j = 0; j < 4; ++j) {
        const std::vector<float>& h = *taps[j];
        for (int k = 0; k < partitions_; ++k) {
            std::fill(time.begin(), time.end(), 0.0f);
            for (int t = 0; t < p; ++t) {
                const size_t i = static_cast<size_t>(k) * p + t;
                if (i < h.size()) time[static_cast<size_t>(t)] = h[i];
            }
            float* s = spectra_.data() + (static_cast<size_t>(j) * partitions_ + k) * 2 * bins();
            fft.Forward(time.data(), s, s + bins());
            for (int b = 0; b < 2 * bins(); ++b) s[b] *= scale;
        }
        for (int t = 0; t < p && static_cast<size_t>(t) < h.size(); ++t)
            heads_[static_cast<size_t>(j) * p + (p - 1 - t)] = h[static_cast<size_t>(t)];
    }
}

struct Convolver::Buffers {
    explicit Buffers(int p) : fft(2 * p) {}
    RealFft<float> fft;
    std::vector<float> block[2];  // the last 2P input frames of each channel
    std::vector<float> fdl[2];    // spectra of past partitions, slot by slot
    std::vector<float> acc;       // one output's spectrum
    std::vector<float> time;      // one output's 2P frames
    std::vector<float> out[2];    // the coming partition's output (the tail, with a head)
    std::vector<float> old[2];    // the same from the filters being left, during a glide
    std::vector<float> fade;      // glide weights of the new filters over one partition
};

Convolver::Convolver(const Layout& layout)
    : layout_(layout),
      p_(layout.partition),
      bins_(layout.partition + 1),
      slots_(std::max(1, (layout.taps + layout.partition - 1) / layout.partition -
                             (layout.direct_head ? 1 : 0))),
      b_(std::make_unique<Buffers>(layout.partition)) {
    const auto p = static_cast<size_t>(p_);
    for (int c = 0; c < 2; ++c) {
        b_->block[c].assign(2 * p, 0.0f);
        b_->fdl[c].assign(static_cast<size_t>(slots_) * 2 * bins_, 0.0f);
        b_->out[c].assign(p, 0.0f);
        b_->old[c].assign(p, 0.0f);
    }
    b_->acc.assign(2 * static_cast<size_t>(bins_), 0.0f);
    b_->time.assign(2 * p, 0.0f);
    b_->fade.resize(p);
    for (int t = 0; t < p_; ++t)
        b_->fade[static_cast<size_t>(t)] =
            static_cast<float>(0.5 - 0.5 * std::cos(kPi * (t + 0.5) / p_));
}

Convolver::~Convolver() = default;

void Convolver::Reset() {
    for (int c = 0; c < 2; ++c) {
        std::fill(b_->block[c].begin(), b_->block[c].end(), 0.0f);
        std::fill(b_->fdl[c].begin(), b_->fdl[c].end(), 0.0f);
        std::fill(b_->out[c].begin(), b_->out[c].end(), 0.0f);
        std::fill(b_->old[c].begin(), b_->old[c].end(), 0.0f);
    }
    if (pending_) current_ = pending_;
    pending_ = nullptr;
    fading_from_ = nullptr;
    newest_ = 0;
    pos_ = 0;
    started_ = false;
}

void Convolver::Select(const PreparedFilters* filters, bool now) {
    if (now || !started_ || !current_) {
        current_ = filters;
        pending_ = nullptr;
        fading_from_ = nullptr;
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
            for (int i = 0; i < 2; ++i) {
                const float* x = b_->fdl[i].data() + static_cast<size_t>(slot) * 2 * bins_;
                MultiplyAdd(b_->acc.data(), x, f->spectrum(2 * o + i, k), bins_);
            }
        }
        b_->fft.Inverse(b_->acc.data(), b_->acc.data() + bins_, b_->time.data());
        std::memcpy(out[o], b_->time.data() + p_, sizeof(float) * static_cast<size_t>(p_));
    }
}

void Convolver::Boundary() {
    newest_ = (newest_ + 1) % slots_;
    for (int i = 0; i < 2; ++i) {
        float* x = b_->fdl[i].data() + static_cast<size_t>(newest_) * 2 * bins_;
        b_->fft.Forward(b_->block[i].data(), x, x + bins_);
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
        std::memcpy(b_->block[0].data() + p_ + pos_, xl + done,
                    sizeof(float) * static_cast<size_t>(m));
        std::memcpy(b_->block[1].data() + p_ + pos_, xr + done,
                    sizeof(float) * static_cast<size_t>(m));
        const float* out_l = b_->out[0].data() + pos_;
        const float* out_r = b_->out[1].data() + pos_;
        if (!layout_.direct_head || !current_) {
            for (int t = 0; t < m; ++t) {
                yl[done + t] = out_l[t];
                yr[done + t] = out_r[t];
            }
        } else {
            // The first partition sample by sample: x[t - j] for j < P sits at block[pos + t + 1
            // + P - 1 - j], so the reversed taps make a forward dot product.
            const float* bl = b_->block[0].data();
            const float* br = b_->block[1].data();
            for (int t = 0; t < m; ++t) {
                const int from = pos_ + t + 1;
                auto head = [&](const PreparedFilters* f, int o) {
                    return Dot(f->head(2 * o), bl + from, p_) +
                           Dot(f->head(2 * o + 1), br + from, p_);
                };
                float l = head(current_, 0);
                float r = head(current_, 1);
                if (fading_from_) {
                    const float w = b_->fade[static_cast<size_t>(pos_ + t)];
                    l = head(fading_from_, 0) + w * (l - head(fading_from_, 0));
                    r = head(fading_from_, 1) + w * (r - head(fading_from_, 1));
                }
                yl[done + t] = out_l[t] + l;
                yr[done + t] = out_r[t] + r;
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
