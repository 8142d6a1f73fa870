// setting_table.h - every user setting of the plug-in, declared once: its name, how it is held
// and stored, its default and range, what a change of it asks of the running chain, and how the
// halvora command spells and shows it.
//
// The plug-in's reset, load and save (core/settings.cpp), its change entry (ChangeSetting), the
// command's options and its `settings` listing (host/) all walk this table; the windows read it
// too. The values are the product's: a setting added or changed here reaches every reader.
// Header only, so that programs that merely prepare settings for the plug-in (the command, the
// installer) need none of its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/qorb_settings.h"

namespace qorb {

// Index of a setting in kSettings (the table's rows are in this order).
enum class SettingId : uint8_t {
    kWindowState,
    kXCancelAngle,
    kSpeakerAngle,
    kQuality,
    kOnOff,
    kSmooth,
    kBassCut,
    kPad,
    kVisible,
    kCanceller,
};
inline constexpr size_t kSettingCount = 10;

enum class SettingKind : uint8_t {
    kWhole,      // a whole number of degrees or taps, stored as a DWORD and held as a float
    kFlag,       // a signed 32-bit value (0 off, 1 on), stored and held as it is
    kPlacement,  // the control window's 44-byte placement record, stored as binary
};

// What a change of the setting while audio runs asks of the chain (ChangeSetting).
enum class SettingChange : uint8_t {
    kNextBlock,    // read by every block as it is: nothing more to do
    kReconfigure,  // the canceller must be opened again for the new spacing: ReconfigurePending
    kQuality,      // new FIR length and canceller equalisation: QualityPending
    kShelfHeight,  // set straight on the running shelf (bass cut)
    kShelfGain,    // set straight on the running shelf (pad)
    kWindow,       // the control window's own; the chain does not read it
};

// A value with a word of its own: the command's spelling and the listing's text.
struct SettingChoice {
    const char* word;  // "low"
    uint32_t value;    // 8
    const char* text;  // "low (8 taps)"
};

struct Setting {
    SettingId id;
    const char* stored_name;  // value name in the settings store (core/qorb_settings.h)
    SettingKind kind;
    int32_t default_value;  // a placement has none: not known until the window records one
    int32_t minimum;        // range of the values in use (stored values are not range-checked)
    int32_t maximum;
    // If the value cannot be read at load: keep what it holds (false) or become the default.
    bool default_when_unreadable;
    SettingChange change;

