// band_split.h - the crossover that keeps the treble out of the 3D stages (the low band goes
// through the binaural filters and the canceller, the high band around them), with the same
// response at every rate.
//
// The pack's two-pole low and high pass are designed from the rate: at 44100 Hz the 10 kHz
// crossover sits close to half the rate and the filters' shape there is not the one they have at
// 96000 Hz. Where the high band rejoins the binaural output, a few degrees of phase or tenths of
// a decibel decide the treble's tone, so at the rates above 44100 Hz the crossover is a filter
// fitted to the 44100 Hz response (magnitude and phase) from 0 to 20 kHz: every rate then splits,
// and recombines, as 44100 Hz does. At 44100 Hz and below it is the pack's filter itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/filters.h"

namespace surround {

// The filter fitted at rates above 44100 Hz: b over a with a[0] = 1, up to fourth order.
inline constexpr int kSplitMaxOrder = 4;
struct SplitCoefficients {
    int order = 0;
    std::array<double, kSplitMaxOrder + 1> b{};
    std::array<double, kSplitMaxOrder + 1> a{};
};

// The rate whose response every other rate's crossover reproduces.
inline constexpr uint32_t kSplitReferenceRate = 44100;

// The pack's two-pole low pass (`high` false) or high pass at `frequency`, as it is at
// kSplitReferenceRate, fitted at `rate` on the complex response from 0 to 20 kHz: a fourth-order
// filter found by iterated weighted least squares where that is stable (88200 and 96000 Hz fit
// within 1e-4), else the reference's two poles carried to the rate (the same decay and
// frequency in time) under a fourth-order numerator fitted by least squares (at 48000 Hz, whose
// fitted poles would leave the unit circle: within 0.07 up to 20 kHz). False when neither
// gives a stable filter.
bool FitSplit(bool high, float frequency, uint32_t rate, SplitCoefficients* out);

// The pack's design's response at `rate`, and a fitted filter's, at `hz`.
struct Response {
    double re = 0.0;
    double im = 0.0;
};
Response PackSplitResponse(bool high, float frequency, uint32_t rate, double hz);
Response SplitResponse(const SplitCoefficients& c, uint32_t rate, double hz);

// One side of the crossover on both channels of a float signal.
class BandSplit {
  public:
    // [setup] The low (`high` false) or high pass at `frequency`: the pack's filter up to
    // kSplitReferenceRate, the fitted one above (or the pack's if no stable fit exists). History
    // zero.
    void Prepare(bool high, float frequency, uint32_t rate);
    // [audio thread] Clears the history; allocation-free.
    void Reset();
    // [audio thread] One block of both channels; output may be the input. Allocates nothing.
    void Process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 uint32_t frames);

  private:
    bool fitted_ = false;
    tuvo::StereoFilter pack_;
    // The fitted filter in direct form II, w[t] = x[t] - sum a[k] w[t-k] over the poles and
    // y[t] = sum b[k] w[t-k] over the zeros, a block at a time: first the recursion, the only
    // part that must go sample by sample (both channels in step), then the zeros over the
    // block's w, every output independent of the others. Each channel's line holds the
    // `history` values before the block, then the block's.
    static constexpr uint32_t kChunk = 256;
    int poles_ = 0;
    int zeros_ = 0;
    int history_ = 0;
    SplitCoefficients c_;
    std::vector<double> line_[2];
};

}  // namespace surround
