// canceller_table.h - the crosstalk canceller's built-in coefficient table.
//
// For each supported rate and each loudspeaker angle the table holds the crosstalk path model
// (the extra travel time to the far ear as a delay in samples, and a head-shadow filter for how
// much weaker the far ear hears the loudspeaker) and an equaliser that corrects the overall tone
// of the cancelled sound. The 44100 Hz entries are the reference model; the 11025 and 22050 Hz
// entries are fitted to it by tools/xcancel_design, which writes canceller_table.cpp.
#pragma once

#include <cstdint>

namespace tuvo {

// Table flags: which equaliser pairs the angle records carry.
inline constexpr uint32_t kTableHasDiffuseField = 0x1;
inline constexpr uint32_t kTableHasFreeField = 0x2;

// One loudspeaker angle at one rate. Filters are b[0..N] over a[0..N] with a[0] = 1.
struct CancellerAngleRecord {
    float delay;              // extra path to the far ear, in samples at the entry's rate
    const float* shadow_b;    // head-shadow numerator (shadow order + 1)
    const float* shadow_a;    // head-shadow denominator (shadow order + 1)
    const double* diffuse_b;  // diffuse-field equaliser numerator (equaliser order + 1)
    const double* diffuse_a;  // its denominator
    const double* free_b;     // free-field equaliser, null when the table has none
    const double* free_a;
};

struct CancellerTable {
    const char* name;
    uint32_t flags;  // kTableHasDiffuseField, kTableHasFreeField
    int32_t rate_count;
    const int32_t* rates;                 // rate_count rates in Hz, the fallback first
    int32_t angle_count;                  // records per rate
    int32_t first_angle;                  // degrees of record 0
    int32_t angle_step;                   // degrees between records
    const int32_t* shadow_order;          // per rate
    const int32_t* equalizer_order;       // per rate
    const CancellerAngleRecord* records;  // rate-major: records[rate * angle_count + angle]
};

// Largest filter orders any table may use (the canceller keeps its filter state inline).
inline constexpr int32_t kMaxShadowOrder = 8;
inline constexpr int32_t kMaxEqualizerOrder = 16;

// "KL_warp4": rates 11025, 22050, 44100; angles 10, 20, 30, 40 degrees; fourth-order head
// shadow, eighth-order diffuse-field equalisers, no free-field equalisers.
extern const CancellerTable kKlWarp4Table;

// The LV2 plug-in's table: the same model at 44100, 48000, 88200 and 96000 Hz (the player's pack
// keeps its own three rates, and what it does at any other rate, unchanged).
extern const CancellerTable kKlWarp4Lv2Table;

inline const CancellerAngleRecord& TableRecord(const CancellerTable& t, int32_t rate_index,
                                               int32_t angle_index) {
    return t.records[rate_index * t.angle_count + angle_index];
}

}  // namespace tuvo
