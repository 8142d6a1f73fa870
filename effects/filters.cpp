// filters.cpp - designs, processing and interface records of the nine equaliser filters.
#include "effects/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/filter_kernels.h"
#include "effects/pack.h"
#include "effects/pages.h"
#include "effects/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tuvo {

namespace {
constexpr double kPi = 3.14159265358979323846;

// ---- parameter tables -----------------------------------------------------------------------

constexpr ParamInfo Param(const char* name, float def, float lo, float hi, uint32_t scale) {
    return ParamInfo{name, def, lo, hi, 1, scale, FX_PARAM_KIND};
}

const ParamInfo kFreq = Param("Freq", 1000.0f, 20.0f, 20000.0f, FX_SCALE_LOG);
const ParamInfo kWidth = Param("Width", 0.5f, 0.1f, 4.0f, FX_SCALE_LINEAR);
const ParamInfo kGain = Param("Gain", 0.0f, -20.0f, 20.0f, FX_SCALE_LINEAR);

const ParamInfo kParametricParams[] = {
    kFreq, kWidth, Param("Height", 6.0f, -20.0f, 20.0f, FX_SCALE_LINEAR), kGain};
const ParamInfo kBandParams[] = {kFreq, kWidth, kGain};
const ParamInfo kShelfParams[] = {kFreq, Param("Height", -6.0f, -20.0f, 20.0f, FX_SCALE_LINEAR),
                                  kGain};
const ParamInfo kPassParams[] = {kFreq, kGain};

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

// ---- value texts ----------------------------------------------------------------------------

void FormatParamValue(const char* name, float value, char* text, size_t size) {
    if (!text || size == 0) return;
    const double v = value;
    if (std::strcmp(name, "Freq") == 0) {
        if (v < 1000.0)
            std::snprintf(text, size, "%.0f Hz", v);
        else if (v < 10000.0)
            std::snprintf(text, size, "%.2f kHz", v / 1000.0);
        else
            std::snprintf(text, size, "%.1f kHz", v / 1000.0);
    } else if (std::strcmp(name, "Width") == 0) {
        std::snprintf(text, size, "%.1f oct", v);
    } else {
        std::snprintf(text, size, "%.1f dB", v);  // Height, Gain
    }
}

namespace {

void FilterValueText(const EffectNode* node, uint32_t index, char* text, size_t size) {
    const EffectInterface* iface = node->iface;
    if (!iface || index >= iface->param_count) {
        if (text && size) text[0] = '\0';
        return;
    }
    float value = 0.0f;
    iface->GetParam(const_cast<EffectNode*>(node), index, &value, nullptr);
    FormatParamValue(iface->params[index].name, value, text, size);
}

// ---- processing -----------------------------------------------------------------------------

// Per-sample kernels. `s` is the channel's state.
inline float TickFirst(const float* c, float* s, float x) {
    const float w = x - c[2] * s[0];
    const float y = c[0] * w + c[1] * s[0];
    s[0] = w;
    return y;
}

inline float TickSecond(const float* c, float* s, float x) {
    // The older past value first: only the newest waits on the previous sample.
    const float w = x - c[4] * s[1] - c[3] * s[0];
    const float y = c[0] * w + c[1] * s[0] + c[2] * s[1];
    s[1] = s[0];
    s[0] = w;
    return y;
}

// What the two families share: the node fields by reference, the coefficient count, the
// design call and the kernel.
template <int N>
struct FamilyView {
    float* c;
    float* d;
    float* state[2];
    int32_t* ramp_left;
    int32_t ramp_length;
    uint32_t* changed;
};

// Step 1 of a block: under the pack lock, redesign after a change and set up the ramp from the
// coefficients reached so far to the new ones over ramp_length samples.
template <int N, typename Design>
void RedesignIfChanged(FamilyView<N>& v, Design design, const float* params, double fs) {
    PackLockGuard guard;
    if (!*v.changed) return;
    float target[N];
    design(params, fs, target);
    if (v.ramp_length > 0) {
        for (int k = 0; k < N; ++k)
            v.d[k] = (target[k] - v.c[k]) / static_cast<float>(v.ramp_length);
        *v.ramp_left = v.ramp_length;
    } else {
        std::memcpy(v.c, target, sizeof target);
    }
    *v.changed = 0;
}

// Steps 2 to 5: the ramp part (increments added once per frame, shared by both channels, before
// the frame is filtered), then the steady part with fixed coefficients. Only channel 0 is
// touched unless the node runs in stereo mode. Input and output may be the same buffer.
template <int N, typename Tick>
void FilterBlock(FamilyView<N>& v, Preset* preset, bool stereo, Tick tick) {
    const uint32_t frames = preset->frames;
    const float* in[2] = {preset->in_left, preset->in_right};
    float* out[2] = {preset->out_left, preset->out_right};
    const int channels = stereo ? 2 : 1;

    uint32_t i = 0;
    if (*v.ramp_left > 0) {
        const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(*v.ramp_left), frames);
        for (; i < k; ++i) {
            for (int j = 0; j < N; ++j) v.c[j] += v.d[j];
            for (int ch = 0; ch < channels; ++ch) out[ch][i] = tick(v.c, v.state[ch], in[ch][i]);
        }
        *v.ramp_left -= static_cast<int32_t>(k);
    }
    bool steady_done = false;
#if TUVO_WIDE_SIMD
    if (simd::WideInUse()) {
        if (channels == 2) {
            SteadyPairWide<N>(v.c, v.state, in, out, i, frames);
        } else {
            SteadyOneWide<N>(v.c, v.state[0], in[0], out[0], i, frames);
        }
        steady_done = true;
    }
#endif
#if defined(__SSE2__)
    if (!steady_done && channels == 2) {
        SteadyPair<N>(v.c, v.state, in, out, i, frames);
        steady_done = true;
    }
#endif
    if (!steady_done) {
        for (int ch = 0; ch < channels; ++ch) {
            float* s = v.state[ch];
            const float* x = in[ch];
            float* y = out[ch];
            for (uint32_t n = i; n < frames; ++n) y[n] = tick(v.c, s, x[n]);
        }
    }
    // An input sample that is not a number (or an infinity) would stay in a recursive filter's
    // state for good and silence the channel from then on: such a state starts afresh with the
    // next block.
    constexpr int kStates = N == 3 ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch) {
        float* s = v.state[ch];
        if (!std::all_of(s, s + kStates, [](float x) { return std::isfinite(x); }))
            std::fill(s, s + kStates, 0.0f);
    }
}

