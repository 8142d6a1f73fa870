// hrtf_gen - makes the effect pack's HRTF sets (effects/data/) from measured head-related
// impulse responses in a SOFA file.
//
//   hrtf_gen <measurements.sofa> <output folder>          writes hrtf<rate>.txt and .bin
//   hrtf_gen --stats <measurements.sofa>                   prints what the choices keep
//
// The measurements are the MIT Media Lab KEMAR set (Bill Gardner and Keith Martin, MIT Media Lab
// Machine Listening Group, 1994): 710 directions on 14 elevation rings from -40 to 90 degrees,
// 512 taps at 44100 Hz. The program
//
//  1. loads the file with libmysofa, at its own rate;
//  2. keeps the measured grid, ring by ring, with the azimuth turned to grow toward the
//     listener's right (SOFA's azimuth grows toward the left), and stores the right half of
//     each ring only when the data is left/right symmetric (it is for this set);
//  3. measures each position's interaural delay (the ITD lines, in samples at each set's rate,
//     positive when the left ear hears later);
//  4. equalises the set to the diffuse field: a raw measurement carries the measuring
//     loudspeaker's response and the dummy head's ear-canal resonance, which a listener's own
//     ears add a second time. The power average of all directions, both ears, each weighted by
//     the solid angle it stands for, is that common part; smoothed over a sixth of an octave
//     and inverted (with the boost held at the band edges), it becomes a minimum-phase
//     equaliser that every record passes through, so that what stays is what depends on the
//     direction;
//  5. for each of the pack's rates (44100, 22050, 11025 Hz) and the LV2 plug-in's further rates
//     (48000, 88200, 96000 Hz) takes each equalised record's
//     magnitude response up to half that rate and turns it into the minimum-phase response at
//     that rate (real cepstrum, FFTW): the response starts at once, its energy sits in the
//     first taps the effect uses, and its gain is the measured one at every rate (a response
//     resampled as a signal would keep its sample values and lose gain in proportion to the
//     rate);
//  6. keeps the first 64 taps (at the higher rates as many as span the same time), faded out
//     over the last of them rather than cut;
//  7. writes the info text and the big-endian coefficient block of the pack's resource form.
//
// Everything is deterministic: fixed transform sizes, FFTW_ESTIMATE plans, fixed text
// formatting. The output of one build of the libraries is reproduced byte for byte.
#include <fftw3.h>
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The measured grid: elevation of each ring and its number of azimuths over the full circle.
struct Ring {
    int elevation;
    int azimuths;
};
constexpr Ring kRings[] = {{-40, 56}, {-30, 60}, {-20, 72}, {-10, 72}, {0, 72},  {10, 72}, {20, 72},
                           {30, 60},  {40, 56},  {50, 45},  {60, 36},  {70, 24}, {80, 12}, {90, 1}};
constexpr int kRingCount = static_cast<int>(sizeof kRings / sizeof kRings[0]);

// Taps stored per ear record at each rate: 64, the most the effect's "FIR Length" ever asks
// for, so that every rate honours the whole parameter range in taps. At 44100 Hz 64
// minimum-phase taps (1.45 ms) hold 98.4 % of a response's energy on average (what is left is
// the slow low-frequency tail of the measuring loudspeaker); at 22050 and 11025 Hz the same 64
// taps span 2.9 and 5.8 ms and hold 99.1 and 99.7 %. More taps would never be used.
//
// The rates of the LV2 plug-in (48000, 88200 and 96000 Hz) keep the 44100 Hz set's length in
// time, 1.45 ms, since the effect scales "FIR Length" with the rate: 70 taps at 48000 Hz, and at
// 88200 and 96000 Hz the 128 taps a filter holds at most (1.45 and 1.33 ms). Their 44100 Hz set
// is the player's own.
struct RatePlan {
    int rate;
    int taps;
};
constexpr RatePlan kRates[] = {{44100, 64}, {22050, 64},  {11025, 64},
                               {48000, 70}, {88200, 128}, {96000, 128}};

