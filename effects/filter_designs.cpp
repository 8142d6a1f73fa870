// filter_designs.cpp - the coefficient designs of the nine equaliser filters: pure functions of
// the parameters (held to their ranges) and the sample rate, computed in double precision and
// stored as floats. Nothing here keeps state or knows of nodes, ramps or pages.
#include <algorithm>
#include <cmath>

#include "effects/filters.h"

namespace tuvo {

namespace {
constexpr double kPi = 3.14159265358979323846;

// ---- parameter tables -----------------------------------------------------------------------

constexpr ParamInfo Param(const char* name, float def, float lo, float hi, uint32_t scale) {
    return ParamInfo{name, def, lo, hi, 1, scale, FX_PARAM_KIND};
}

constexpr ParamInfo kFreq = Param("Freq", 1000.0f, 20.0f, 20000.0f, FX_SCALE_LOG);
constexpr ParamInfo kWidth = Param("Width", 0.5f, 0.1f, 4.0f, FX_SCALE_LINEAR);
constexpr ParamInfo kGain = Param("Gain", 0.0f, -20.0f, 20.0f, FX_SCALE_LINEAR);
}  // namespace

const ParamInfo kParametricParams[4] = {
    kFreq, kWidth, Param("Height", 6.0f, -20.0f, 20.0f, FX_SCALE_LINEAR), kGain};
const ParamInfo kBandParams[3] = {kFreq, kWidth, kGain};
const ParamInfo kShelfParams[3] = {kFreq, Param("Height", -6.0f, -20.0f, 20.0f, FX_SCALE_LINEAR),
                                   kGain};
const ParamInfo kPassParams[2] = {kFreq, kGain};

namespace {

// ---- what every design holds to its range ----------------------------------------------------

// A host may store any value in a parameter. Every design first holds it to the parameter's
// documented range and takes the default for a value that is not a number, so that no value
// can design coefficients that are not numbers or poles outside the unit circle (a Width of -1
// would, and a NaN frequency would fill the filter's state with NaN for good). The stored
// parameter keeps the value it was given.
double Held(float value, const ParamInfo& info) {
    if (std::isnan(value)) return info.default_value;
    return std::clamp(static_cast<double>(value), static_cast<double>(info.minimum),
                      static_cast<double>(info.maximum));
}

// A rate that is not a positive number (a format with rate 0) gives no frequency to design for:
// the filter is then flat at its broadband gain.
bool HasRate(double fs) {
    return fs > 0.0 && std::isfinite(fs);
}

// F held to 20 .. 20000 Hz, then to at most half the rate (above it designs as half the rate).
double ClampFreq(float f, double fs) {
    return std::min(Held(f, kFreq), fs / 2.0);
}

// The band types centre a band of at least the narrowest Width (0.1 octave, from w / r to w r)
// on F, so F stays that far below half the rate: at half the rate itself the band would have no
// width and both poles would sit on the unit circle.
double BandFreq(float f, double fs) {
    return std::min(Held(f, kFreq), fs / 2.0 / std::pow(2.0, kWidth.minimum / 2.0));
}

// The broadband gain G of every type.
double GainOf(float gain_db) {
    return std::pow(10.0, Held(gain_db, kGain) * static_cast<double>(0.05f));
}

// y = G x: what a filter without a rate designs.
void Flat(double gain, float* c, int count) {
    std::fill(c, c + count, 0.0f);
    c[0] = static_cast<float>(gain);
}
}  // namespace

double DbToGain(double db) {
    return std::pow(10.0, db * static_cast<double>(0.05f));
}

double OnePolePole(double w) {
    const double k = 2.0 * std::cos(w);
    return ((4.0 - k) - std::sqrt((k - 4.0) * (k - 4.0) - 4.0)) / 2.0;
}

// ---- first-order designs --------------------------------------------------------------------

// One-pole low pass: unity gain (times G) at 0 Hz, 3 dB down at Freq.
void DesignLowPass(const float* p, double fs, float c[3]) {
    const double g = GainOf(p[1]);
    if (!HasRate(fs)) return Flat(g, c, 3);
    const double pole = OnePolePole(2.0 * kPi * ClampFreq(p[0], fs) / fs);
    c[0] = static_cast<float>(g * (1.0 - pole));
    c[1] = 0.0f;
    c[2] = static_cast<float>(-pole);
}

// One-pole high pass: zero at 0 Hz, unity gain (times G) at half the rate.
void DesignHighPass(const float* p, double fs, float c[3]) {
    const double g = GainOf(p[1]);
    if (!HasRate(fs)) return Flat(g, c, 3);
    const double pole = OnePolePole(2.0 * kPi * ClampFreq(p[0], fs) / fs);
    c[0] = static_cast<float>(g * (1.0 + pole) / 2.0);
    c[1] = static_cast<float>(-g * (1.0 + pole) / 2.0);
    c[2] = static_cast<float>(-pole);
}

namespace {
// A cut shelf has gain g <= 1 at its shelf end and 1 at the other; a boost is the exact
// inverse of the cut of the same size, so +x dB followed by -x dB is flat.
void ShelfFromCut(double a, double b, double pole, double height, double gain, float c[3]) {
    if (height <= 0.0) {
        c[0] = static_cast<float>(gain * a);
        c[1] = static_cast<float>(gain * b);
        c[2] = static_cast<float>(-pole);
    } else {
        c[0] = static_cast<float>(gain / a);
        c[1] = static_cast<float>(-gain * pole / a);
        c[2] = static_cast<float>(b / a);
    }
}

// Height of the shelves: -20 .. 20 dB, default -6.
double ShelfHeight(float height) {
    return Held(height, kShelfParams[1]);
}
}  // namespace

void DesignLowShelf(const float* p, double fs, float c[3]) {
    const double gain = GainOf(p[2]);
    if (!HasRate(fs)) return Flat(gain, c, 3);
    const double height = ShelfHeight(p[1]);
    const double pole = OnePolePole(2.0 * kPi * ClampFreq(p[0], fs) / fs);
    const double g = DbToGain(-std::fabs(height));
    const double a = (g * (1.0 - pole) + 1.0 + pole) / 2.0;
    const double b = (g * (1.0 - pole) - 1.0 - pole) / 2.0;
    ShelfFromCut(a, b, pole, height, gain, c);
}

void DesignHighShelf(const float* p, double fs, float c[3]) {
    const double gain = GainOf(p[2]);
    if (!HasRate(fs)) return Flat(gain, c, 3);
    const double height = ShelfHeight(p[1]);
    const double pole = OnePolePole(2.0 * kPi * ClampFreq(p[0], fs) / fs);
    const double g = DbToGain(-std::fabs(height));
    const double a = (g * (1.0 + pole) + 1.0 - pole) / 2.0;
    const double b = (1.0 - pole - g * (1.0 + pole)) / 2.0;
    ShelfFromCut(a, b, pole, height, gain, c);
}

// ---- second-order designs -------------------------------------------------------------------

namespace {
// Two-pole low and high pass share their poles p e^(+-jw). The frequency is scaled by
// 1/1.414213562 (not exactly 1/sqrt 2) before the one-pole pole is taken.
void TwoPolePoles(float freq, double fs, double* pole, double* cosw) {
    const double w = 2.0 * kPi * ClampFreq(freq, fs) * 0.707106781373095 / fs;
    *pole = OnePolePole(w);
    *cosw = std::cos(w);
}

// The second-order all-pass section A(z) = (a - C(1+a) z^-1 + z^-2) / (1 - C(1+a) z^-1 + a z^-2)
// of the band types, with its bandwidth B between w/r and w r (r limited so that w r stays at
// or below half the rate).
double BandAllPass(double w, double width) {
    double r = std::pow(2.0, width / 2.0);
    if (w > 0.0) r = std::min(r, kPi / w);
    const double band = w * r - w / r;
    const double t = std::tan(band / 2.0);
    return (1.0 - t) / (1.0 + t);
}
}  // namespace

// Poles p e^(+-jw), one zero at half the rate, unity gain (times G) at 0 Hz.
void DesignLowPass2(const float* p, double fs, float c[5]) {
    const double g = GainOf(p[1]);
    if (!HasRate(fs)) return Flat(g, c, 5);
    double pole, cw;
    TwoPolePoles(p[0], fs, &pole, &cw);
    const float b = static_cast<float>(g * (1.0 - 2.0 * pole * cw + pole * pole) / 2.0);
    c[0] = b;
    c[1] = b;
    c[2] = 0.0f;
    c[3] = static_cast<float>(-2.0 * pole * cw);
    c[4] = static_cast<float>(pole * pole);
}

// Same poles, double zero at 0 Hz, unity gain (times G) at half the rate.
void DesignHighPass2(const float* p, double fs, float c[5]) {
    const double g = GainOf(p[1]);
    if (!HasRate(fs)) return Flat(g, c, 5);
    double pole, cw;
    TwoPolePoles(p[0], fs, &pole, &cw);
    const double k = g * (1.0 + 2.0 * pole * cw + pole * pole) / 4.0;
    c[0] = static_cast<float>(k);
    c[1] = static_cast<float>(-2.0 * k);
    c[2] = static_cast<float>(k);
    c[3] = static_cast<float>(-2.0 * pole * cw);
    c[4] = static_cast<float>(pole * pole);
}

// Band pass -(1 - A)/2: the input times -G at the centre frequency.
void DesignBandPass(const float* p, double fs, float c[5]) {
    const double g = GainOf(p[2]);
    if (!HasRate(fs)) return Flat(g, c, 5);
    const double w = 2.0 * kPi * BandFreq(p[0], fs) / fs;
    const double cw = std::cos(w);
    const double a = BandAllPass(w, Held(p[1], kWidth));
    c[0] = static_cast<float>(g * (a - 1.0) / 2.0);
    c[1] = 0.0f;
    c[2] = -c[0];
    c[3] = static_cast<float>(-cw * (1.0 + a));
    c[4] = static_cast<float>(a);
}

// Notch (1 + A)/2: zero gain at w, G far from it.
void DesignNotch(const float* p, double fs, float c[5]) {
    const double g = GainOf(p[2]);
    if (!HasRate(fs)) return Flat(g, c, 5);
    const double w = 2.0 * kPi * BandFreq(p[0], fs) / fs;
    const double cw = std::cos(w);
    const double a = BandAllPass(w, Held(p[1], kWidth));
    c[0] = static_cast<float>(g * (1.0 + a) / 2.0);
    c[1] = static_cast<float>(-g * cw * (1.0 + a));
    c[2] = c[0];
    c[3] = static_cast<float>(-cw * (1.0 + a));
    c[4] = static_cast<float>(a);
}

// Parametric peak (1 + A)/2 + V (1 - A)/2: gain G V at w and G far from it. The width in
// octaves is limited so that the band stays below half the rate.
void DesignParametric(const float* p, double fs, float c[5]) {
    const double g = GainOf(p[3]);
    if (!HasRate(fs)) return Flat(g, c, 5);
    const double w = 2.0 * kPi * BandFreq(p[0], fs) / fs;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    double width = Held(p[1], kWidth);
    if (w > 0.0) width = std::min(width, 2.8853900841088325 * std::log(kPi / w));
    const double v = DbToGain(Held(p[2], kParametricParams[2]));
    const double amp = std::sqrt(v);
    // At 0 Hz the band has no width left (sin w = 0): alpha's limit there is 0.
    const double alpha = sw != 0.0 ? sw * std::sinh(0.69314718 * w * width / (2.0 * sw)) : 0.0;
    const double a = (1.0 - alpha / amp) / (1.0 + alpha / amp);
    c[0] = static_cast<float>(g * (1.0 + a + v * (1.0 - a)) / 2.0);
    c[1] = static_cast<float>(-g * cw * (1.0 + a));
    c[2] = static_cast<float>(g * (1.0 + a - v * (1.0 - a)) / 2.0);
    c[3] = static_cast<float>(-cw * (1.0 + a));
    c[4] = static_cast<float>(a);
}

}  // namespace tuvo