FamilyView<3> View(FirstOrderNode* n) {
    return {n->c, n->d, {&n->s[0], &n->s[1]}, &n->ramp_left, n->ramp_length, &n->changed};
}

FamilyView<5> View(SecondOrderNode* n) {
    return {n->c, n->d, {n->s0, n->s1}, &n->ramp_left, n->ramp_length, &n->changed};
}

int32_t RampLength(const Preset* preset) {
    return static_cast<int32_t>(static_cast<double>(InputRate(preset)) * 0.01);
}

// ---- operation slots, shared by both families ------------------------------------------------

// What differs between the families besides their node layout.
template <typename Node>
struct Family;

template <>
struct Family<FirstOrderNode> {
    using Design = FirstOrderDesign;
    static constexpr uint32_t kSlots = kFirstOrderSlots;
    static float Tick(const float* c, float* s, float x) { return TickFirst(c, s, x); }
    static void ClearState(FirstOrderNode* n) { n->s[0] = n->s[1] = 0.0f; }
};

template <>
struct Family<SecondOrderNode> {
    using Design = SecondOrderDesign;
    static constexpr uint32_t kSlots = kSecondOrderSlots;
    static float Tick(const float* c, float* s, float x) { return TickSecond(c, s, x); }
    static void ClearState(SecondOrderNode* n) { n->s0[0] = n->s0[1] = n->s1[0] = n->s1[1] = 0.0f; }
};

template <typename Node>
Node* As(EffectNode* node) {
    return reinterpret_cast<Node*>(node);
}

// Open designs at the chain's rate with no ramp; the filter state is kept as it was.
template <typename Node, typename Family<Node>::Design kDesign>
FxStatus FX_CALL OpenFilter(Preset* preset, EffectNode* node) {
    Node* n = As<Node>(node);
    n->ramp_length = RampLength(preset);
    n->ramp_left = 0;
    n->design = kDesign;
    n->text = FilterValueText;
    kDesign(n->p, InputRate(preset), n->c);
    n->changed = 0;
    return FX_OK;
}

template <typename Node>
FxStatus FX_CALL ProcessFilter(Preset* preset, EffectNode* node) {
    Node* n = As<Node>(node);
    auto v = View(n);
    RedesignIfChanged(v, n->design, n->p, InputRate(preset));
    FilterBlock(v, preset, (n->header.mode & MODE_STEREO) != 0, Family<Node>::Tick);
    return FX_OK;
}

