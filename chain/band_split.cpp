// band_split.cpp - see band_split.h.
#include "chain/band_split.h"

#include <cmath>
#include <complex>
#include <vector>

namespace surround {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFittedBand = 20000.0;  // Hz: the response is matched from 0 to here
constexpr int kGrid = 1000;              // frequencies of the fit over that band
constexpr int kIterations = 30;
constexpr int kFittedOrder = 4;  // of the filter whose poles are fitted too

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

Complex PackResponse(bool high, float frequency, uint32_t rate, double hz) {
    const float params[2] = {frequency, 0.0f};
    float c[5];
    if (high)
        tuvo::DesignHighPass2(params, rate, c);
    else
        tuvo::DesignLowPass2(params, rate, c);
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
    const float params[2] = {frequency, 0.0f};
    float reference[5];
    if (high)
        tuvo::DesignHighPass2(params, kSplitReferenceRate, reference);
    else
        tuvo::DesignLowPass2(params, kSplitReferenceRate, reference);
    const Complex pole =
        0.5 *
        (-static_cast<double>(reference[3]) +
         std::sqrt(Complex(static_cast<double>(reference[3]) * reference[3] - 4.0 * reference[4])));
    const Complex carried = std::exp(std::log(pole) * (double(kSplitReferenceRate) / rate));
    SplitCoefficients c;
    c.order = kSplitMaxOrder;
    c.a[0] = 1.0;
    c.a[1] = -2.0 * carried.real();
    c.a[2] = std::norm(carried);
    constexpr int kUnknowns = kSplitMaxOrder + 1;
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
        for (auto& section : sections_) section.Design(c.order, c.b.data(), c.a.data());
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
    for (auto& section : sections_) section.Reset();
}

void BandSplit::Process(const float* in_left, const float* in_right, float* out_left,
                        float* out_right, uint32_t frames) {
    if (!fitted_) {
        pack_.Process(in_left, in_right, out_left, out_right, frames);
        return;
    }
    const float* in[2] = {in_left, in_right};
    float* out[2] = {out_left, out_right};
    for (int ch = 0; ch < 2; ++ch) {
        auto& section = sections_[ch];
        for (uint32_t i = 0; i < frames; ++i)
            out[ch][i] = static_cast<float>(section.Step(static_cast<double>(in[ch][i])));
        // A recursion dying away would otherwise decay into denormals, which are slow on x86.
        section.ClearTiny(1e-30);
    }
}

}  // namespace surround
