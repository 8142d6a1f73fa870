// canceller.h - "OV XCancel" (interface 32100): cancels the acoustic crosstalk of two
// loudspeakers so that each ear hears its own channel.
//
// Two loudspeakers at plus and minus an angle in front of the listener each reach both ears; the
// far ear hears a loudspeaker later (by the delay D, the extra path around the head) and weaker
// and duller (the head-shadow filter H). The canceller feeds each loudspeaker its own channel
// minus a model of the crosstalk the other loudspeaker's feed will cause:
//
//   yL[t] = xL[t] - H(yR)[t - D]        yR[t] = xR[t] - H(yL)[t - D]
//
// Being recursive, it also cancels the crosstalk of its own correction signals. A diffuse-field
// equaliser may follow to restore the overall tone. All coefficients come from the built-in
// table, chosen by sample rate and angle when the node is opened.
#pragma once

#include <vector>

#include "effects/canceller_table.h"
#include "effects/delay_line.h"
#include "effects/direct_form.h"
#include "engine/effect_interface.h"

namespace tuvo {

inline constexpr uint32_t kCancellerId = 32100;
inline constexpr uint32_t kCancellerParams = 3;

// Parameter indices.
enum CancellerParam : uint32_t {
    kCancellerSpeakerAngle = 0,  // degrees, 10 .. 40: half the angle between the loudspeakers
    kCancellerEqualization = 1,  // 0 none, 1 diffuse-field equalisation (2 sounds as 0)
    kCancellerQuality = 2,       // 0 .. 1, stored only
};

// The parameters in ParamInfo order (the record's table; the angle's default is also the angle
// of a Speaker Angle that is not a number).
extern const ParamInfo kCancellerParamInfo[kCancellerParams];

// Equalisation modes of a built canceller.
inline constexpr int32_t kEqualizeNone = 0;
inline constexpr int32_t kEqualizeDiffuse = 1;
inline constexpr int32_t kEqualizeFree = 2;

// Head-shadow filter: single precision, one sample per call (inside the feedback loop).
using ShadowFilter = DirectFormSection<float, kMaxShadowOrder>;

// Equaliser: double precision over a float buffer (high order, poles close to the unit circle).
using EqualizerFilter = DirectFormSection<double, kMaxEqualizerOrder>;

// Frames per pass of the equalisers' output sums (see Canceller::equalizer_w).
inline constexpr int32_t kEqualizerChunk = 256;

// The working object, built by Open for the chain's rate and the node's parameters.
struct Canceller {
    int32_t table_rate;   // rate of the table entry in use
    int32_t rate_index;   // its index in the table
    int32_t angle_used;   // degrees: first angle + angle index x step
    int32_t angle_index;  // index of the angle record in use
    const CancellerTable* table;
    int32_t equalization;          // kEqualizeNone, kEqualizeDiffuse or kEqualizeFree
    ShadowFilter shadow[2];        // 0: applied to yL (feeds the left-fed line), 1: to yR
    DelayLine* left_fed;           // carries H(yL) toward the right output
    DelayLine* right_fed;          // carries H(yR) toward the left output
    EqualizerFilter equalizer[2];  // 0 left, 1 right
    // Working space of the paired equalisers during a block: their internal signals frame by
    // frame as (left, right), the past `order` frames first, then up to kEqualizerChunk new
    // ones. The recursion fills it alongside the cancellation; the output sums, which nothing
    // waits on, then run over the whole chunk at once. Between blocks the history lives in the
    // equalisers themselves.
    alignas(16) double equalizer_w[2 * (kEqualizerChunk + kMaxEqualizerOrder)];
    // When the states' tiny values are cleared: 0 at the end of every block (the player's way);
    // otherwise every `clear_period` frames of the stream, wherever the blocks end, so that the
    // output does not depend on how a host cuts the stream. `since_clear` counts toward it.
    uint32_t clear_period;
    uint32_t since_clear;
};

// Node: the common header, then the working object (null while not open) and the parameters.
struct CancellerNode {
    EffectNode header;
    Canceller* canceller;
    float params[kCancellerParams];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CancellerNode) == 60, "canceller node is 60 bytes");
#endif

// ---- the canceller without the interface (used by Open and Process; exposed for tests) ------

// Index of the table's record set for `rate`: its position when listed, else -1 (a record made
// for another rate would put the far ear's delay and the head shadow's corner elsewhere).
int32_t CancellerRateIndex(const CancellerTable& table, uint32_t rate);
// Angle record for a Speaker Angle: 10 x round(angle x 0.1), then the nearest record, clamped
// to the table (5 <= angle < 15 gives 10 degrees, 35 and above 40, below 5 the first record).
int32_t CancellerAngleIndex(const CancellerTable& table, float speaker_angle);
// Equalisation mode for an Equalization value: a pair the table does not carry gives none.
int32_t CancellerEqualizationMode(const CancellerTable& table, float equalization);

// Builds a canceller with all states at zero; null when the table has no record for `rate` or
// memory is short.
Canceller* CancellerCreate(const CancellerTable& table, uint32_t rate, float speaker_angle,
                           float equalization);
void CancellerFree(Canceller* c);  // null is ignored
// [audio thread & active] Clears the shadow filters, the equalisers and both fed lines, as a
// fresh canceller; keeps the table, angle and equalisation; allocation-free.
void CancellerReset(Canceller* c);
// One block of n frames; the outputs may be the input buffers. Allocates nothing. At the block's
// end, or on the stream's grid when one is set, values below 1e-10 in the filters' and lines'
// states become 0, so that silence in gives silence out once the states have decayed.
void CancellerRun(Canceller* c, const float* xl, const float* xr, float* yl, float* yr, uint32_t n);
// [setup] Clears the tiny values every `period` frames of the stream instead of at every block's
// end (0 goes back to that): a float host's output then does not depend on its block size.
void CancellerClearOnGrid(Canceller* c, uint32_t period);

// ---- the canceller measured from outside (tools, tests, the command's pictures) ---------------

// The table the chain's hosts use at a rate: the player's at its own rates, the LV2 plug-in's at
// 48000, 88200 and 96000 Hz. At any other rate the player's, which has no record there
// (CancellerCreate refuses it).
const CancellerTable& CancellerTableFor(uint32_t rate);
// The impulse responses of a fresh canceller, `length` frames each: from the left input to the
// left output (out[0]), right to left (out[1]), left to right (out[2]), right to right (out[3]).
// False when it cannot be built.
bool CancellerImpulseResponses(const CancellerTable& table, uint32_t rate, float speaker_angle,
                               float equalization, uint32_t length, std::vector<float> (&out)[4]);

}  // namespace tuvo
