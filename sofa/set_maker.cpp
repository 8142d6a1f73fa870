// set_maker.cpp - the pipeline from measurements to the pack's HRTF sets (sofa/set_maker.h).
#include "sofa/set_maker.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sofa {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The last taps of a stored record over which it fades out (a half cosine) instead of ending
// abruptly, which would ripple its spectrum.
constexpr int kFadeTaps = 16;

// The diffuse-field equaliser: smoothing width, and the band over which it follows the inverse
// of the average. Above the high edge the measurement is noise and the equaliser holds its edge
// value. Below the low edge the measuring loudspeaker rolls off; the equaliser goes on lifting
// the bass (a head is transparent to it, so the responses should be flat there, and a flat bass
// is short enough for the stored taps, where the loudspeaker's roll-off rings for milliseconds),
// but by at most kBassBoostDb more than at the edge.
// A sixth of an octave: a third smears the KEMAR average's steep fall above 12 kHz (about 12 dB
// by 16 kHz) so that the 44100 Hz set would stay 2.1 dB off flat around 13 to 15 kHz; a sixth
// leaves every stored set within 1 dB of flat from 200 Hz to 0.4 x its rate.
constexpr double kSmoothingOctaves = 1.0 / 6.0;
constexpr double kEqualiserLow = 200.0;
constexpr double kEqualiserHigh = 18000.0;
constexpr double kBassBoostDb = 15.0;

// Gain of every stored record after the equaliser, so that the diffuse-field average of a set is
// this many dB; chosen so that the whole chain's largest band gain stays at or below +6 dB, and
// full-scale music therefore does not clip with "-6 dB Pad" on.
constexpr double kOverallGainDb = -3.0;

// Transform size of the minimum-phase conversion and of the cross-correlation: 16 times the
// longest response (512 taps at 44100 Hz), so that the cepstrum hardly aliases and no
// correlation lag wraps; longer responses get a larger transform.
constexpr int kSmallestFft = 8192;

// The magnitude floor of the cepstrum, relative to the response's peak magnitude (-100 dB):
// the log of a deep notch (or of the resampler's stop band) must stay finite.
constexpr double kMagnitudeFloor = 1e-5;

// Band of the cross-correlation that measures the interaural delay: the band where the ear
// uses time differences. Full weight up to 1 kHz, a raised-cosine taper to 0 at 2 kHz.
constexpr double kItdBandPass = 1000.0;
constexpr double kItdBandStop = 2000.0;
// Lags searched for the correlation peak: plus or minus 1 ms, beyond any head's delay.
constexpr double kItdSearchSeconds = 0.001;

struct SetFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int FftSizeFor(int length) {
    int size = kSmallestFft;
    while (size < 16 * length) size *= 2;
    return size;
}

// ---- transforms ----------------------------------------------------------------------------