// The rate at which the interaural delays and the spectra are measured (the measurements' own).
constexpr int kMeasuredRate = 44100;

// The last taps of a stored record over which it fades out (a half cosine) instead of ending
// abruptly, which would ripple its spectrum.
constexpr int kFadeTaps = 16;

// The diffuse-field equaliser: smoothing width, and the band over which it follows the inverse
// of the average. Above the high edge the measurement is noise and the equaliser holds its edge
// value. Below the low edge the measuring loudspeaker rolls off; the equaliser goes on lifting
// the bass (a head is transparent to it, so the responses should be flat there, and a flat bass
// is short enough for the stored taps, where the loudspeaker's roll-off rings for milliseconds),
// but by at most kBassBoostDb more than at the edge.
// A sixth of an octave: a third smears the average's steep fall above 12 kHz (about 12 dB by
// 16 kHz) so that the 44100 Hz set would stay 2.1 dB off flat around 13 to 15 kHz; a sixth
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
// longest response, so that the cepstrum hardly aliases and no correlation lag wraps.
constexpr int kFftSize = 8192;

// The magnitude floor of the cepstrum, relative to the response's peak magnitude (-100 dB):
// the log of a deep notch (or of the resampler's stop band) must stay finite.
constexpr double kMagnitudeFloor = 1e-5;

// Band of the cross-correlation that measures the interaural delay: the band where the ear
// uses time differences. Full weight up to 1 kHz, a raised-cosine taper to 0 at 2 kHz.
constexpr double kItdBandPass = 1000.0;
constexpr double kItdBandStop = 2000.0;
// Lags searched for the correlation peak: plus or minus 1 ms, beyond any head's delay.
constexpr double kItdSearchSeconds = 0.001;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "hrtf_gen: %s\n", what.c_str());
    std::exit(1);
}

// ---- the measurements ----------------------------------------------------------------------

struct Measurements {
    int rate = 0;
    int length = 0;                // taps per response
    std::vector<float> azimuth;    // per measurement, SOFA degrees (toward the left)
    std::vector<float> elevation;  // per measurement, degrees
    std::vector<float> ir;         // measurement m, receiver r at (m * 2 + r) * length
    int left = 0;                  // receiver index of the left ear
};

bool Near(double a, double b) {
    return std::fabs(a - b) < 0.01;
}

Measurements Load(const char* path) {
    int err = 0;
    MYSOFA_HRTF* h = mysofa_load(path, &err);
    if (!h)
        Fail(std::string("cannot load ") + path + " (libmysofa error " + std::to_string(err) + ")");
    if (mysofa_check(h) != MYSOFA_OK) Fail(std::string(path) + " is not a valid SOFA HRIR file");
    if (h->R != 2 || h->C != 3) Fail("expected two receivers with 3-D positions");

    // The left ear is the receiver on the positive y axis (SOFA's y points to the left).
    if (h->ReceiverPosition.elements < 6) Fail("receiver positions missing");
    const float* rp = h->ReceiverPosition.values;
    char* rtype = mysofa_getAttribute(h->ReceiverPosition.attributes, const_cast<char*>("Type"));
    if (!rtype || std::strcmp(rtype, "cartesian") != 0) Fail("receiver positions not cartesian");
    Measurements out;
    out.left = rp[1] > rp[4] ? 0 : 1;

    char* stype = mysofa_getAttribute(h->SourcePosition.attributes, const_cast<char*>("Type"));
    bool cartesian = stype && std::strcmp(stype, "cartesian") == 0;

    if (static_cast<int>(h->DataSamplingRate.values[0]) != kMeasuredRate)
        Fail("expected measurements at 44100 Hz");

    out.rate = kMeasuredRate;
    out.length = static_cast<int>(h->N);
    out.ir.assign(h->DataIR.values, h->DataIR.values + h->DataIR.elements);
    for (unsigned m = 0; m < h->M; ++m) {
        float p[3] = {h->SourcePosition.values[3 * m], h->SourcePosition.values[3 * m + 1],
                      h->SourcePosition.values[3 * m + 2]};
        if (cartesian) mysofa_c2s(p);
        float az = std::fmod(p[0], 360.0f);
        if (az < 0) az += 360.0f;
        out.azimuth.push_back(az);
        out.elevation.push_back(p[1]);
    }
    mysofa_free(h);
    return out;
}

