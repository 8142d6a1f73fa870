// filters.h - the nine equaliser filters of the pack: recursive (IIR) filters in two families
// that share their processing code, with coefficient ramps on every redesign.
//
// First-order family (low shelf, high shelf, one-pole low and high pass):
//   w[n] = x[n] - c2 w[n-1];  y[n] = c0 w[n] + c1 w[n-1]
//   H(z) = (c0 + c1 z^-1) / (1 + c2 z^-1)
// Second-order family (parametric, band pass, notch, two-pole low and high pass):
//   w[n] = x[n] - c3 w[n-1] - c4 w[n-2];  y[n] = c0 w[n] + c1 w[n-1] + c2 w[n-2]
//   H(z) = (c0 + c1 z^-1 + c2 z^-2) / (1 + c3 z^-1 + c4 z^-2)
// Both are direct form II: the recursion first, then the output sum.
//
// The code is in three files: the designs (filter_designs.cpp), the processing with its ramps
// and StereoFilter (filters.cpp), and the interface records with their pages and value texts
// (filter_interfaces.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/effect_interface.h"

namespace tuvo {

// Interface ids, in list order.
inline constexpr uint32_t kParametricId = 32020;
inline constexpr uint32_t kBandPassId = 32021;
inline constexpr uint32_t kNotchId = 32022;
inline constexpr uint32_t kLowShelfId = 32023;
inline constexpr uint32_t kHighShelfId = 32024;
inline constexpr uint32_t kLowPass2Id = 32025;
inline constexpr uint32_t kHighPass2Id = 32026;
inline constexpr uint32_t kLowPassId = 32027;
inline constexpr uint32_t kHighPassId = 32028;

// Parameter slots kept in a node. A type may publish fewer parameters; the spare slots still
// accept values (a preset line may carry more values than the type has parameters).
inline constexpr uint32_t kFirstOrderSlots = 3;
inline constexpr uint32_t kSecondOrderSlots = 4;

// Coefficient designs: pure functions of the parameter array (in ParamInfo order) and the
// sample rate. Arithmetic is in double precision; each coefficient is stored as a float. Every
// parameter is first held to its documented range (Freq 20 .. 20000 Hz, Width 0.1 .. 4 octaves,
// Height and Gain -20 .. 20 dB), a value that is not a number counts as the default, and a rate
// that is not a positive number designs a flat filter of gain G: whatever a host stores, the
// coefficients are finite and the poles inside the unit circle.
using FirstOrderDesign = void (*)(const float* params, double fs, float c[3]);
using SecondOrderDesign = void (*)(const float* params, double fs, float c[5]);
// Value text of parameter `index` for the property page ("1.00 kHz", "-6.0 dB").
using ValueText = void (*)(const EffectNode* node, uint32_t index, char* text, size_t size);

// Node of the first-order family (108 bytes on 32-bit).
struct FirstOrderNode {
    EffectNode header;
    float c[3];           // current coefficients c0, c1, c2
    float d[3];           // per-sample increments while a ramp runs
    float s[2];           // w[n-1] of channel 0 and channel 1
    int32_t ramp_left;    // ramp samples still to run
    int32_t ramp_length;  // trunc(rate x 0.01): a redesign glides over 10 ms
    uint32_t changed;     // a parameter changed since the last design
    float p[kFirstOrderSlots];
    FirstOrderDesign design;
    ValueText text;
};

// Node of the second-order family (136 bytes on 32-bit).
struct SecondOrderNode {
    EffectNode header;
    float c[5];   // current coefficients c0 .. c4
    float d[5];   // per-sample increments while a ramp runs
    float s0[2];  // channel 0: w1 = w[n-1], w2 = w[n-2]
    float s1[2];  // channel 1: w1, w2
    int32_t ramp_left;
    int32_t ramp_length;
    uint32_t changed;
    float p[kSecondOrderSlots];
    SecondOrderDesign design;
    ValueText text;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FirstOrderNode) == 108, "first-order node is 108 bytes");
static_assert(sizeof(SecondOrderNode) == 136, "second-order node is 136 bytes");
#endif

// ---- parameters and designs (exposed for tests and tools) ------------------------------------