class Fft {
  public:
    explicit Fft(int size) : size_(size), bins_(size / 2 + 1) {
        time_ = fftw_alloc_real(size_);
        freq_ = fftw_alloc_complex(bins_);
        forward_ = fftw_plan_dft_r2c_1d(size_, time_, freq_, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_1d(size_, freq_, time_, FFTW_ESTIMATE);
    }
    ~Fft() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(time_);
        fftw_free(freq_);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int size() const { return size_; }
    int bins() const { return bins_; }

    // Spectrum of x (zero-padded to the transform size).
    std::vector<std::complex<double>> Forward(const std::vector<double>& x) {
        std::fill(time_, time_ + size_, 0.0);
        std::copy(x.begin(), x.begin() + std::min<std::ptrdiff_t>(std::ssize(x), size_), time_);
        fftw_execute(forward_);
        std::vector<std::complex<double>> s(bins_);
        for (int k = 0; k < bins_; ++k) s[k] = {freq_[k][0], freq_[k][1]};
        return s;
    }
    // Real signal of a half spectrum, scaled so that Inverse(Forward(x)) == x.
    std::vector<double> Inverse(const std::vector<std::complex<double>>& s) {
        for (int k = 0; k < bins_; ++k) {
            freq_[k][0] = s[k].real();
            freq_[k][1] = s[k].imag();
        }
        fftw_execute(inverse_);
        std::vector<double> x(time_, time_ + size_);
        for (double& v : x) v /= size_;
        return x;
    }

  private:
    int size_;
    int bins_;
    double* time_;
    fftw_complex* freq_;
    fftw_plan forward_;
    fftw_plan inverse_;
};

// Magnitude response of h (zero-padded to the transform size).
std::vector<double> Magnitude(Fft& fft, const float* h, int n) {
    std::vector<std::complex<double>> spectrum = fft.Forward(std::vector<double>(h, h + n));
    std::vector<double> out(fft.bins());
    for (int k = 0; k < fft.bins(); ++k) out[k] = std::abs(spectrum[k]);
    return out;
}

// The minimum-phase response (a transform's length) of a magnitude response given at the
// transform's frequencies, by the real cepstrum: the log magnitude's cepstrum folded onto
// positive quefrencies is the cepstrum of the minimum-phase response (its log spectrum), which
// the exponential turns back into a spectrum. The result starts at once: no onset delay, no
// excess phase.
std::vector<double> MinimumPhaseOf(Fft& fft, const std::vector<double>& magnitude) {
    const int size = fft.size();
    double peak = 0;
    for (double v : magnitude) peak = std::max(peak, v);
    double floor = std::max(peak * kMagnitudeFloor, 1e-30);
    std::vector<std::complex<double>> log_mag(fft.bins());
    for (int k = 0; k < fft.bins(); ++k) log_mag[k] = std::log(std::max(magnitude[k], floor));
    std::vector<double> cepstrum = fft.Inverse(log_mag);
    std::vector<double> folded(size, 0.0);
    folded[0] = cepstrum[0];
    for (int i = 1; i < size / 2; ++i) folded[i] = 2.0 * cepstrum[i];
    folded[size / 2] = cepstrum[size / 2];
    std::vector<std::complex<double>> log_min = fft.Forward(folded);
    for (auto& v : log_min) v = std::exp(v);
    return fft.Inverse(log_min);
}

// Minimum-phase version of a measured response, as long as the response.
std::vector<double> MinimumPhase(Fft& fft, const float* h, int n) {
    std::vector<double> out = MinimumPhaseOf(fft, Magnitude(fft, h, n));
    out.resize(n);
    return out;
}

// Lag in samples (fractional) by which `a` follows `b`: the peak of their cross-correlation in
// the low band, within the search span, refined by a parabola through the three best lags.
double CorrelationLag(Fft& fft, const std::vector<double>& a, const std::vector<double>& b,
                      int rate) {
    const int size = fft.size();
    std::vector<std::complex<double>> sa = fft.Forward(a);
    std::vector<std::complex<double>> sb = fft.Forward(b);
    std::vector<std::complex<double>> cross(fft.bins());
    for (int k = 0; k < fft.bins(); ++k) {
        double f = static_cast<double>(k) * rate / size;
        double w = 0;
        if (f <= kItdBandPass) {
            w = 1;
        } else if (f < kItdBandStop) {
            w = 0.5 + 0.5 * std::cos(kPi * (f - kItdBandPass) / (kItdBandStop - kItdBandPass));
        }
        cross[k] = sa[k] * std::conj(sb[k]) * w;
    }
    std::vector<double> r = fft.Inverse(cross);  // r[t] = sum a[n + t] b[n], t modulo the size
    auto at = [&](int lag) { return r[(lag + size) % size]; };
    int span = static_cast<int>(std::ceil(kItdSearchSeconds * rate));
    int best = -span;
    for (int lag = -span + 1; lag <= span; ++lag)
        if (at(lag) > at(best)) best = lag;
    double ym = at(best - 1), y0 = at(best), yp = at(best + 1);
    double denom = ym - 2 * y0 + yp;
    double shift = denom < 0 ? 0.5 * (ym - yp) / denom : 0.0;
    return best + std::clamp(shift, -0.5, 0.5);
}

// ---- the grid ------------------------------------------------------------------------------

// The grid direction at `elevation` (a ring's) and `azimuth` degrees toward the right (one of
// the ring's azimuths).
int DirectionAt(int ring, double azimuth) {
    const int n = kRings[ring].azimuths;
    const int k = static_cast<int>(std::lround(azimuth * n / 360.0)) % n;
    return GridIndex(ring, k);
}

// Left/right symmetry: the left ear at azimuth -a equals the right ear at +a (to 1e-6 of the
// largest tap) for every direction.
bool IsSymmetric(const Measurements& m) {
    float peak = 0;
    for (float v : m.ir) peak = std::max(peak, std::fabs(v));
    for (int e = 0; e < kRingCount; ++e) {
        for (int k = 0; k < kRings[e].azimuths; ++k) {
            const double a = k * 360.0 / kRings[e].azimuths;
            const float* l = m.Ear(DirectionAt(e, a), true);
            const float* r = m.Ear(DirectionAt(e, std::fmod(360.0 - a, 360.0)), false);
            for (int i = 0; i < m.length; ++i)
                if (std::fabs(l[i] - r[i]) > 1e-6f * peak) return false;
        }
    }
    return true;
}

struct Position {
    int ring;
    int index;       // stored azimuth index
    double azimuth;  // degrees toward the right
};

std::vector<Position> StoredPositions(bool symmetric) {
    std::vector<Position> out;
    for (int e = 0; e < kRingCount; ++e) {
        int n = kRings[e].azimuths;
        int stored = symmetric ? n / 2 + 1 : n;
        for (int j = 0; j < stored; ++j) out.push_back({e, j, j * 360.0 / n});
    }
    return out;
}

// Interaural delay of each stored position in seconds, positive when the left ear hears later.
// The cross-correlation of the measured pair gives the delay a listener hears; the rendered pair
// is the minimum-phase pair plus a pure delay, and the minimum-phase pair keeps a small lag of
// its own (the two ears' low-band group delays differ), so the pure delay is the measured lag
// less the minimum-phase pair's lag. The rendered pair then correlates at the measured lag.
std::vector<double> InterauralDelays(Fft& fft, const Measurements& m,
                                     const std::vector<Position>& positions) {
    std::vector<double> out;
    for (const Position& p : positions) {
        const int i = DirectionAt(p.ring, p.azimuth);
        const float* l = m.Ear(i, true);
        const float* r = m.Ear(i, false);
        std::vector<double> ld(l, l + m.length), rd(r, r + m.length);
        double measured = CorrelationLag(fft, ld, rd, m.rate);
        double residual = CorrelationLag(fft, MinimumPhase(fft, l, m.length),
                                         MinimumPhase(fft, r, m.length), m.rate);
        out.push_back((measured - residual) / m.rate);
    }
    return out;
}

// ---- the diffuse-field equaliser -----------------------------------------------------------

// Solid angle (steradians) that one direction of ring e stands for: the ring's band of
// elevations, from halfway to the ring below to halfway to the ring above (the lowest ring
// reaches as far below itself as toward the ring above; the top ring is the pole), shared by
// the ring's azimuths.
double RingWeight(int e) {
    const auto elevation = [](int i) { return static_cast<double>(kRings[i].elevation); };
    const double below = e > 0 ? (elevation(e - 1) + elevation(e)) / 2
                               : elevation(0) - (elevation(1) - elevation(0)) / 2;
    const double above = e + 1 < kRingCount ? (elevation(e) + elevation(e + 1)) / 2 : 90.0;
    const double lo = std::max(below, -90.0) * kPi / 180, hi = std::min(above, 90.0) * kPi / 180;
    return 2 * kPi * (std::sin(hi) - std::sin(lo)) / kRings[e].azimuths;
}

// The diffuse-field average: the power spectrum of every direction, both ears, over the whole
// grid (both sides), weighted by solid angle, at the measurements' rate.
std::vector<double> DiffuseField(Fft& fft, const Measurements& m) {
    std::vector<double> power(fft.bins(), 0.0);
    double total = 0;
    for (int e = 0; e < kRingCount; ++e) {
        const double w = RingWeight(e);
        for (int k = 0; k < kRings[e].azimuths; ++k) {
            const int i = DirectionAt(e, k * 360.0 / kRings[e].azimuths);
            for (bool left : {true, false}) {
                const std::vector<double> mag = Magnitude(fft, m.Ear(i, left), m.length);
                for (int b = 0; b < fft.bins(); ++b) power[b] += w * mag[b] * mag[b];
                total += w;
            }
        }
    }
    for (double& p : power) p /= total;
    return power;
}

// Powers averaged over `octaves` around each bin (a band from f 2^(-octaves/2) to
// f 2^(octaves/2), at least the bin itself).
std::vector<double> Smooth(const std::vector<double>& power, double octaves) {
    const int n = static_cast<int>(power.size());
    std::vector<double> sum(n + 1, 0.0);
    for (int k = 0; k < n; ++k) sum[k + 1] = sum[k] + power[k];
    std::vector<double> out(n);
    const double half = std::pow(2.0, octaves / 2);
    for (int k = 0; k < n; ++k) {
        const int lo = std::clamp(static_cast<int>(std::ceil(k / half)), 0, k);
        const int hi = std::clamp(static_cast<int>(std::floor(k * half)), k, n - 1);
        out[k] = (sum[hi + 1] - sum[lo]) / (hi + 1 - lo);
    }
    return out;
}

// The equaliser's magnitude at each bin: the inverse of the smoothed diffuse-field average
// (as an amplitude), limited outside kEqualiserLow .. kEqualiserHigh, and the overall gain.
std::vector<double> Equaliser(const std::vector<double>& diffuse_field, int rate, int fft_size) {
    const std::vector<double> smooth = Smooth(diffuse_field, kSmoothingOctaves);
    const double bin = static_cast<double>(rate) / fft_size;
    const int top = static_cast<int>(smooth.size()) - 1;
    const int lo = std::min(static_cast<int>(std::lround(kEqualiserLow / bin)), top);
    const int hi = std::min(static_cast<int>(std::lround(kEqualiserHigh / bin)), top);
    const double gain = std::pow(10.0, kOverallGainDb / 20);
    std::vector<double> eq(smooth.size());
    const double bass_floor = smooth[lo] * std::pow(10.0, -kBassBoostDb / 10);
    for (size_t k = 0; k < smooth.size(); ++k) {
        const double power = k < static_cast<size_t>(lo) ? std::max(smooth[k], bass_floor)
                                                         : smooth[std::min<size_t>(k, hi)];
        eq[k] = gain / std::sqrt(power);
    }
    return eq;
}

// The equalised magnitude response of a measured record at the frequencies of the transform at
// `rate`, up to half that rate: the measured magnitude (times the equaliser) read off at the
// same frequencies, interpolated between the measurement's bins.
std::vector<double> EqualisedMagnitude(Fft& fft, const float* h, int n,
                                       const std::vector<double>& equaliser, int measured_rate,
                                       int rate) {
    const std::vector<double> measured = Magnitude(fft, h, n);
    const int bins = fft.bins();
    std::vector<double> out(bins);
    for (int k = 0; k < bins; ++k) {
        // Above half the measurements' rate (only rates above theirs reach there) nothing was
        // measured: the response holds its value at the top of the measured band.
        const double x = std::min(static_cast<double>(k) * rate / measured_rate,
                                  static_cast<double>(bins - 1));  // measured bin
        const int i = std::min(static_cast<int>(x), bins - 2);
        const double t = x - i;
        out[k] = (1 - t) * measured[i] * equaliser[i] + t * measured[i + 1] * equaliser[i + 1];
    }
    return out;
}

// The stored record: the first `taps` values of the equalised minimum-phase response, the last
// kFadeTaps of them faded out by a half cosine.
std::vector<double> StoredRecord(Fft& fft, const std::vector<double>& magnitude, int taps) {
    std::vector<double> h = MinimumPhaseOf(fft, magnitude);
    h.resize(taps);
    for (int i = 0; i < kFadeTaps; ++i)
        h[taps - kFadeTaps + i] *= 0.5 + 0.5 * std::cos(kPi * (i + 1) / (kFadeTaps + 1));
    return h;
}

void PutBigEndian(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}

SetFiles MakeSet(Fft& fft, const Measurements& m, const RatePlan& plan, const std::string& caption,
                 const std::vector<Position>& positions, const std::vector<double>& itd_seconds,
                 const std::vector<double>& equaliser, bool symmetric) {
    const int taps = plan.taps;
    const double capacity = std::trunc(0.0008 * plan.rate);
    SetFiles set;
    set.rate = plan.rate;
    char line[256];
    std::snprintf(line, sizeof line, "%% HRTF set for binaural synthesis at %d Hz\n", plan.rate);
    set.info += line;
    size_t at = 0;
    while (at <= caption.size()) {
        size_t end = caption.find('\n', at);
        if (end == std::string::npos) end = caption.size();
        set.info += "% " + caption.substr(at, end - at) + "\n";
        at = end + 1;
    }
    set.info +=
        "% Ear records are diffuse-field equalised and minimum phase; the ITD lines carry the\n"
        "% interaural delay in samples\n"
        "% (positive delays the left ear). Azimuth grows toward the listener's right.\n"
        "% rate rings positions flags taps extra\n";
    const int flags = (symmetric ? 1 : 0) | 2;
    std::snprintf(line, sizeof line, "%d %d %d %d %d 0\n", plan.rate, kRingCount,
                  static_cast<int>(positions.size()), flags, taps);
    set.info += line;
    std::string elevations, counts;
    for (int e = 0; e < kRingCount; ++e) {
        elevations += std::to_string(kRings[e].elevation) + (e + 1 < kRingCount ? " " : "\n");
        counts += std::to_string(kRings[e].azimuths) + (e + 1 < kRingCount ? " " : "\n");
    }
    set.info += elevations + counts;
    for (size_t i = 0; i < positions.size(); ++i) {
        double itd = itd_seconds[i] * plan.rate;
        if (std::fabs(itd) > capacity) {
            std::snprintf(line, sizeof line,
                          "its interaural delay at elevation %d, azimuth %.1f is %.2f ms, longer "
                          "than the 0.8 ms a head can give",
                          kRings[positions[i].ring].elevation, positions[i].azimuth,
                          1000 * itd_seconds[i]);
            throw SetFailure(line);
        }
        if (std::fabs(itd) < 0.00005) itd = 0.0;  // never print "-0.0000"
        std::snprintf(line, sizeof line, "%.4f\n", itd);
        set.info += line;
    }
    for (const Position& p : positions) {
        const int i = DirectionAt(p.ring, p.azimuth);
        for (bool left : {true, false}) {
            const std::vector<double> h = StoredRecord(
                fft,
                EqualisedMagnitude(fft, m.Ear(i, left), m.length, equaliser, m.rate, plan.rate),
                taps);
            for (double v : h) PutBigEndian(set.coefficients, static_cast<float>(v));
        }
    }
    return set;
}

}  // namespace

