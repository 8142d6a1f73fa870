// fft_fftw.cpp - the transforms on FFTW (xtalk/fft.h). FFTW's planner is not thread-safe, so
// plans are made under one lock; executing a plan needs none.
#include <fftw3.h>

#include <mutex>

#include "xtalk/fft.h"

namespace xtalk {

namespace {

// One mutex for every RealFft of both precisions, created on first use, so it exists before the
// first plan is made.
std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

// FFTW's single- and double-precision interfaces under one name.
template <typename T>
struct Fftw;

// Each member forwards to the fftwf_ call of the same role, and every plan it makes uses
// FFTW_ESTIMATE; Fftw<double> below does the same on the fftw_ calls.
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
    // A guru split plan: one dimension of n points with unit input and output strides, no loop of
    // repeated transforms (howmany rank 0), and real and imaginary parts in separate arrays, as
    // fft.h lays spectra out.
    static Plan SplitForward(int n, float* in, float* re, float* im) {
        fftwf_iodim dim{n, 1, 1};
        return fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, in, re, im, FFTW_ESTIMATE);
    }
    static Plan SplitInverse(int n, float* re, float* im, float* out) {
        fftwf_iodim dim{n, 1, 1};
        return fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, out, FFTW_ESTIMATE);
    }
    // New-array execution runs plan p on arrays other than the ones it was planned on, which must
    // match them in size, strides and alignment.
    static void ExecuteForward(Plan p, float* in, float* re, float* im) {
        fftwf_execute_split_dft_r2c(p, in, re, im);
    }
    static void ExecuteInverse(Plan p, float* re, float* im, float* out) {
        fftwf_execute_split_dft_c2r(p, re, im, out);
    }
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
    static Plan SplitForward(int n, double* in, double* re, double* im) {
        fftw_iodim dim{n, 1, 1};
        return fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, in, re, im, FFTW_ESTIMATE);
    }
    static Plan SplitInverse(int n, double* re, double* im, double* out) {
        fftw_iodim dim{n, 1, 1};
        return fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, out, FFTW_ESTIMATE);
    }
    static void ExecuteForward(Plan p, double* in, double* re, double* im) {
        fftw_execute_split_dft_r2c(p, in, re, im);
    }
    static void ExecuteInverse(Plan p, double* re, double* im, double* out) {
        fftw_execute_split_dft_c2r(p, re, im, out);
    }
};

}  // namespace

// Holds two pairs of plans. The plain pair is bound to FFTW-allocated buffers that Forward and
// Inverse copy through. The split pair is planned on the aligned vectors but is then run on the
// caller's arrays.
template <typename T>
struct RealFft<T>::Impl {
    using F = Fftw<T>;
    T* real = nullptr;
    typename F::Complex* spectrum = nullptr;
    typename F::Plan forward = nullptr;
    typename F::Plan inverse = nullptr;
    // The split plans run on the caller's arrays, which start on kFftAlignment boundaries as
    // these did when the plans were made (FFTW requires the same alignment).
    AlignedVector<T> split_real, split_re, split_im;
    typename F::Plan split_forward = nullptr;
    typename F::Plan split_inverse = nullptr;

    explicit Impl(int n)
        : split_real(static_cast<size_t>(n)),
          split_re(static_cast<size_t>(n / 2 + 1)),
          split_im(static_cast<size_t>(n / 2 + 1)) {
        // FFTW's allocator aligns these buffers. The split vectors were already built by the
        // initialiser list, so all arrays exist before any plan is made.
        real = static_cast<T*>(F::Malloc(sizeof(T) * static_cast<size_t>(n)));
        spectrum = static_cast<typename F::Complex*>(
            F::Malloc(sizeof(typename F::Complex) * static_cast<size_t>(n / 2 + 1)));
        // Held for all four plans and released at the end of the constructor.
        const std::lock_guard<std::mutex> hold(PlannerLock());
        forward = F::Forward(n, real, spectrum);
        inverse = F::Inverse(n, spectrum, real);
        split_forward = F::SplitForward(n, split_real.data(), split_re.data(), split_im.data());
        split_inverse = F::SplitInverse(n, split_re.data(), split_im.data(), split_real.data());
    }
    // FFTW allows only execution from several threads at once, so destroying plans takes the
    // planner lock too. The buffers are freed afterwards, and the aligned vectors only after this
    // body, once no plan refers to them.
    ~Impl() {
        {
            const std::lock_guard<std::mutex> hold(PlannerLock());
            F::Destroy(forward);
            F::Destroy(inverse);
            F::Destroy(split_forward);
            F::Destroy(split_inverse);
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
    // Copies in because the plan is bound to impl_->real, so x may have any alignment.
    for (int i = 0; i < n_; ++i) impl_->real[i] = x[i];
    Impl::F::Execute(impl_->forward);
    // fftw_complex is a two-element array, [0] real and [1] imaginary; bins 0 through n / 2
    // inclusive are copied out.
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
    // The output is unscaled: with n = 8, a round trip through Forward and then Inverse returns 8
    // times each sample.
    for (int i = 0; i < n_; ++i) x[i] = impl_->real[i];
}

template <typename T>
void RealFft<T>::ForwardAligned(const T* x, T* re, T* im) {
    // The cast only fits FFTW's non-const parameter. Nothing is copied, so x, re and im must have
    // the plan's alignment.
    Impl::F::ExecuteForward(impl_->split_forward, const_cast<T*>(x), re, im);
}

template <typename T>
void RealFft<T>::InverseAligned(T* re, T* im, T* x) {
    Impl::F::ExecuteInverse(impl_->split_inverse, re, im, x);
}

// Explicit instantiation of both precisions, matching the extern declarations in fft.h.
template class RealFft<float>;
template class RealFft<double>;

}  // namespace xtalk
