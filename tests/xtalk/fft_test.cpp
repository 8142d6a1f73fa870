// fft_test.cpp - the real transforms against a direct discrete Fourier transform, both ways, in
// both precisions. Built twice on Linux: with FFTW and with the project's own transform.
#include "xtalk/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// The suite's name tells the two builds of this file apart.
#ifndef FFT_SUITE
#define FFT_SUITE RealFft
#endif

namespace {

template <typename T>
void CheckAgainstDirect(int n, double tolerance) {
    // Seeding the generator with n gives each size the same input on every run, so a failure at
    // one size reproduces exactly.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<T> x(static_cast<size_t>(n));
    for (T& v : x) v = static_cast<T>(u(rng));

    xtalk::RealFft<T> fft(n);
    // A real transform of n samples keeps only bins 0 through n/2, because the rest mirror them; n
    // = 8 gives 5 bins.
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    std::vector<T> re(static_cast<size_t>(fft.bins())), im(re.size());
    fft.Forward(x.data(), re.data(), im.data());
    const double pi = 3.14159265358979323846;
    double largest_error = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
        // The reference sum X[k] = sum of x[t] * e^(-2 pi i k t / n) is done in double for both
        // precisions, so it measures only the transform's own error.
        std::complex<double> direct = 0.0;
        for (int t = 0; t < n; ++t)
            direct += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * pi * k * t / n);
        largest_error =
            std::max(largest_error, std::abs(direct - std::complex<double>(re[k], im[k])));
    }
    // The allowed error grows with n, since each bin sums n rounded terms; for floats at n = 4096
    // that is 2e-5 * 4096, about 0.08.
    EXPECT_LT(largest_error, tolerance * n) << "forward, n = " << n;

    std::vector<T> back(static_cast<size_t>(n));
    // The inverse is expected to be unnormalised: it returns n times the input, so each sample is
    // divided by n before comparing.
    fft.Inverse(re.data(), im.data(), back.data());
    for (int t = 0; t < n; ++t)
        ASSERT_NEAR(back[static_cast<size_t>(t)] / n, x[static_cast<size_t>(t)], tolerance)
            << "inverse is n times the input, n = " << n << ", t = " << t;
}

TEST(FFT_SUITE, MatchesTheDirectTransformBothWays) {
    // Only powers of two are tried, from the smallest non-trivial size up to 4096.
    for (int n : {4, 8, 16, 128, 512, 1024, 4096}) {
        CheckAgainstDirect<double>(n, 1e-12);
        CheckAgainstDirect<float>(n, 2e-5);
    }
}

TEST(FFT_SUITE, AnImpulseHasAFlatSpectrumAndACosineOneBin) {
    const int n = 64;
    xtalk::RealFft<double> fft(n);
    std::vector<double> x(n, 0.0), re(fft.bins()), im(fft.bins());
    // A unit impulse at t = 0 has every bin equal to 1 + 0i, which checks scaling and phase at
    // once.
    x[0] = 1.0;
    fft.Forward(x.data(), re.data(), im.data());
    for (int k = 0; k < fft.bins(); ++k) {
        EXPECT_NEAR(re[k], 1.0, 1e-12);
        EXPECT_NEAR(im[k], 0.0, 1e-12);
    }
    // A cosine of 5 whole cycles in 64 samples splits its energy between bins 5 and 59; only bin 5
    // is stored, with magnitude n / 2 = 32, and every other bin is zero.
    for (int t = 0; t < n; ++t) x[t] = std::cos(2.0 * 3.14159265358979323846 * 5 * t / n);
    fft.Forward(x.data(), re.data(), im.data());
    for (int k = 0; k < fft.bins(); ++k)
        EXPECT_NEAR(std::hypot(re[k], im[k]), k == 5 ? n / 2.0 : 0.0, 1e-9);
}

}  // namespace
