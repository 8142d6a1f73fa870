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

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace xtalk {

// Alignment, in bytes, of the arrays the aligned transforms work on.
inline constexpr size_t kFftAlignment = 64;

// A std::vector allocator whose arrays start on a kFftAlignment boundary.
template <typename T>
struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <typename U>
    explicit AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kFftAlignment)));
    }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(kFftAlignment)); }
    bool operator==(const AlignedAllocator&) const { return true; }
};
template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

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

    // The same on arrays that start on kFftAlignment boundaries, straight from and into them
    // (the audio thread's form). InverseAligned overwrites re and im.
    void ForwardAligned(const T* x, T* re, T* im);
    void InverseAligned(T* re, T* im, T* x);

  private:
    struct Impl;
    int n_;
    std::unique_ptr<Impl> impl_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace xtalk
