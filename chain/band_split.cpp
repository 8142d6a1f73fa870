// band_split.cpp - see band_split.h.
#include "chain/band_split.h"

#include <cmath>
#include <complex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace surround {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFittedBand = 20000.0;  // Hz: the response is matched from 0 to here
constexpr int kGrid = 1000;              // frequencies of the fit over that band
constexpr int kIterations = 30;
constexpr int kFittedOrder = 4;       // of the filter whose poles are fitted too
constexpr int kCarriedPoleZeros = 4;  // the numerator's order under the carried poles

// Numerator or denominator at z^-1 = `zi`.
template <size_t N>
Complex Polynomial(const std::array<double, N>& c, Complex zi) {
    Complex sum = 0.0, power = 1.0;
    for (double v : c) {
        sum += v * power;
        power *= zi;
    }
    return sum;
}

// The pack's two-pole design at `rate`: b[0..2], then a[1..2].
void PackDesign(bool high, float frequency, uint32_t rate, float c[5]) {
    const float params[2] = {frequency, 0.0f};
    if (high)
        tuvo::DesignHighPass2(params, rate, c);
    else
        tuvo::DesignLowPass2(params, rate, c);
}

Complex PackResponse(bool high, float frequency, uint32_t rate, double hz) {
    float c[5];
    PackDesign(high, frequency, rate, c);
    const std::array<double, 3> b = {c[0], c[1], c[2]};
    const std::array<double, 3> a = {1.0, c[3], c[4]};
    const Complex zi = std::polar(1.0, -2.0 * kPi * hz / rate);
    return Polynomial(b, zi) / Polynomial(a, zi);
}

// Solves m x = v (n unknowns, m row-major) by elimination with partial pivoting.
std::vector<double> Solve(std::vector<double> m, std::vector<double> v, int n) {
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(m[r * n + i]) > std::fabs(m[pivot * n + i])) pivot = r;
        for (int c = 0; c < n; ++c) std::swap(m[i * n + c], m[pivot * n + c]);
        std::swap(v[i], v[pivot]);
        for (int r = i + 1; r < n; ++r) {
            const double f = m[r * n + i] / m[i * n + i];
            for (int c = i; c < n; ++c) m[r * n + c] -= f * m[i * n + c];
            v[r] -= f * v[i];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double t = v[i];
        for (int c = i + 1; c < n; ++c) t -= m[i * n + c] * x[c];
        x[i] = t / m[i * n + i];
    }
    return x;
}

// Every pole inside the unit circle: the step-down recursion's reflection coefficients all
// below 1 in magnitude.
bool Stable(const std::array<double, kSplitMaxOrder + 1>& a) {
    std::vector<double> p(a.begin(), a.end());
    for (int n = kSplitMaxOrder; n >= 1; --n) {
        const double k = p[n];
        if (!(std::fabs(k) < 1.0)) return false;
        std::vector<double> q(n);
        for (int i = 0; i < n; ++i) q[i] = (p[i] - k * p[n - i]) / (1.0 - k * k);
        p = q;
    }
    return true;
}

// Steiglitz-McBride: each pass solves the linear problem B - T A = min, weighted by the previous
// pass's 1 / |A|^2, which converges on the output error |B / A - T|.
SplitCoefficients FitPolesAndZeros(const std::vector<Complex>& target,
                                   const std::vector<Complex>& zi) {
    constexpr int kOrder = kFittedOrder;
    constexpr int kUnknowns = 2 * kOrder + 1;  // b[0..N], a[1..N]
    SplitCoefficients c;
    c.order = kOrder;
    c.a[0] = 1.0;
    std::array<Complex, kUnknowns> basis;
    for (int pass = 0; pass < kIterations; ++pass) {
        std::vector<double> m(kUnknowns * kUnknowns, 0.0), v(kUnknowns, 0.0);
        for (size_t k = 0; k < target.size(); ++k) {
            const double weight = 1.0 / std::norm(Polynomial(c.a, zi[k]));
            Complex power = 1.0;
            for (int i = 0; i <= kOrder; ++i, power *= zi[k]) basis[i] = power;
            power = zi[k];
            for (int i = 1; i <= kOrder; ++i, power *= zi[k])
                basis[kOrder + i] = -target[k] * power;
            for (int i = 0; i < kUnknowns; ++i) {
                for (int j = 0; j < kUnknowns; ++j)
                    m[i * kUnknowns + j] += weight * std::real(std::conj(basis[i]) * basis[j]);
                v[i] += weight * std::real(std::conj(basis[i]) * target[k]);
            }
        }
        const std::vector<double> x = Solve(m, v, kUnknowns);
        for (int i = 0; i <= kOrder; ++i) c.b[i] = x[i];
        for (int i = 1; i <= kOrder; ++i) c.a[i] = x[kOrder + i];
    }
    return c;
}

