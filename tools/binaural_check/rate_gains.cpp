// rate_gains.cpp - see rate_gains.h.
#include "tools/binaural_check/rate_gains.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "chain/float_chain.h"
#include "xtalk/fft.h"

namespace rate_gains {

namespace {

constexpr float kImpulse = 0.125f;  // -18 dBFS: far below the over-level stage's knee
constexpr double kSeconds = 2.5;    // the response measured, from the impulse on
constexpr uint32_t kBlock = 512;

int TransformSize(uint32_t rate) {
    int n = 4;
    while (n < kSeconds * rate) n *= 2;
    return n;
}

}  // namespace

bool Measure(uint32_t rate, const surround::ChainSettings& settings, Gains* out) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    if (!chain.Prepare(rate, surround::NumericOptions{}, &problem)) return false;
    if (!chain.PrepareCanceller(settings, &problem)) return false;

    // The impulse comes after the chain's first glides (a new angle glides in over 1 ms) have
    // settled; the response is taken from the impulse on.
    const uint32_t lead = rate / 10;
    const int n = TransformSize(rate);
    const uint32_t frames = lead + static_cast<uint32_t>(n);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f), out_l(frames), out_r(frames);
    left[lead] = kImpulse;
    for (uint32_t pos = 0; pos < frames; pos += kBlock) {
        const uint32_t count = std::min(kBlock, frames - pos);
        chain.Process(settings, true, left.data() + pos, right.data() + pos, out_l.data() + pos,
                      out_r.data() + pos, count);
    }
    if (chain.over_level().softened != 0) return false;

    xtalk::RealFft<double> fft(n);
    std::vector<double> h(static_cast<size_t>(n)), re(static_cast<size_t>(fft.bins())),
        im(static_cast<size_t>(fft.bins()));
    for (int i = 0; i < n; ++i) h[static_cast<size_t>(i)] = out_l[lead + i] / kImpulse;
    fft.Forward(h.data(), re.data(), im.data());

    // Pink-weighted mean of |H|^2 between two frequencies.
    auto band = [&](double from, double to) {
        double weighted = 0.0, weights = 0.0;
        for (int k = 1; k < fft.bins(); ++k) {
            const double f = static_cast<double>(k) * rate / n;
            if (f < from || f >= to) continue;
            weighted += (re[k] * re[k] + im[k] * im[k]) / f;
            weights += 1.0 / f;
        }
        return 10.0 * std::log10(weighted / weights);
    };
    for (int b = 0; b < kBandCount; ++b) {
        const double c = kBandCentres[static_cast<size_t>(b)];
        out->band_db[static_cast<size_t>(b)] =
            band(c / std::sqrt(2.0), std::min(c * std::sqrt(2.0), kTopFrequency));
    }
    out->broadband_db = band(20.0, kTopFrequency);
    return true;
}

}  // namespace rate_gains