    // ---- the halvora command; null where the command does not set the setting ----
    const char* label;       // name in the `settings` listing: "angle"
    const char* option;      // "--angle"; for a flag the option that sets it: "--smooth"
    const char* off_option;  // flags: the option that clears it: "--no-smooth"
    const char* value_name;  // what the option's value is called in --help: "DEG"
    const char* unit;        // of a plain number: "degrees"
    const char* help;        // for --help, without the range and the default
    const char* listing;     // the listing's text of a plain value, "%u" standing for it
    std::span<const SettingChoice> choices;  // values with words of their own, in order
};

inline constexpr SettingChoice kQualityChoices[] = {
    {"low", QORB_QUALITY_LOW, "low (8 taps)"},
    {"medium", QORB_QUALITY_MEDIUM, "medium (16 taps)"},
    {"high", QORB_QUALITY_HIGH, "high (32 taps)"},
};

// The crosstalk cancellers.
inline constexpr uint32_t kFixedCanceller = 0;
inline constexpr uint32_t kDesignedCanceller = 1;
inline constexpr SettingChoice kCancellerChoices[] = {
    {"fixed", kFixedCanceller, "fixed (head-shadow model for 10, 20, 30 or 40 degrees)"},
    {"designed", kDesignedCanceller, "designed from the HRTF set for the loudspeakers' angle"},
};

inline constexpr SettingChoice kSpeakerChoices[] = {
    {"headphones", 0, "headphones (no crosstalk cancelling)"},
    {"10", 10, nullptr},
    {"20", 20, nullptr},
    {"30", 30, nullptr},
    {"40", 40, nullptr},
};

// clang-format off
inline constexpr Setting kSettings[kSettingCount] = {
    {SettingId::kWindowState, QORB_VALUE_WINDOW_STATE, SettingKind::kPlacement, 0, 0, 0, false,
     SettingChange::kWindow, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}},
    {SettingId::kXCancelAngle, QORB_VALUE_XCANCEL_ANGLE, SettingKind::kWhole, 20, 0, 60, false,
     SettingChange::kReconfigure, "speakers", "--speakers", nullptr, "SETUP", "degrees",
     "your loudspeakers: headphones, or their angle to each side of straight ahead (10, 20, 30, "
     "40 with the fixed canceller; any of 5 to 60 with the designed one)",
     "%u degrees to each side of straight ahead", kSpeakerChoices},
    {SettingId::kSpeakerAngle, QORB_VALUE_SPEAKER_ANGLE, SettingKind::kWhole, 90, 10, 120, false,
     SettingChange::kNextBlock, "angle", "--angle", nullptr, "DEG", "degrees",
     "virtual speakers at -DEG and +DEG",
     "%u (virtual speakers at -%u and +%u degrees)", {}},
    {SettingId::kQuality, QORB_VALUE_QUALITY, SettingKind::kWhole, 16, 8, 32, false,
     SettingChange::kQuality, "quality", "--quality", nullptr, nullptr, "taps",
     "length of the binaural filters", "%u taps", kQualityChoices},
    {SettingId::kOnOff, QORB_VALUE_ON_OFF, SettingKind::kFlag, 1, 0, 1, false,
     SettingChange::kNextBlock, "effect", "--on", "--off", nullptr, nullptr,
     "the effect on or off", nullptr, {}},
    {SettingId::kSmooth, QORB_VALUE_SMOOTH, SettingKind::kFlag, 1, 0, 1, false,
     SettingChange::kNextBlock, "smooth", "--smooth", "--no-smooth", nullptr, nullptr,
     "keep the treble above 10 kHz out of the 3D processing", nullptr, {}},
    {SettingId::kBassCut, QORB_VALUE_BASS_CUT, SettingKind::kFlag, 0, 0, 1, false,
     SettingChange::kShelfHeight, "bass cut", "--bass-cut", "--no-bass-cut", nullptr, nullptr,
     "lower the bass below 200 Hz by 6 dB", nullptr, {}},
    {SettingId::kPad, QORB_VALUE_PAD, SettingKind::kFlag, 0, 0, 1, false,
     SettingChange::kShelfGain, "pad", "--pad", "--no-pad", nullptr, nullptr,
     "lower the whole output by 6 dB", nullptr, {}},
    {SettingId::kVisible, QORB_VALUE_VISIBLE, SettingKind::kFlag, 1, 0, 1, true,
     SettingChange::kWindow, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}},
    {SettingId::kCanceller, QORB_VALUE_CANCELLER, SettingKind::kWhole, 0, 0, 1, false,
     SettingChange::kReconfigure, "canceller", "--canceller", nullptr, "KIND", nullptr,
     "the crosstalk canceller: fixed, or designed from the HRTF set for your angle", nullptr,
     kCancellerChoices},
};
// clang-format on

// The settings the halvora command sets, in the order its --help and its listing show them.
inline constexpr SettingId kCommandOrder[] = {
    SettingId::kOnOff, SettingId::kSpeakerAngle, SettingId::kSmooth,       SettingId::kBassCut,
    SettingId::kPad,   SettingId::kQuality,      SettingId::kXCancelAngle, SettingId::kCanceller,
};

inline constexpr const Setting& SettingOf(SettingId id) {
    return kSettings[static_cast<size_t>(id)];
}

// The rows are indexed by their id.
inline constexpr bool SettingsInIdOrder() {
    for (size_t i = 0; i < kSettingCount; ++i)
        if (static_cast<size_t>(kSettings[i].id) != i) return false;
    return true;
}
static_assert(SettingsInIdOrder(), "kSettings rows follow SettingId");

// The choice with a given value, or null.
inline constexpr const SettingChoice* ChoiceOf(const Setting& s, uint32_t value) {
    for (const SettingChoice& c : s.choices)
        if (c.value == value) return &c;
    return nullptr;
}

}  // namespace qorb
