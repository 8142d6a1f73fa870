// band_split_test.cpp - the crossover around the 3D stages splits alike at every rate: above
// 44100 Hz its fitted filters reproduce the 44100 Hz response, and as filters they run as their
// coefficients say.
#include "chain/band_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "chain/surround_chain.h"

namespace {

using surround::BandSplit;
using surround::kSplitFrequency;
using surround::kSplitReferenceRate;
using surround::Response;
using surround::SplitCoefficients;

std::complex<double> Of(Response r) {
    return {r.re, r.im};
}

TEST(BandSplit, FittedFiltersGiveThe44100HzResponseUpTo20kHz) {
    // Complex error, as a share of full gain: 0.001 moves a band by at most 0.01 dB where the
    // other band joins it; 48000 Hz, where only the zeros are fitted, strays near 20 kHz alone
    // (0.07 there, at most 0.6 dB in a sum that is an octave band's top few hundred hertz).
    struct Case {
        uint32_t rate;
        double tolerance;
    };
    for (const Case& t : {Case{48000, 0.07}, Case{88200, 0.001}, Case{96000, 0.001}}) {
        const uint32_t rate = t.rate;
        for (bool high : {false, true}) {
            SplitCoefficients c;
            ASSERT_TRUE(surround::FitSplit(high, kSplitFrequency, rate, &c)) << rate;
            double worst = 0.0;
            for (int step = 0; step <= 800; ++step) {
                const double hz = 25.0 * step;  // 0 to 20 kHz
                const auto want =
                    Of(surround::PackSplitResponse(high, kSplitFrequency, kSplitReferenceRate, hz));
                const auto got = Of(surround::SplitResponse(c, rate, hz));
                worst = std::max(worst, std::abs(got - want));
            }
            EXPECT_LT(worst, t.tolerance) << rate << " Hz, " << (high ? "high" : "low") << " pass";
            // The rate's own design is the fault being mended: it strays far more.
            const auto own = Of(surround::PackSplitResponse(high, kSplitFrequency, rate, 16000.0));
            const auto ref = Of(
                surround::PackSplitResponse(high, kSplitFrequency, kSplitReferenceRate, 16000.0));
            EXPECT_GT(std::abs(own - ref), 0.02) << rate;
        }
    }
}

// A sine through the running filter has the gain its design promises (the fitted filter's
// above 44100 Hz, the pack's own filter at 44100 Hz), and the output does not depend on how the
// stream is cut into blocks.
TEST(BandSplit, RunningFilterHasItsResponseInAnyBlocks) {
    struct Case {
        uint32_t rate;
        bool high;
        double hz;
    };
    for (const Case& t :
         {Case{96000, true, 12000.0}, Case{96000, false, 9000.0}, Case{48000, true, 15000.0},
          Case{48000, false, 3000.0}, Case{44100, false, 8000.0}, Case{88200, false, 1000.0}}) {
        const auto where = testing::Message() << t.rate << " Hz, " << t.hz << " Hz";
        const uint32_t frames = t.rate;  // one second: the start has long died away
        std::vector<float> in(frames), left(frames), right(frames);
        for (uint32_t i = 0; i < frames; ++i)
            in[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * t.hz * i / t.rate));
        BandSplit split;
        split.Prepare(t.high, kSplitFrequency, t.rate);
        split.Process(in.data(), in.data(), left.data(), right.data(), frames);
        double power_in = 0.0, power_out = 0.0;
        for (uint32_t i = frames / 2; i < frames; ++i) {
            power_in += in[i] * in[i];
            power_out += left[i] * left[i];
            ASSERT_EQ(left[i], right[i]) << where;
        }
        double want = 0.0;
        SplitCoefficients c;
        if (t.rate > kSplitReferenceRate) {
            ASSERT_TRUE(surround::FitSplit(t.high, kSplitFrequency, t.rate, &c));
            want = std::abs(Of(surround::SplitResponse(c, t.rate, t.hz)));
        } else {
            want = std::abs(Of(surround::PackSplitResponse(t.high, kSplitFrequency, t.rate, t.hz)));
        }
        EXPECT_NEAR(std::sqrt(power_out / power_in), want, 0.001) << where;

        // The same stream in blocks of 1, 7, 300 and 64 frames, over and over, in place.
        split.Reset();
        std::vector<float> l = in, r = in;
        const uint32_t sizes[] = {1, 7, 300, 64};
        for (uint32_t pos = 0, n = 0; pos < frames; ++n) {
            const uint32_t count = std::min(sizes[n % 4], frames - pos);
            split.Process(l.data() + pos, r.data() + pos, l.data() + pos, r.data() + pos, count);
            pos += count;
        }
        EXPECT_EQ(l, left) << where;
        EXPECT_EQ(r, right) << where;
    }
}

}  // namespace