// The reference's pole pair carried to the rate by its place in continuous time (z = e^(s T)),
// and the numerator over it that fits best: a linear problem, stable by construction.
SplitCoefficients FitZeros(bool high, float frequency, uint32_t rate,
                           const std::vector<Complex>& target, const std::vector<Complex>& zi) {
    float reference[5];
    PackDesign(high, frequency, kSplitReferenceRate, reference);
    const Complex pole =
        0.5 *
        (-static_cast<double>(reference[3]) +
         std::sqrt(Complex(static_cast<double>(reference[3]) * reference[3] - 4.0 * reference[4])));
    const Complex carried = std::exp(std::log(pole) * (double(kSplitReferenceRate) / rate));
    SplitCoefficients c;
    c.order = kCarriedPoleZeros;
    c.a[0] = 1.0;
    c.a[1] = -2.0 * carried.real();
    c.a[2] = std::norm(carried);
    constexpr int kUnknowns = kCarriedPoleZeros + 1;
    std::vector<double> m(kUnknowns * kUnknowns, 0.0), v(kUnknowns, 0.0);
    std::array<Complex, kUnknowns> basis;
    for (size_t k = 0; k < target.size(); ++k) {
        Complex power = 1.0 / Polynomial(c.a, zi[k]);
        for (int i = 0; i < kUnknowns; ++i, power *= zi[k]) basis[i] = power;
        for (int i = 0; i < kUnknowns; ++i) {
            for (int j = 0; j < kUnknowns; ++j)
                m[i * kUnknowns + j] += std::real(std::conj(basis[i]) * basis[j]);
            v[i] += std::real(std::conj(basis[i]) * target[k]);
        }
    }
    const std::vector<double> x = Solve(m, v, kUnknowns);
    for (int i = 0; i < kUnknowns; ++i) c.b[i] = x[i];
    return c;
}

// w[i] = x[i] - (a[P] w[i-P] + .. + a[1] w[i-1]) for both channels, the past values of each
// channel in registers when the order is known (`Poles`), the newest past value added last so
// that each sample waits on the one before by one product and one subtraction only.
template <int Poles>
void Recursion(const double* a, const float* xl, const float* xr, double* wl, double* wr,
               uint32_t n, int poles = Poles) {
    if constexpr (Poles > 0) {
        std::array<double, Poles> pl, pr;  // pl[k - 1] = w[i - k]
        for (int k = 1; k <= Poles; ++k) {
            pl[k - 1] = wl[-k];
            pr[k - 1] = wr[-k];
        }
        for (uint32_t i = 0; i < n; ++i) {
            double fl = a[Poles] * pl[Poles - 1], fr = a[Poles] * pr[Poles - 1];
            for (int k = Poles - 1; k >= 2; --k) {
                fl += a[k] * pl[k - 1];
                fr += a[k] * pr[k - 1];
            }
            const double l = (static_cast<double>(xl[i]) - fl) - a[1] * pl[0];
            const double r = (static_cast<double>(xr[i]) - fr) - a[1] * pr[0];
            for (int k = Poles - 1; k > 0; --k) {
                pl[k] = pl[k - 1];
                pr[k] = pr[k - 1];
            }
            pl[0] = wl[i] = l;
            pr[0] = wr[i] = r;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            double fl = 0.0, fr = 0.0;
            for (int k = poles; k >= 1; --k) {
                fl += a[k] * wl[static_cast<ptrdiff_t>(i) - k];
                fr += a[k] * wr[static_cast<ptrdiff_t>(i) - k];
            }
            wl[i] = static_cast<double>(xl[i]) - fl;
            wr[i] = static_cast<double>(xr[i]) - fr;
        }
    }
}

}  // namespace

Response PackSplitResponse(bool high, float frequency, uint32_t rate, double hz) {
    const Complex h = PackResponse(high, frequency, rate, hz);
    return {h.real(), h.imag()};
}

