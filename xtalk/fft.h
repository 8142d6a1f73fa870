// fft.h - real-input discrete Fourier transforms of a fixed power-of-two size, for the designed
// crosstalk canceller (its design and its partitioned convolution).
//
// Linux builds use FFTW (plans made with FFTW_ESTIMATE, so that the same input always gives the
// same output bits). Windows builds, for which Debian packages no FFTW, use a small radix-2
// transform of the project's own (fft_portable.cpp) with the same interface and scaling.
//
// Spectra hold the n / 2 + 1 bins from 0 Hz to half the rate, split into real and imaginary
// parts: re[0 .. n/2], im[0 .. n/2].
#pragma once

#include <memory>

namespace xtalk {

template <typename T>
class RealFft {
  public:
    // [setup] Plans the transform of size n (a power of two, at least 4); allocates.
    explicit RealFft(int n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }

    // x (n values) to its spectrum. Allocates nothing.
    void Forward(const T* x, T* re, T* im);
    // The spectrum back to n values, unscaled: Inverse(Forward(x)) is n times x. Allocates
    // nothing.
    void Inverse(const T* re, const T* im, T* x);

  private:
    struct Impl;
    int n_;
    std::unique_ptr<Impl> impl_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace xtalk
