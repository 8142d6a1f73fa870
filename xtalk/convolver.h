// convolver.h - the designed canceller at run time: a 2 x 2 FIR convolution by uniformly
// partitioned FFT convolution (overlap-save), with glides between filter sets.
//
// The input of each channel is cut into partitions of P frames; each partition's spectrum (of
// the last 2P frames) enters a frequency-domain delay line, and every output partition is the
// sum over the filters' partitions of spectrum times filter spectrum, transformed back once per
// partition. The standard form collects a whole partition before it can answer, so it delays
// the output by P frames on top of the filters' modelling delay. The low-latency form applies
// the filters' first partition sample by sample instead, so that only the modelling delay is
// heard.
//
// A new filter set (another loudspeaker angle) takes over at the next partition boundary: for
// one partition both sets run and the output crossfades from the old to the new, so the change
// glides instead of stepping.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "xtalk/design.h"
#include "xtalk/fft.h"

namespace xtalk {

// A filter set in the convolver's form: each filter's partitions as spectra, and its first
// partition as taps for the low-latency form. Immutable once built; may be shared between
// convolvers of the same layout.
//
// A left/right symmetric set (ll == rr, lr == rl) is held as two filters on the sum and the
// difference of the channels: with M = L + R and S = L - R,
//   left = m * M + s * S,  right = m * M - s * S,  m = (ll + lr) / 2,  s = (ll - lr) / 2,
// which halves the work of the products.
class PreparedFilters {
  public:
    // [setup] Allocates and transforms.
    explicit PreparedFilters(const Filters& filters);

    const Layout& layout() const { return layout_; }
    int angle() const { return angle_; }
    bool symmetric() const { return symmetric_; }
    int filters() const { return symmetric_ ? 2 : 4; }
    int partitions() const { return partitions_; }
    int bins() const { return layout_.partition + 1; }
    // Where a spectrum's imaginary parts start after its real parts: bins() rounded up so that
    // both start on an aligned boundary.
    int stride() const { return SpectrumStride(bins()); }
    // Filter j, partition k: bins() real parts, then from stride() on bins() imaginary parts,
    // scaled for the unscaled inverse transform. Filters 0 ll, 1 lr, 2 rl, 3 rr; symmetric: 0 m,
    // 1 s.
    const float* spectrum(int j, int k) const {
        return spectra_.data() + (static_cast<size_t>(j) * partitions_ + k) * 2 * stride();
    }
    static int SpectrumStride(int bins) {
        constexpr int kFloats = static_cast<int>(kFftAlignment / sizeof(float));
        return (bins + kFloats - 1) / kFloats * kFloats;
    }
    // Filter j's first partition, time-reversed (for a forward dot product).
    const float* head(int j) const {
        return heads_.data() + static_cast<size_t>(j) * layout_.partition;
    }

  private:
    Layout layout_;
    int angle_;
    bool symmetric_;
    int partitions_;
    AlignedVector<float> spectra_;
    std::vector<float> heads_;
};

class Convolver {
  public:
    // [setup] Buffers for a layout. Until filters are selected the output is silent.
    explicit Convolver(const Layout& layout);
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    const Layout& layout() const { return layout_; }
    int latency() const { return layout_.latency(); }

    // [audio thread] Clears every history: the next block starts from silence. Keeps the
    // filters; a pending change takes effect at once.
    void Reset();
    // [audio thread] Filters of the same layout from the next partition boundary on, with a
    // glide of one partition; before the first block, or with `now`, at once without a glide.
    // Filters whose symmetry differs from the running ones take over at once, from silence
    // (the history is kept in another form). The filters must outlive their use.
    void Select(const PreparedFilters* filters, bool now = false);
    const PreparedFilters* selected() const { return pending_ ? pending_ : current_; }

    // [audio thread] n frames; the outputs may be the inputs. Allocates nothing.
    void Process(const float* xl, const float* xr, float* yl, float* yr, uint32_t n);

  private:
    void Boundary();
    void Accumulate(const PreparedFilters* f, float* out[2]);
    void ClearHistory();

    Layout layout_;
    int p_;           // partition
    int bins_;        // p_ + 1
    int stride_;      // of a spectrum's imaginary parts (PreparedFilters::SpectrumStride)
    int slots_;       // spectra kept per channel
    int newest_ = 0;  // slot of the newest spectrum
    int pos_ = 0;     // frames of the current partition so far
    bool started_ = false;
    bool symmetric_ = false;  // the history holds the channels' sum and difference
    const PreparedFilters* current_ = nullptr;
    const PreparedFilters* pending_ = nullptr;
    const PreparedFilters* fading_from_ = nullptr;  // during a glide's partition

    struct Buffers;
    std::unique_ptr<Buffers> b_;
};

}  // namespace xtalk