Response SplitResponse(const SplitCoefficients& c, uint32_t rate, double hz) {
    const Complex zi = std::polar(1.0, -2.0 * kPi * hz / rate);
    const Complex h = Polynomial(c.b, zi) / Polynomial(c.a, zi);
    return {h.real(), h.imag()};
}

bool FitSplit(bool high, float frequency, uint32_t rate, SplitCoefficients* out) {
    std::vector<Complex> target(kGrid + 1), zi(kGrid + 1);
    for (int k = 0; k <= kGrid; ++k) {
        const double hz = kFittedBand * k / kGrid;
        target[k] = PackResponse(high, frequency, kSplitReferenceRate, hz);
        zi[k] = std::polar(1.0, -2.0 * kPi * hz / rate);
    }
    SplitCoefficients c = FitPolesAndZeros(target, zi);
    if (!Stable(c.a)) c = FitZeros(high, frequency, rate, target, zi);
    if (!Stable(c.a)) return false;
    *out = c;
    return true;
}

void BandSplit::Prepare(bool high, float frequency, uint32_t rate) {
    SplitCoefficients c;
    fitted_ = rate > kSplitReferenceRate && FitSplit(high, frequency, rate, &c);
    if (fitted_) {
        c_ = c;
        // The orders actually used: the carried-pole fit has two poles under more zeros.
        poles_ = c.order;
        while (poles_ > 0 && c.a[poles_] == 0.0) --poles_;
        zeros_ = c.order;
        while (zeros_ > 0 && c.b[zeros_] == 0.0) --zeros_;
        history_ = std::max(poles_, zeros_);
        for (auto& line : line_) line.assign(history_ + kChunk, 0.0);
        return;
    }
    const float params[1] = {frequency};
    pack_.Prepare(high ? tuvo::FilterKind::kHighPass2 : tuvo::FilterKind::kLowPass2, rate, params,
                  1);
}

void BandSplit::Reset() {
    if (!fitted_) {
        pack_.Reset();
        return;
    }
    for (auto& line : line_) std::fill(line.begin(), line.end(), 0.0);
}

void BandSplit::Process(const float* in_left, const float* in_right, float* out_left,
                        float* out_right, uint32_t frames) {
    if (!fitted_) {
        pack_.Process(in_left, in_right, out_left, out_right, frames);
        return;
    }
    float* out[2] = {out_left, out_right};
    const auto h = static_cast<uint32_t>(history_);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kChunk, frames - done);
        // The recursion, both channels in step; wl[i - k] is w[t - k] of frame i.
        double* wl = line_[0].data() + h;
        double* wr = line_[1].data() + h;
        if (poles_ == 2)
            Recursion<2>(c_.a.data(), in_left + done, in_right + done, wl, wr, n);
        else if (poles_ == 4)
            Recursion<4>(c_.a.data(), in_left + done, in_right + done, wl, wr, n);
        else
            Recursion<0>(c_.a.data(), in_left + done, in_right + done, wl, wr, n, poles_);
        // The zeros: every output of the block on its own, two at a time. The input was read
        // whole above, so the output may be the same buffer.
        for (int ch = 0; ch < 2; ++ch) {
            double* line = line_[ch].data();
            const double* w = line + h;
            float* y = out[ch] + done;
            uint32_t i = 0;
#if defined(__SSE2__)
            for (; i + 2 <= n; i += 2) {
                __m128d sum = _mm_mul_pd(_mm_set1_pd(c_.b[0]), _mm_loadu_pd(w + i));
                for (int k = 1; k <= zeros_; ++k)
                    sum =
                        _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(c_.b[k]), _mm_loadu_pd(w + i - k)));
                const __m128 pair = _mm_cvtpd_ps(sum);
                _mm_storel_pi(reinterpret_cast<__m64*>(y + i), pair);
            }
#endif
            for (; i < n; ++i) {
                double sum = c_.b[0] * w[i];
                for (int k = 1; k <= zeros_; ++k) sum += c_.b[k] * w[static_cast<ptrdiff_t>(i) - k];
                y[i] = static_cast<float>(sum);
            }
            // The block's last values are the next block's history; a recursion dying away
            // would decay into denormals, which are slow on x86.
            for (uint32_t k = 0; k < h; ++k) {
                const double v = line[n + k];
                line[k] = std::fabs(v) < 1e-30 ? 0.0 : v;
            }
        }
        done += n;
    }
}

}  // namespace surround