template <typename Node>
FxStatus FX_CALL StartFilter(Preset*, EffectNode* node) {
    Family<Node>::ClearState(As<Node>(node));
    return FX_OK;
}

template <typename Node>
FxStatus FX_CALL GetParamFilter(EffectNode* node, uint32_t index, float* value, uint32_t* kind) {
    return ReadParam(As<Node>(node)->p, Family<Node>::kSlots, index, value, kind);
}

template <typename Node>
FxStatus FX_CALL SetParamFilter(EffectNode* node, uint32_t index, float value) {
    Node* n = As<Node>(node);
    return StoreParamAndFlag(n->p, Family<Node>::kSlots, &n->changed, index, value);
}

FxStatus FX_CALL CloseFilter(Preset*, EffectNode*) {
    return FX_OK;
}

constexpr uint32_t kStereoOrMono = MODE_MONO | MODE_STEREO;

EffectInterface FirstOrderInterface(FxOpenFn open, uint32_t page, const ParamInfo* params,
                                    uint32_t count, const char* name, uint32_t id) {
    EffectInterface i{};
    i.Open = open;
    i.Close = CloseFilter;
    i.GetLatency = NoLatency;
    i.Process = ProcessFilter<FirstOrderNode>;
    i.Start = StartFilter<FirstOrderNode>;
    i.GetParam = GetParamFilter<FirstOrderNode>;
    i.SetParam = SetParamFilter<FirstOrderNode>;
    i.About = PackAbout;
    i.node_size = sizeof(FirstOrderNode);
    i.modes = kStereoOrMono;
    i.default_mode = MODE_MONO;
    i.page_proc = PageProcedure();
    i.page_template = page;
    i.param_count = count;
    i.params = params;
    i.help_file = "tuvo.hlp";
    std::snprintf(i.name, sizeof i.name, "%s", name);
    i.id = id;
    return i;
}

EffectInterface SecondOrderInterface(FxOpenFn open, uint32_t page, const ParamInfo* params,
                                     uint32_t count, const char* name, uint32_t id) {
    EffectInterface i = FirstOrderInterface(open, page, params, count, name, id);
    i.Process = ProcessFilter<SecondOrderNode>;
    i.Start = StartFilter<SecondOrderNode>;
    i.GetParam = GetParamFilter<SecondOrderNode>;
    i.SetParam = SetParamFilter<SecondOrderNode>;
    i.node_size = sizeof(SecondOrderNode);
    return i;
}

}  // namespace

// In list order, after the canceller and the binaural synthesis.
EffectInterface g_filter_interfaces[9] = {
    SecondOrderInterface(OpenFilter<SecondOrderNode, DesignParametric>, 117, kParametricParams, 4,
                         "OV EQ Parametric", kParametricId),
    SecondOrderInterface(OpenFilter<SecondOrderNode, DesignBandPass>, 120, kBandParams, 3,
                         "OV EQ BandPass", kBandPassId),
    SecondOrderInterface(OpenFilter<SecondOrderNode, DesignNotch>, 120, kBandParams, 3,
                         "OV EQ Notch", kNotchId),
    FirstOrderInterface(OpenFilter<FirstOrderNode, DesignLowShelf>, 118, kShelfParams, 3,
                        "OV EQ Low Shelf", kLowShelfId),
    FirstOrderInterface(OpenFilter<FirstOrderNode, DesignHighShelf>, 118, kShelfParams, 3,
                        "OV EQ High Shelf", kHighShelfId),
    SecondOrderInterface(OpenFilter<SecondOrderNode, DesignLowPass2>, 119, kPassParams, 2,
                         "OV EQ Low Pass 2", kLowPass2Id),
    SecondOrderInterface(OpenFilter<SecondOrderNode, DesignHighPass2>, 119, kPassParams, 2,
                         "OV EQ High Pass 2", kHighPass2Id),
    FirstOrderInterface(OpenFilter<FirstOrderNode, DesignLowPass>, 119, kPassParams, 2,
                        "OV EQ Low Pass", kLowPassId),
    FirstOrderInterface(OpenFilter<FirstOrderNode, DesignHighPass>, 119, kPassParams, 2,
                        "OV EQ High Pass", kHighPassId),
};

}  // namespace tuvo
