// The vector kernels of the audio path against their scalar forms: the FIR block (baseline and
// wider paths), the steady delay lines and the paired equalisers' output sums give the very
// same samples.
#include "effects/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/delay_line.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed) >> 8) / 8388608.0f;
    }
    return v;
}

// Every tap count the binaural filters use and block lengths around the vector widths.
TEST(SimdFir, SameSamplesAsOneTapAtATimeOnEveryPath) {
    for (const bool wide : {false, true}) {
        tuvo::simd::AllowWide(wide);
        for (const int32_t taps : {2, 8, 16, 32, 64, 128}) {
            for (const int32_t m : {1, 3, 4, 15, 16, 17, 33, 256}) {
                const std::vector<float> c = Noise(taps, 7 + taps);
                const std::vector<float> x = Noise(taps + m, 3 + m);
                const float* at = x.data() + taps - 1;  // x[-N] readable
                std::vector<float> y(m);
                tuvo::simd::FirBlock(c.data(), taps - 1, at, y.data(), m);
                for (int32_t i = 0; i < m; ++i) {
                    float expected = c[0] * at[i];
                    for (int32_t k = 1; k < taps; ++k) expected += c[k] * at[i - k];
                    ASSERT_EQ(y[i], expected) << "wide " << wide << " taps " << taps << " i " << i;
                }
            }
        }
    }
    tuvo::simd::AllowWide(true);
}

// Steady lines of each interpolation kind, block by block, against DelayTick one sample at a
// time: the same samples, for delays inside the buffer and at its end.
TEST(SimdDelay, BlocksGiveTheSamplesOfSingleTicks) {
    for (const uint32_t kind :
         {tuvo::DELAY_INTERP_NONE, tuvo::DELAY_INTERP_LINEAR, tuvo::DELAY_INTERP_LAGRANGE}) {
        for (const float delay : {0.0f, 1.25f, 17.5f, 35.0f}) {
            tuvo::DelayLine* block = tuvo::DelayCreate(kind, 35, delay);
            tuvo::DelayLine* tick = tuvo::DelayCreate(kind, 35, delay);
            ASSERT_TRUE(block && tick);
            const std::vector<float> x = Noise(3000, 11);
            std::vector<float> y(x.size());
            size_t at = 0;
            for (const int32_t n : {5, 300, 1, 700, 1994}) {
                tuvo::DelayProcess(block, x.data() + at, y.data() + at, n);
                at += static_cast<size_t>(n);
            }
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(y[i], tuvo::DelayTick(tick, x[i])) << kind << " " << delay << " " << i;
            }
            tuvo::DelayFree(block);
            tuvo::DelayFree(tick);
        }
    }
}

// The equalisers' output sums over interleaved (left, right) frames against the sums written
// out one frame at a time (with fused products and sums on the wider path), on both paths, for
// the orders in use and lengths around the widths.
TEST(SimdEqualizer, PairedOutputSumsGiveTheSamplesOfSingleFrames) {
    for (const bool wide : {false, true}) {
        tuvo::simd::AllowWide(wide);
        for (const int32_t order : {2, 8, 16}) {
            for (const int32_t m : {1, 2, 3, 7, 8, 9, 17, 256}) {
                std::vector<double> pairs(2 * (order + 1)), w(2 * (order + m));
                const std::vector<float> pn = Noise(pairs.size(), 3 + order);
                const std::vector<float> wn = Noise(w.size(), 9 + m);
                for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = pn[i] * 0.7;
                for (size_t i = 0; i < w.size(); ++i) w[i] = wn[i] * 1000.0 + 1e-9 * i;
                const double* at = w.data() + 2 * order;  // frames w[-order] .. readable
                std::vector<float> yl(m), yr(m);
                tuvo::simd::PairFirBlock(pairs.data(), order, at, yl.data(), yr.data(), m);
                // The wider path rounds each product together with its sum.
                const bool fused = wide && tuvo::simd::WideAvailable();
                for (int32_t i = 0; i < m; ++i) {
                    for (int ch = 0; ch < 2; ++ch) {
                        double y = pairs[ch] * at[2 * i + ch];
                        for (int32_t k = 1; k <= order; ++k) {
                            const double b = pairs[2 * k + ch], x = at[2 * (i - k) + ch];
                            y = fused ? std::fma(b, x, y) : y + b * x;
                        }
                        ASSERT_EQ((ch == 0 ? yl : yr)[i], static_cast<float>(y))
                            << "wide " << wide << " order " << order << " m " << m << " frame " << i
                            << " channel " << ch;
                    }
                }
            }
        }
    }
    tuvo::simd::AllowWide(true);
}

}  // namespace
