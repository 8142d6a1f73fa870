// canceller.cpp - the recursive crosstalk canceller of the "OV XCancel" effect: choosing the
// table entry, building, running and resetting it. The effect's interface record and slots are
// in canceller_interface.cpp.
#include "effects/canceller.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "effects/canceller_kernels.h"
#include "effects/pack.h"
#include "effects/simd.h"

namespace tuvo {

const ParamInfo kCancellerParamInfo[kCancellerParams] = {
    {"Speaker Angle", 20.0f, 10.0f, 40.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Equalization", 0.0f, 0.0f, 2.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Quality", 0.0f, 0.0f, 1.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
};

namespace {

// Tiny values left in the recursions as a signal dies away would decay into denormals, which
// are slow on x86; they are cut to zero at the end of every block.
constexpr float kTinyFloat = 1e-10f;
constexpr double kTinyDouble = 1e-10;

// The pack's rounding (half away from zero) for a control value of any size: values far outside
// every range are held at +/-1e6 first, so the conversion to an integer is always defined.
int32_t RoundControl(float v) {
    const double x = std::fmax(-1e6, std::fmin(1e6, static_cast<double>(v)));
    return RoundHalfAway(x);
}

}  // namespace

// ---- the canceller --------------------------------------------------------------------------

int32_t CancellerRateIndex(const CancellerTable& table, uint32_t rate) {
    for (int32_t i = 0; i < table.rate_count; ++i) {
        if (static_cast<uint32_t>(table.rates[i]) == rate) return i;
    }
    return -1;  // no record for the rate: another rate's would misplace the far ear's delay
}

int32_t CancellerAngleIndex(const CancellerTable& table, float speaker_angle) {
    // A Speaker Angle that is not a number is taken as the 20 degrees of the default setting.
    if (std::isnan(speaker_angle))
        speaker_angle = kCancellerParamInfo[kCancellerSpeakerAngle].default_value;
    const float tenths = speaker_angle * 0.1f;  // single-precision 0.1: 25 -> 2.5 -> 30 degrees
    const int32_t angle = 10 * RoundControl(tenths);
    const int32_t index = RoundHalfAway(static_cast<double>(angle - table.first_angle) /
                                        static_cast<double>(table.angle_step));
    if (index < 0) return 0;
    if (index >= table.angle_count) return table.angle_count - 1;
    return index;
}

int32_t CancellerEqualizationMode(const CancellerTable& table, float equalization) {
    if (std::isnan(equalization)) return kEqualizeNone;
    const int32_t mode = RoundControl(equalization);
    if (mode == kEqualizeDiffuse && (table.flags & kTableHasDiffuseField)) return kEqualizeDiffuse;
    if (mode == kEqualizeFree && (table.flags & kTableHasFreeField)) return kEqualizeFree;
    return kEqualizeNone;  // "Free-field" with this table, and anything else, is unequalised
}

Canceller* CancellerCreate(const CancellerTable& table, uint32_t rate, float speaker_angle,
                           float equalization) {
    const int32_t r = CancellerRateIndex(table, rate);
    if (r < 0) return nullptr;
    const int32_t a = CancellerAngleIndex(table, speaker_angle);
    const int32_t shadow_order = table.shadow_order[r];
    const int32_t eq_order = table.equalizer_order[r];
    if (shadow_order < 0 || shadow_order > kMaxShadowOrder || eq_order < 0 ||
        eq_order > kMaxEqualizerOrder) {
        return nullptr;  // a table this canceller cannot hold
    }
    const CancellerAngleRecord& rec = TableRecord(table, r, a);

    Canceller* c = new (std::nothrow) Canceller{};
    if (c == nullptr) return nullptr;
    c->table_rate = table.rates[r];
    c->rate_index = r;
    c->angle_index = a;
    c->angle_used = table.first_angle + a * table.angle_step;
    c->table = &table;
    c->equalization = CancellerEqualizationMode(table, equalization);

    c->shadow[0].Design(shadow_order, rec.shadow_b, rec.shadow_a);
    c->shadow[1].Design(shadow_order, rec.shadow_b, rec.shadow_a);

    // The crosstalk delay in whole samples; the lines hold up to 40 (the longest in any table).
    constexpr int32_t kCapacity = 40;
    int32_t d = RoundHalfAway(static_cast<double>(rec.delay));
    if (d < 0) d = 0;
    if (d > kCapacity) d = kCapacity;
    c->left_fed = DelayCreate(DELAY_INTERP_NONE, kCapacity, 0.0f);
    c->right_fed = DelayCreate(DELAY_INTERP_NONE, kCapacity, 0.0f);
    if (c->left_fed == nullptr || c->right_fed == nullptr) {
        CancellerFree(c);
        return nullptr;
    }
    DelaySetNow(c->left_fed, static_cast<float>(d));
    DelaySetNow(c->right_fed, static_cast<float>(d));

    const double* eb = nullptr;
    const double* ea = nullptr;
    if (c->equalization == kEqualizeDiffuse) {
        eb = rec.diffuse_b;
        ea = rec.diffuse_a;
    } else if (c->equalization == kEqualizeFree) {
        eb = rec.free_b;
        ea = rec.free_a;
    }
    if (eb != nullptr && ea != nullptr) {
        c->equalizer[0].Design(eq_order, eb, ea);
        c->equalizer[1].Design(eq_order, eb, ea);
    } else {
        c->equalization = kEqualizeNone;  // a flagged pair that is missing: no equalisation
    }
    return c;
}

void CancellerFree(Canceller* c) {
    if (c == nullptr) return;
    DelayFree(c->left_fed);
    DelayFree(c->right_fed);
    delete c;
}

// equalizer_w is working space within a block only: nothing of it outlives a block.
void CancellerReset(Canceller* c) {
    for (ShadowFilter& f : c->shadow) f.Reset();
    for (EqualizerFilter& f : c->equalizer) f.Reset();
    DelayReset(c->left_fed);
    DelayReset(c->right_fed);
    c->since_clear = 0;
}

#if TUVO_WIDE_SIMD
// canceller_avx.cpp: the same loop compiled for AVX with fused multiply-add in the equalisers.
void CancelAndEqualizePairedWide(Canceller* c, const float* xl, const float* xr, float* yl,
                                 float* yr, uint32_t n);
#endif

namespace {

// The recursion and the equalisers over n frames, without clearing anything.
void RunFrames(Canceller* c, const float* xl, const float* xr, float* yl, float* yr, uint32_t n) {
    ShadowFilter& shadow_l = c->shadow[0];
    ShadowFilter& shadow_r = c->shadow[1];
#if defined(__SSE2__)
    const DelayLine& lf = *c->left_fed;
    const DelayLine& rf = *c->right_fed;
    const bool paired = lf.taps == 1 && rf.taps == 1 && lf.mask == rf.mask &&
                        lf.whole == rf.whole && lf.write_index == rf.write_index &&
                        shadow_l.order == shadow_r.order;
    if (paired) {
#if TUVO_WIDE_SIMD
        if (simd::WideInUse()) {
            CancelAndEqualizePairedWide(c, xl, xr, yl, yr, n);
        } else
#endif
        {
            CancelAndEqualizePaired(c, xl, xr, yl, yr, n);
        }
    } else
#endif
    {
        for (uint32_t i = 0; i < n; ++i) {
            // Read both inputs first: the outputs may be the same buffers.
            const float in_l = xl[i];
            const float in_r = xr[i];
            // Each output loses the crosstalk the other loudspeaker's feed will cause at this
            // ear, written D frames ago (the read comes before this frame's write).
            const float out_r = in_r - DelayRead(c->left_fed);
            const float out_l = in_l - DelayRead(c->right_fed);
            DelayWrite(c->right_fed, shadow_r.Step(out_r));
            DelayWrite(c->left_fed, shadow_l.Step(out_l));
            yr[i] = out_r;
            yl[i] = out_l;
        }
        if (c->equalization != kEqualizeNone) {
            c->equalizer[0].Run(yl, n);
            c->equalizer[1].Run(yr, n);
        }
    }
}

// Values below 1e-10 in every state become exactly 0.
void ClearTinyStates(Canceller* c) {
    c->shadow[0].ClearTiny(kTinyFloat);
    c->shadow[1].ClearTiny(kTinyFloat);
    DelayClearTiny(c->left_fed);
    DelayClearTiny(c->right_fed);
    if (c->equalization != kEqualizeNone) {
        c->equalizer[0].ClearTiny(kTinyDouble);
        c->equalizer[1].ClearTiny(kTinyDouble);
    }
}

}  // namespace

void CancellerRun(Canceller* c, const float* xl, const float* xr, float* yl, float* yr,
                  uint32_t n) {
    if (c->clear_period == 0) {
        RunFrames(c, xl, xr, yl, yr, n);
        ClearTinyStates(c);
        return;
    }
    // On the stream's grid: the block is run in pieces that end where the grid falls.
    for (uint32_t done = 0; done < n;) {
        const uint32_t piece = std::min(n - done, c->clear_period - c->since_clear);
        RunFrames(c, xl + done, xr + done, yl + done, yr + done, piece);
        done += piece;
        c->since_clear += piece;
        if (c->since_clear == c->clear_period) {
            ClearTinyStates(c);
            c->since_clear = 0;
        }
    }
}

void CancellerClearOnGrid(Canceller* c, uint32_t period) {
    c->clear_period = period;
    c->since_clear = 0;
}

const CancellerTable& CancellerTableFor(uint32_t rate) {
    return CancellerRateIndex(kKlWarp4Table, rate) < 0 &&
                   CancellerRateIndex(kKlWarp4Lv2Table, rate) >= 0
               ? kKlWarp4Lv2Table
               : kKlWarp4Table;
}

bool CancellerImpulseResponses(const CancellerTable& table, uint32_t rate, float speaker_angle,
                               float equalization, uint32_t length, std::vector<float> (&out)[4]) {
    std::vector<float> zero(length, 0.0f), impulse(length, 0.0f);
    if (length > 0) impulse[0] = 1.0f;
    for (int input = 0; input < 2; ++input) {
        Canceller* c = CancellerCreate(table, rate, speaker_angle, equalization);
        if (!c) return false;
        std::vector<float>& left = out[input];       // ll, then lr
        std::vector<float>& right = out[2 + input];  // rl, then rr
        left.assign(length, 0.0f);
        right.assign(length, 0.0f);
        CancellerRun(c, input == 0 ? impulse.data() : zero.data(),
                     input == 0 ? zero.data() : impulse.data(), left.data(), right.data(), length);
        CancellerFree(c);
    }
    return true;
}

}  // namespace tuvo