// The measurement at `elevation` and at `azimuth` degrees toward the listener's right.
int FindMeasurement(const Measurements& m, int elevation, double azimuth) {
    double sofa = std::fmod(360.0 - azimuth, 360.0);
    for (size_t i = 0; i < m.azimuth.size(); ++i) {
        if (!Near(m.elevation[i], elevation)) continue;
        double d = std::fabs(m.azimuth[i] - sofa);
        if (Near(d, 0.0) || Near(d, 360.0)) return static_cast<int>(i);
    }
    Fail("no measurement at elevation " + std::to_string(elevation) + ", azimuth " +
         std::to_string(azimuth));
}

const float* Ear(const Measurements& m, int index, bool left) {
    int receiver = left ? m.left : 1 - m.left;
    return &m.ir[(static_cast<size_t>(index) * 2 + receiver) * m.length];
}

// The measured grid must be the one above: exactly n[e] directions on each ring.
void CheckGrid(const Measurements& m) {
    size_t total = 0;
    for (const Ring& r : kRings) {
        size_t on_ring = 0;
        for (float e : m.elevation) on_ring += Near(e, r.elevation);
        if (on_ring != static_cast<size_t>(r.azimuths))
            Fail("ring " + std::to_string(r.elevation) + " has " + std::to_string(on_ring) +
                 " directions, expected " + std::to_string(r.azimuths));
        total += on_ring;
    }
    if (total != m.elevation.size()) Fail("directions outside the expected rings");
}

// Left/right symmetry: the left ear at azimuth -a equals the right ear at +a (to 1e-6 of the
// largest tap) for every direction.
bool IsSymmetric(const Measurements& m) {
    float peak = 0;
    for (float v : m.ir) peak = std::max(peak, std::fabs(v));
    for (const Ring& r : kRings) {
        for (int k = 0; k < r.azimuths; ++k) {
            double a = k * 360.0 / r.azimuths;
            int here = FindMeasurement(m, r.elevation, a);
            int there = FindMeasurement(m, r.elevation, std::fmod(360.0 - a, 360.0));
            const float* l = Ear(m, here, true);
            const float* rr = Ear(m, there, false);
            for (int i = 0; i < m.length; ++i)
                if (std::fabs(l[i] - rr[i]) > 1e-6f * peak) return false;
        }
    }
    return true;
}

// ---- transforms ----------------------------------------------------------------------------

