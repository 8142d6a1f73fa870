// settings.cpp - loading and saving the plug-in's user settings.
#include "core/settings.h"

#include <cmath>
#include <cstring>

#include "core/qorb_settings.h"
#include "platform/platform.h"

namespace qorb {

WindowPlacement WindowState{};
std::atomic<float> XCancelAngle{QORB_DEFAULT_XCANCEL_ANGLE};
std::atomic<float> SpeakerAngle{QORB_DEFAULT_SPEAKER_ANGLE};
std::atomic<float> Quality{QORB_DEFAULT_QUALITY};
std::atomic<int32_t> OnOff{QORB_DEFAULT_ON_OFF};
std::atomic<int32_t> Filter{QORB_DEFAULT_FILTER};
std::atomic<int32_t> BassCut{QORB_DEFAULT_BASS_CUT};
std::atomic<int32_t> Pad{QORB_DEFAULT_PAD};
std::atomic<int32_t> Visible{QORB_DEFAULT_VISIBLE};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A float setting: the stored unsigned number as a float; a value that cannot be read leaves
// the setting as it is.
void ReadFloat(platform::SettingsKey* key, const char* name, std::atomic<float>& setting) {
    uint32_t stored = 0;
    if (platform::ReadSettingDword(key, name, &stored)) {
        setting.store(static_cast<float>(stored), kRelaxed);
    }
}

// A flag: its four bytes straight into the setting.
bool ReadFlag(platform::SettingsKey* key, const char* name, std::atomic<int32_t>& setting) {
    uint32_t stored = 0;
    if (!platform::ReadSettingDword(key, name, &stored)) return false;
    setting.store(static_cast<int32_t>(stored), kRelaxed);
    return true;
}

}  // namespace

void ResetSettings() {
    std::memset(&WindowState, 0, sizeof WindowState);
    XCancelAngle.store(QORB_DEFAULT_XCANCEL_ANGLE, kRelaxed);
    SpeakerAngle.store(QORB_DEFAULT_SPEAKER_ANGLE, kRelaxed);
    Quality.store(QORB_DEFAULT_QUALITY, kRelaxed);
    OnOff.store(QORB_DEFAULT_ON_OFF, kRelaxed);
    Filter.store(QORB_DEFAULT_FILTER, kRelaxed);
    BassCut.store(QORB_DEFAULT_BASS_CUT, kRelaxed);
    Pad.store(QORB_DEFAULT_PAD, kRelaxed);
    Visible.store(QORB_DEFAULT_VISIBLE, kRelaxed);
}

uint32_t StoredWhole(float value) {
    // Truncation toward zero, as a C cast does; outside the 32-bit range such a cast has no
    // defined result, so the value is held at the range's ends first.
    if (std::isnan(value)) return 0;
    const double v = std::trunc(static_cast<double>(value));
    if (v >= 2147483647.0) return 0x7FFFFFFFu;
    if (v <= -2147483648.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

bool LoadSettings() {
    std::memset(&WindowState, 0, sizeof WindowState);  // no placement known
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    if (!key) return false;  // first run: every value keeps its default

    uint32_t size = sizeof WindowState;
    if (platform::ReadSettingBinary(key, QORB_VALUE_WINDOW_STATE, &WindowState, &size)) {
        WindowState.length = sizeof WindowState;  // any stored placement counts as known
    }
    ReadFloat(key, QORB_VALUE_XCANCEL_ANGLE, XCancelAngle);
    ReadFloat(key, QORB_VALUE_SPEAKER_ANGLE, SpeakerAngle);
    ReadFloat(key, QORB_VALUE_QUALITY, Quality);
    ReadFlag(key, QORB_VALUE_ON_OFF, OnOff);
    ReadFlag(key, QORB_VALUE_FILTER, Filter);
    ReadFlag(key, QORB_VALUE_BASS_CUT, BassCut);
    ReadFlag(key, QORB_VALUE_PAD, Pad);
    if (!ReadFlag(key, QORB_VALUE_VISIBLE, Visible)) Visible.store(1, kRelaxed);
    platform::CloseSettingsKey(key);
    return true;
}

bool SaveSettings() {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) return false;
    bool ok = platform::WriteSettingBinary(key, QORB_VALUE_WINDOW_STATE, &WindowState,
                                           sizeof WindowState);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_XCANCEL_ANGLE,
                                      StoredWhole(XCancelAngle.load(kRelaxed)));
    ok &= platform::WriteSettingDword(key, QORB_VALUE_SPEAKER_ANGLE,
                                      StoredWhole(SpeakerAngle.load(kRelaxed)));
    ok &= platform::WriteSettingDword(key, QORB_VALUE_QUALITY, StoredWhole(Quality.load(kRelaxed)));
    const struct {
        const char* name;
        const std::atomic<int32_t>& value;
    } flags[] = {{QORB_VALUE_ON_OFF, OnOff},
                 {QORB_VALUE_FILTER, Filter},
                 {QORB_VALUE_BASS_CUT, BassCut},
                 {QORB_VALUE_PAD, Pad},
                 {QORB_VALUE_VISIBLE, Visible}};
    for (const auto& f : flags) {
        ok &=
            platform::WriteSettingDword(key, f.name, static_cast<uint32_t>(f.value.load(kRelaxed)));
    }
    ok &= platform::FlushSettingsKey(key);
    ok &= platform::CloseSettingsKey(key);
    return ok;
}

}  // namespace qorb
