// fft_fftw.cpp - the transforms on FFTW (xtalk/fft.h). FFTW's planner is not thread-safe, so
// plans are made under one lock; executing a plan needs none.
#include <fftw3.h>

#include <mutex>

#include "xtalk/fft.h"

namespace xtalk {

namespace {

std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

// FFTW's single- and double-precision interfaces under one name.
template <typename T>
struct Fftw;

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static void* Malloc(size_t bytes) { return fftwf_malloc(bytes); }
    static void Free(void* p) { fftwf_free(p); }
    static Plan Forward(int n, float* in, Complex* out) {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan Inverse(int n, Complex* in, float* out) {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static void* Malloc(size_t bytes) { return fftw_malloc(bytes); }
    static void Free(void* p) { fftw_free(p); }
    static Plan Forward(int n, double* in, Complex* out) {
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan Inverse(int n, Complex* in, double* out) {
        return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

}  // namespace

template <typename T>
struct RealFft<T>::Impl {
    using F = Fftw<T>;
    T* real = nullptr;
    typename F::Complex* spectrum = nullptr;
    typename F::Plan forward = nullptr;
    typename F::Plan inverse = nullptr;

    explicit Impl(int n) {
        real = static_cast<T*>(F::Malloc(sizeof(T) * static_cast<size_t>(n)));
        spectrum = static_cast<typename F::Complex*>(
            F::Malloc(sizeof(typename F::Complex) * static_cast<size_t>(n / 2 + 1)));
        const std::lock_guard<std::mutex> hold(PlannerLock());
        forward = F::Forward(n, real, spectrum);
        inverse = F::Inverse(n, spectrum, real);
    }
    ~Impl() {
        {
            const std::lock_guard<std::mutex> hold(PlannerLock());
            F::Destroy(forward);
            F::Destroy(inverse);
        }
        F::Free(real);
        F::Free(spectrum);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

template <typename T>
RealFft<T>::RealFft(int n) : n_(n), impl_(std::make_unique<Impl>(n)) {}

template <typename T>
RealFft<T>::~RealFft() = default;

template <typename T>
void RealFft<T>::Forward(const T* x, T* re, T* im) {
    for (int i = 0; i < n_; ++i) impl_->real[i] = x[i];
    Impl::F::Execute(impl_->forward);
    for (int k = 0; k <= n_ / 2; ++k) {
        re[k] = impl_->spectrum[k][0];
        im[k] = impl_->spectrum[k][1];
    }
}

template <typename T>
void RealFft<T>::Inverse(const T* re, const T* im, T* x) {
    for (int k = 0; k <= n_ / 2; ++k) {
        impl_->spectrum[k][0] = re[k];
        impl_->spectrum[k][1] = im[k];
    }
    Impl::F::Execute(impl_->inverse);  // c2r overwrites its input, which is ours
    for (int i = 0; i < n_; ++i) x[i] = impl_->real[i];
}

template class RealFft<float>;
template class RealFft<double>;

}  // namespace xtalk