class Fft {
  public:
    Fft() {
        time_ = fftw_alloc_real(kFftSize);
        freq_ = fftw_alloc_complex(kFftSize / 2 + 1);
        forward_ = fftw_plan_dft_r2c_1d(kFftSize, time_, freq_, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_1d(kFftSize, freq_, time_, FFTW_ESTIMATE);
    }
    ~Fft() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(time_);
        fftw_free(freq_);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    static constexpr int kBins = kFftSize / 2 + 1;

    // Spectrum of x (zero-padded to the transform size).
    std::vector<std::complex<double>> Forward(const std::vector<double>& x) {
        std::fill(time_, time_ + kFftSize, 0.0);
        std::copy(x.begin(), x.begin() + std::min<std::ptrdiff_t>(std::ssize(x), kFftSize), time_);
        fftw_execute(forward_);
        std::vector<std::complex<double>> s(kBins);
        for (int k = 0; k < kBins; ++k) s[k] = {freq_[k][0], freq_[k][1]};
        return s;
    }
    // Real signal of a half spectrum, scaled so that Inverse(Forward(x)) == x.
    std::vector<double> Inverse(const std::vector<std::complex<double>>& s) {
        for (int k = 0; k < kBins; ++k) {
            freq_[k][0] = s[k].real();
            freq_[k][1] = s[k].imag();
        }
        fftw_execute(inverse_);
        std::vector<double> x(time_, time_ + kFftSize);
        for (double& v : x) v /= kFftSize;
        return x;
    }

  private:
    double* time_;
    fftw_complex* freq_;
    fftw_plan forward_;
    fftw_plan inverse_;
};

// Magnitude response of h (zero-padded to the transform size), kBins values.
std::vector<double> Magnitude(Fft& fft, const float* h, int n) {
    std::vector<std::complex<double>> spectrum = fft.Forward(std::vector<double>(h, h + n));
    std::vector<double> out(Fft::kBins);
    for (int k = 0; k < Fft::kBins; ++k) out[k] = std::abs(spectrum[k]);
    return out;
}

// The minimum-phase response (kFftSize values) of a magnitude response given at the transform's
// kBins frequencies, by the real cepstrum: the log magnitude's cepstrum folded onto positive
// quefrencies is the cepstrum of the minimum-phase response (its log spectrum), which the
// exponential turns back into a spectrum. The result starts at once: no onset delay, no excess
// phase.
std::vector<double> MinimumPhaseOf(Fft& fft, const std::vector<double>& magnitude) {
    double peak = 0;
    for (double v : magnitude) peak = std::max(peak, v);
    double floor = std::max(peak * kMagnitudeFloor, 1e-30);
    std::vector<std::complex<double>> log_mag(Fft::kBins);
    for (int k = 0; k < Fft::kBins; ++k) log_mag[k] = std::log(std::max(magnitude[k], floor));
    std::vector<double> cepstrum = fft.Inverse(log_mag);
    std::vector<double> folded(kFftSize, 0.0);
    folded[0] = cepstrum[0];
    for (int i = 1; i < kFftSize / 2; ++i) folded[i] = 2.0 * cepstrum[i];
    folded[kFftSize / 2] = cepstrum[kFftSize / 2];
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
    std::vector<std::complex<double>> sa = fft.Forward(a);
    std::vector<std::complex<double>> sb = fft.Forward(b);
    std::vector<std::complex<double>> cross(Fft::kBins);
    for (int k = 0; k < Fft::kBins; ++k) {
        double f = static_cast<double>(k) * rate / kFftSize;
        double w = 0;
        if (f <= kItdBandPass) {
            w = 1;
        } else if (f < kItdBandStop) {
            w = 0.5 + 0.5 * std::cos(kPi * (f - kItdBandPass) / (kItdBandStop - kItdBandPass));
        }
        cross[k] = sa[k] * std::conj(sb[k]) * w;
    }
    std::vector<double> r = fft.Inverse(cross);  // r[t] = sum a[n + t] b[n], t modulo the size
    auto at = [&](int lag) { return r[(lag + kFftSize) % kFftSize]; };
    int span = static_cast<int>(std::ceil(kItdSearchSeconds * rate));
    int best = -span;
    for (int lag = -span + 1; lag <= span; ++lag)
        if (at(lag) > at(best)) best = lag;
    double ym = at(best - 1), y0 = at(best), yp = at(best + 1);
    double denom = ym - 2 * y0 + yp;
    double shift = denom < 0 ? 0.5 * (ym - yp) / denom : 0.0;
    return best + std::clamp(shift, -0.5, 0.5);
}

// ---- the sets ------------------------------------------------------------------------------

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
        int i = FindMeasurement(m, kRings[p.ring].elevation, p.azimuth);
        const float* l = Ear(m, i, true);
        const float* r = Ear(m, i, false);
        std::vector<double> ld(l, l + m.length), rd(r, r + m.length);
        double measured = CorrelationLag(fft, ld, rd, m.rate);
        double residual = CorrelationLag(fft, MinimumPhase(fft, l, m.length),
                                         MinimumPhase(fft, r, m.length), m.rate);
        out.push_back((measured - residual) / m.rate);
    }
    return out;
}