// The parameters of each type in ParamInfo order, with the ranges the designs hold them to.
extern const ParamInfo kParametricParams[4];  // Freq, Width, Height (default 6 dB), Gain
extern const ParamInfo kBandParams[3];        // Freq, Width, Gain (band pass, notch)
extern const ParamInfo kShelfParams[3];       // Freq, Height (default -6 dB), Gain
extern const ParamInfo kPassParams[2];        // Freq, Gain (the four low and high passes)

// dB to linear gain: 10^(x * 0.05) with 0.05 the single-precision constant.
double DbToGain(double db);
// Pole of a one-pole low pass whose gain is 3 dB down at w (radians per sample), in [0, 1].
double OnePolePole(double w);

// First order. Params: Freq [, Height], Gain (ParamInfo order of the type).
void DesignLowPass(const float* p, double fs, float c[3]);    // 32027: Freq, Gain
void DesignHighPass(const float* p, double fs, float c[3]);   // 32028: Freq, Gain
void DesignLowShelf(const float* p, double fs, float c[3]);   // 32023: Freq, Height, Gain
void DesignHighShelf(const float* p, double fs, float c[3]);  // 32024: Freq, Height, Gain
// Second order.
void DesignLowPass2(const float* p, double fs, float c[5]);    // 32025: Freq, Gain
void DesignHighPass2(const float* p, double fs, float c[5]);   // 32026: Freq, Gain
void DesignBandPass(const float* p, double fs, float c[5]);    // 32021: Freq, Width, Gain
void DesignNotch(const float* p, double fs, float c[5]);       // 32022: Freq, Width, Gain
void DesignParametric(const float* p, double fs, float c[5]);  // 32020: Freq, Width, Height, Gain

// Property-page text of a value of the named parameter ("Freq", "Width", "Height", "Gain").
void FormatParamValue(const char* param_name, float value, char* text, size_t size);

// ---- a filter for hosts without the engine ---------------------------------------------------

// The nine types, in the list order of g_filter_interfaces (effects/pack.h).
enum class FilterKind : int32_t {
    kParametric,
    kBandPass,
    kNotch,
    kLowShelf,
    kHighShelf,
    kLowPass2,
    kHighPass2,
    kLowPass,
    kHighPass
};
inline constexpr int32_t kFilterKindCount = 9;

// One filter on both channels of a float signal (in the effects' scale or any other: the
// filters are linear), for a host that runs it without the engine. It drives its node through
// the type's interface record exactly as the engine does, so its samples are those of the node
// in a chain: the same designs, the same 10 ms ramps, the same kernels.
class StereoFilter {
  public:
    // [setup] The filter of `kind` at `rate`, both channels, parameters (ParamInfo order) from
    // `params` (count values; the rest at their defaults), designed at once (no ramp), history
    // zero.
    void Prepare(FilterKind kind, uint32_t rate, const float* params, uint32_t count);
    // [audio thread] A parameter in ParamInfo order; a different value redesigns at the next
    // Process and ramps there over 10 ms. An equal value, or an index the type does not have,
    // changes nothing.
    void SetParam(uint32_t index, float value);
    // A parameter's value; 0 for an index the type does not have.
    float Param(uint32_t index) const;
    // Frames until the coefficients stand still: a change not yet processed ramps over the full
    // 10 ms from the next Process, a running ramp has what is left of it; 0 when steady.
    uint32_t RampFramesLeft() const;
    // [audio thread & active] Clears the history; keeps parameters and coefficients; a running
    // ramp ends on its target (a change not yet processed still ramps in at the next Process);
    // allocation-free.
    void Reset();
    // [audio thread] One block of both channels; output may be the input. Allocates nothing.
    // Before Prepare the signal passes as it is.
    void Process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 uint32_t frames);

  private:
    EffectNode* node();
    void BindContext();

    EffectInterface* iface_ = nullptr;
    bool second_order_ = false;
    union Node {
        FirstOrderNode first;
        SecondOrderNode second;
    } node_{};
    SampleFormat format_{};
    Preset context_{};  // the chain record the slots read: formats, buffers, frames
};

}  // namespace tuvo