bool MakeSets(const Measurements& m, const std::string& caption, std::vector<SetFiles>* out,
              std::string* error) {
    try {
        Fft fft(FftSizeFor(m.length));
        const bool symmetric = IsSymmetric(m);
        const std::vector<Position> positions = StoredPositions(symmetric);
        const std::vector<double> itd = InterauralDelays(fft, m, positions);
        const std::vector<double> equaliser = Equaliser(DiffuseField(fft, m), m.rate, fft.size());
        std::vector<SetFiles> sets;
        for (const RatePlan& plan : kRates)
            sets.push_back(MakeSet(fft, m, plan, caption, positions, itd, equaliser, symmetric));
        *out = std::move(sets);
        return true;
    } catch (const SetFailure& failure) {
        *error = failure.what();
        return false;
    }
}

std::string DescribeChoices(const Measurements& m) {
    Fft fft(FftSizeFor(m.length));
    std::string text;
    char line[256];
    auto print = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    const std::vector<double> diffuse = DiffuseField(fft, m);
    const std::vector<double> smooth = Smooth(diffuse, kSmoothingOctaves);
    const std::vector<double> equaliser = Equaliser(diffuse, m.rate, fft.size());
    text += "Diffuse-field average (dB), smoothed, and its equaliser:\n";
    // Third-octave steps: the frequency is its own counter.
    for (int band = 0;; ++band) {
        const double f = 20 * std::pow(2.0, band / 3.0);
        if (f >= m.rate / 2.0) break;
        const int k = static_cast<int>(std::lround(f * fft.size() / m.rate));
        print("  %7.0f Hz: %+6.1f  %+6.1f  eq %+6.1f\n", f, 10 * std::log10(diffuse[k]),
              10 * std::log10(smooth[k]), 20 * std::log10(equaliser[k]));
    }
    for (const RatePlan& plan : kRates) {
        print("%d Hz, equalised minimum-phase responses:\n", plan.rate);
        const int lengths[] = {8, 16, 32, 64, 128};
        double worst[5] = {1, 1, 1, 1, 1}, mean[5] = {};
        size_t count = 0;
        for (int i = 0; i < GridSize(); ++i) {
            for (bool left : {true, false}) {
                const std::vector<double> h =
                    MinimumPhaseOf(fft, EqualisedMagnitude(fft, m.Ear(i, left), m.length, equaliser,
                                                           m.rate, plan.rate));
                double total = 0;
                for (double v : h) total += v * v;
                for (int k = 0; k < 5; ++k) {
                    double part = 0;
                    for (int t = 0; t < lengths[k]; ++t) part += h[t] * h[t];
                    worst[k] = std::min(worst[k], part / total);
                    mean[k] += part / total;
                }
                ++count;
            }
        }
        for (int k = 0; k < 5; ++k)
            print("  first %3d taps (%.2f ms): worst %.5f, mean %.5f of the energy\n", lengths[k],
                  1000.0 * lengths[k] / plan.rate, worst[k], mean[k] / count);
    }
    const bool symmetric = IsSymmetric(m);
    const std::vector<Position> positions = StoredPositions(symmetric);
    const std::vector<double> itd = InterauralDelays(fft, m, positions);
    double most = 0;
    for (double v : itd) most = std::max(most, std::fabs(v));
    print("symmetric: %s; %zu stored positions; largest |ITD| %.3f ms\n", symmetric ? "yes" : "no",
          positions.size(), most * 1000.0);
    for (size_t i = 0; i < positions.size(); ++i)
        if (kRings[positions[i].ring].elevation == 0)
            print("  elevation 0, azimuth %5.1f: ITD %+.3f ms\n", positions[i].azimuth,
                  itd[i] * 1000.0);
    return text;
}

}  // namespace sofa