// ---- the diffuse-field equaliser -----------------------------------------------------------

// Solid angle (steradians) that one measurement of ring e stands for: the ring's band of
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

// The diffuse-field average: the power spectrum of every measurement, both ears, over the whole
// grid (both sides), weighted by solid angle. kBins powers at the measurements' rate.
std::vector<double> DiffuseField(Fft& fft, const Measurements& m) {
    std::vector<double> power(Fft::kBins, 0.0);
    double total = 0;
    for (int e = 0; e < kRingCount; ++e) {
        const double w = RingWeight(e);
        for (int k = 0; k < kRings[e].azimuths; ++k) {
            const int i = FindMeasurement(m, kRings[e].elevation, k * 360.0 / kRings[e].azimuths);
            for (bool left : {true, false}) {
                const std::vector<double> mag = Magnitude(fft, Ear(m, i, left), m.length);
                for (int b = 0; b < Fft::kBins; ++b) power[b] += w * mag[b] * mag[b];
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
std::vector<double> Equaliser(const std::vector<double>& diffuse_field, int rate) {
    const std::vector<double> smooth = Smooth(diffuse_field, kSmoothingOctaves);
    const double bin = static_cast<double>(rate) / kFftSize;
    const int lo = static_cast<int>(std::lround(kEqualiserLow / bin));
    const int hi = static_cast<int>(std::lround(kEqualiserHigh / bin));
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

// The equalised magnitude response of a measured record at the frequencies of a transform of
// kFftSize at `rate`, up to half that rate: the measured magnitude (times the equaliser) read
// off at the same frequencies, interpolated between the measurement's bins.
std::vector<double> EqualisedMagnitude(Fft& fft, const float* h, int n,
                                       const std::vector<double>& equaliser, int rate) {
    const std::vector<double> measured = Magnitude(fft, h, n);
    std::vector<double> out(Fft::kBins);
    for (int k = 0; k < Fft::kBins; ++k) {
        // Above half the measurements' rate (only rates above theirs reach there) nothing was
        // measured: the response holds its value at the top of the measured band.
        const double x = std::min(static_cast<double>(k) * rate / kMeasuredRate,
                                  static_cast<double>(Fft::kBins - 1));  // measured bin
        const int i = std::min(static_cast<int>(x), Fft::kBins - 2);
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

struct Set {
    std::string info;
    std::string coefficients;
};

Set MakeSet(Fft& fft, const Measurements& m, const RatePlan& plan,
            const std::vector<Position>& positions, const std::vector<double>& itd_seconds,
            const std::vector<double>& equaliser, bool symmetric) {
    const int taps = plan.taps;
    if (taps < 2 * kFadeTaps) Fail("too few taps for the fade");
    const double capacity = std::trunc(0.0008 * plan.rate);
    Set set;
    char line[256];
    std::snprintf(line, sizeof line, "%% HRTF set for binaural synthesis at %d Hz\n", plan.rate);
    set.info += line;
    set.info +=
        "% Measured: MIT Media Lab KEMAR HRTF measurements, normal pinna\n"
        "% (Bill Gardner and Keith Martin, MIT Media Lab Machine Listening Group, 1994)\n"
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
        if (std::fabs(itd) > capacity) Fail("an interaural delay exceeds the delay capacity");
        if (std::fabs(itd) < 0.00005) itd = 0.0;  // never print "-0.0000"
        std::snprintf(line, sizeof line, "%.4f\n", itd);
        set.info += line;
    }
    for (const Position& p : positions) {
        int i = FindMeasurement(m, kRings[p.ring].elevation, p.azimuth);
        for (bool left : {true, false}) {
            const std::vector<double> h = StoredRecord(
                fft, EqualisedMagnitude(fft, Ear(m, i, left), m.length, equaliser, plan.rate),
                taps);
            for (double v : h) PutBigEndian(set.coefficients, static_cast<float>(v));
        }
    }
    return set;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) Fail("cannot write " + path);
}

// What the choices keep: the diffuse-field average and its equaliser, the energy of the first
// taps of the equalised minimum-phase responses, and the size of the interaural delays.
void PrintStats(Fft& fft, const char* sofa) {
    Measurements m = Load(sofa);
    const std::vector<double> diffuse = DiffuseField(fft, m);
    const std::vector<double> smooth = Smooth(diffuse, kSmoothingOctaves);
    const std::vector<double> equaliser = Equaliser(diffuse, m.rate);
    std::printf("Diffuse-field average (dB), smoothed, and its equaliser:\n");
    // Third-octave steps: the frequency is its own counter.
    for (double f = 20; f < 22050; f *= std::pow(2.0, 1.0 / 3.0)) {  // NOLINT(cert-flp30-c)
        const int k = static_cast<int>(std::lround(f * kFftSize / m.rate));
        std::printf("  %7.0f Hz: %+6.1f  %+6.1f  eq %+6.1f\n", f, 10 * std::log10(diffuse[k]),
                    10 * std::log10(smooth[k]), 20 * std::log10(equaliser[k]));
    }
    for (const RatePlan& plan : kRates) {
        std::printf("%d Hz, equalised minimum-phase responses:\n", plan.rate);
        const int lengths[] = {8, 16, 32, 64, 128};
        double worst[5] = {1, 1, 1, 1, 1}, mean[5] = {};
        size_t count = 0;
        for (size_t i = 0; i < m.azimuth.size(); ++i) {
            for (bool left : {true, false}) {
                const std::vector<double> h =
                    MinimumPhaseOf(fft, EqualisedMagnitude(fft, Ear(m, static_cast<int>(i), left),
                                                           m.length, equaliser, plan.rate));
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
            std::printf("  first %3d taps (%.2f ms): worst %.5f, mean %.5f of the energy\n",
                        lengths[k], 1000.0 * lengths[k] / plan.rate, worst[k], mean[k] / count);
    }
    bool symmetric = IsSymmetric(m);
    std::vector<Position> positions = StoredPositions(symmetric);
    std::vector<double> itd = InterauralDelays(fft, m, positions);
    double most = 0;
    for (double v : itd) most = std::max(most, std::fabs(v));
    std::printf("symmetric: %s; %zu stored positions; largest |ITD| %.3f ms\n",
                symmetric ? "yes" : "no", positions.size(), most * 1000.0);
    for (size_t i = 0; i < positions.size(); ++i)
        if (kRings[positions[i].ring].elevation == 0)
            std::printf("  elevation 0, azimuth %5.1f: ITD %+.3f ms\n", positions[i].azimuth,
                        itd[i] * 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--stats") == 0) {
        Fft fft;
        PrintStats(fft, argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: hrtf_gen <measurements.sofa> <output folder>\n"
                     "       hrtf_gen --stats <measurements.sofa>\n");
        return 2;
    }
    const char* sofa = argv[1];
    const std::string folder = argv[2];
    Fft fft;

    const Measurements measured = Load(sofa);
    CheckGrid(measured);
    const bool symmetric = IsSymmetric(measured);
    const std::vector<Position> positions = StoredPositions(symmetric);
    const std::vector<double> itd = InterauralDelays(fft, measured, positions);
    const std::vector<double> equaliser = Equaliser(DiffuseField(fft, measured), measured.rate);

    for (const RatePlan& plan : kRates) {
        Set set = MakeSet(fft, measured, plan, positions, itd, equaliser, symmetric);
        std::string base = folder + "/hrtf" + std::to_string(plan.rate);
        WriteFile(base + ".txt", set.info);
        WriteFile(base + ".bin", set.coefficients);
        std::printf("hrtf_gen: %s.txt, %s.bin: %zu positions, %d taps, %s\n", base.c_str(),
                    base.c_str(), positions.size(), plan.taps,
                    symmetric ? "one side (symmetric)" : "full circle");
    }
    return 0;
}
