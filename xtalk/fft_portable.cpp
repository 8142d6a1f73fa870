// fft_portable.cpp - the transforms without FFTW (xtalk/fft.h), for the Windows builds: an
// iterative radix-2 complex transform of size n / 2 carries the real sequence's even and odd
// samples as real and imaginary parts, and one pass of butterflies separates the two spectra.
#include <cmath>
#include <complex>
#include <vector>

#include "xtalk/fft.h"

namespace xtalk {

// Built once per size: the bit-reversal permutation, the twiddle tables and the half-size complex
// work array. Forward and Inverse both use the same work array, so one RealFft must not run two
// transforms at once.
template <typename T>
struct RealFft<T>::Impl {
    int half = 0;
    std::vector<int> reversed;           // bit-reversed order of the half-size transform
    std::vector<std::complex<T>> roots;  // e^(-2 pi i k / half), k < half / 2
    std::vector<std::complex<T>> twist;  // e^(-2 pi i k / n), k <= half
    std::vector<std::complex<T>> work;

    explicit Impl(int n) : half(n / 2) {
        const double pi = 3.14159265358979323846;
        // bits is log2(half): for n = 8, half = 4 and bits = 2, and index 1 (01) maps to 2 (10).
        int bits = 0;
        while ((1 << bits) < half) ++bits;
        reversed.resize(static_cast<size_t>(half));
        for (int i = 0; i < half; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            reversed[static_cast<size_t>(i)] = r;
        }
        // Only half / 2 roots are needed, because the stage of length len uses roots[k * stride] =
        // e^(-2 pi i k / len) with k < len / 2.
        for (int k = 0; k < half / 2; ++k)
            roots.emplace_back(static_cast<T>(std::cos(2 * pi * k / half)),
                               static_cast<T>(-std::sin(2 * pi * k / half)));
        // twist[k] is e^(-pi i k / half), which equals e^(-2 pi i k / n). It runs up to k = half,
        // where it is -1, for the Nyquist bin.
        for (int k = 0; k <= half; ++k)
            twist.emplace_back(static_cast<T>(std::cos(pi * k / half)),
                               static_cast<T>(-std::sin(pi * k / half)));
        work.resize(static_cast<size_t>(half));
    }

    // In place over `work`; `inverse` conjugates the roots.
    void Transform(bool inverse) {
        // Bit-reversal permutation; swapping only when r > i exchanges each pair exactly once.
        for (int i = 0; i < half; ++i) {
            const int r = reversed[static_cast<size_t>(i)];
            if (r > i) std::swap(work[static_cast<size_t>(i)], work[static_cast<size_t>(r)]);
        }
        const auto size = static_cast<size_t>(half);
        // Decimation-in-time butterflies, from pairs up to the whole array, with no scaling in
        // either direction.
        for (size_t len = 2; len <= size; len *= 2) {
            const size_t stride = size / len;
            for (size_t start = 0; start < size; start += len) {
                for (size_t k = 0; k < len / 2; ++k) {
                    std::complex<T> w = roots[k * stride];
                    if (inverse) w = std::conj(w);
                    std::complex<T>& a = work[start + k];
                    std::complex<T>& b = work[start + k + len / 2];
                    const std::complex<T> t = w * b;
                    b = a - t;
                    a = a + t;
                }
            }
        }
    }
};

template <typename T>
RealFft<T>::RealFft(int n) : n_(n), impl_(std::make_unique<Impl>(n)) {}

template <typename T>
RealFft<T>::~RealFft() = default;

template <typename T>
void RealFft<T>::Forward(const T* x, T* re, T* im) {
    Impl& m = *impl_;
    const int h = m.half;
    if (h < 1) return;  // sizes below 4 are not planned
    // Even samples become the real parts and odd samples the imaginary parts of h complex values.
    for (int i = 0; i < h; ++i) m.work[static_cast<size_t>(i)] = {x[2 * i], x[2 * i + 1]};
    m.Transform(false);
    // For k = 0 and k = h both indices wrap to 0, so z = zc = work[0]. Then even is its real part
    // and odd its imaginary part; bin 0 is their sum, and twist[h] = -1 makes bin h their
    // difference.
    for (int k = 0; k <= h; ++k) {
        const std::complex<T> z = m.work[static_cast<size_t>(k % h)];
        const std::complex<T> zc = std::conj(m.work[static_cast<size_t>((h - k) % h)]);
        const std::complex<T> even = (z + zc) * static_cast<T>(0.5);
        const std::complex<T> odd = (z - zc) * std::complex<T>(0, static_cast<T>(-0.5));
        const std::complex<T> y = even + m.twist[static_cast<size_t>(k)] * odd;
        re[k] = y.real();
        im[k] = y.imag();
    }
}

template <typename T>
void RealFft<T>::Inverse(const T* re, const T* im, T* x) {
    Impl& m = *impl_;
    const int h = m.half;
    // Rebuilds twice the half-size spectrum: a + b is 2E[k], (a - b) times the conjugated twist is
    // 2O[k], and work receives 2(E + iO).
    for (int k = 0; k < h; ++k) {
        const std::complex<T> a(re[k], im[k]);
        const std::complex<T> b(re[h - k], -im[h - k]);
        const std::complex<T> even = a + b;
        const std::complex<T> odd = (a - b) * std::conj(m.twist[static_cast<size_t>(k)]);
        m.work[static_cast<size_t>(k)] = even + std::complex<T>(0, 1) * odd;
    }
    // The unscaled size-h inverse multiplies by h more, so x comes out 2h = n times the original.
    m.Transform(true);
    for (int i = 0; i < h; ++i) {
        x[2 * i] = m.work[static_cast<size_t>(i)].real();
        x[2 * i + 1] = m.work[static_cast<size_t>(i)].imag();
    }
}

// This implementation reads and writes through plain pointers, so the aligned forms are the same
// calls as the plain ones.
template <typename T>
void RealFft<T>::ForwardAligned(const T* x, T* re, T* im) {
    Forward(x, re, im);
}

template <typename T>
void RealFft<T>::InverseAligned(T* re, T* im, T* x) {
    Inverse(re, im, x);
}

template class RealFft<float>;
template class RealFft<double>;

}  // namespace xtalk
