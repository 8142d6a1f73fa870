// stored_settings.cpp - reading and writing the plug-in's settings in the settings store that
// the plug-in itself reads at start (core/qorb_settings.h names the values).
#include "host/stored_settings.h"

#include <cstdio>

#include "core/qorb_settings.h"
#include "platform/platform.h"

namespace halvora {

namespace {

struct Entry {
    const char* name;
    uint32_t StoredSettings::*field;
    uint32_t fallback;
    const std::optional<uint32_t> SettingChanges::*change;
};

const Entry kEntries[] = {
    {QORB_VALUE_ON_OFF, &StoredSettings::on_off, QORB_DEFAULT_ON_OFF, &SettingChanges::on_off},
    {QORB_VALUE_SPEAKER_ANGLE, &StoredSettings::speaker_angle, QORB_DEFAULT_SPEAKER_ANGLE,
     &SettingChanges::speaker_angle},
    {QORB_VALUE_FILTER, &StoredSettings::smooth, QORB_DEFAULT_FILTER, &SettingChanges::smooth},
    {QORB_VALUE_BASS_CUT, &StoredSettings::bass_cut, QORB_DEFAULT_BASS_CUT,
     &SettingChanges::bass_cut},
    {QORB_VALUE_PAD, &StoredSettings::pad, QORB_DEFAULT_PAD, &SettingChanges::pad},
    {QORB_VALUE_QUALITY, &StoredSettings::quality, QORB_DEFAULT_QUALITY, &SettingChanges::quality},
    {QORB_VALUE_XCANCEL_ANGLE, &StoredSettings::xcancel_angle, QORB_DEFAULT_XCANCEL_ANGLE,
     &SettingChanges::xcancel_angle},
};

std::string StoreName() {
    const std::string where = platform::SettingsLocation();
    return where.empty() ? std::string("the settings store") : where;
}

}  // namespace

StoredSettings ReadStoredSettings() {
    StoredSettings s;
    for (const Entry& e : kEntries) s.*(e.field) = e.fallback;
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    if (!key) return s;
    s.stored = true;
    for (const Entry& e : kEntries) {
        uint32_t v = 0;
        if (platform::ReadSettingDword(key, e.name, &v)) s.*(e.field) = v;
    }
    platform::CloseSettingsKey(key);
    return s;
}

bool StoreSettingChanges(const SettingChanges& changes, std::string* error) {
    if (!changes.any()) return true;
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) {
        *error = "cannot open the settings in " + StoreName();
        return false;
    }
    bool ok = true;
    for (const Entry& e : kEntries) {
        const std::optional<uint32_t>& change = changes.*(e.change);
        if (change) ok &= platform::WriteSettingDword(key, e.name, *change);
    }
    ok &= platform::CloseSettingsKey(key);
    if (!ok) *error = "cannot write the settings to " + StoreName();
    return ok;
}

bool ResetStoredSettings(std::string* error) {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    if (!key) return true;  // nothing stored
    platform::CloseSettingsKey(key);
    key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) {
        *error = "cannot open the settings in " + StoreName();
        return false;
    }
    for (const Entry& e : kEntries) platform::DeleteSettingValue(key, e.name);
    if (!platform::CloseSettingsKey(key)) {
        *error = "cannot write the settings to " + StoreName();
        return false;
    }
    return true;
}

std::string DescribeSettings(const StoredSettings& s) {
    auto on = [](uint32_t v) { return std::string(v ? "on" : "off"); };
    std::string quality = std::to_string(s.quality) + " taps";
    if (s.quality == QORB_QUALITY_LOW) quality = "low (8 taps)";
    if (s.quality == QORB_QUALITY_MEDIUM) quality = "medium (16 taps)";
    if (s.quality == QORB_QUALITY_HIGH) quality = "high (32 taps)";
    const std::string speakers =
        s.xcancel_angle == 0
            ? std::string("headphones (no crosstalk cancelling)")
            : std::to_string(s.xcancel_angle) + " degrees to each side of straight ahead";
    std::string text =
        "Settings in " + StoreName() + (s.stored ? "" : " (nothing stored yet: defaults)") + "\n";
    text += "  effect          " + on(s.on_off) + "\n";
    text += "  angle           " + std::to_string(s.speaker_angle) + " (virtual speakers at -" +
            std::to_string(s.speaker_angle) + " and +" + std::to_string(s.speaker_angle) +
            " degrees)\n";
    text += "  smooth          " + on(s.smooth) + "\n";
    text += "  bass cut        " + on(s.bass_cut) + "\n";
    text += "  pad             " + on(s.pad) + "\n";
    text += "  quality         " + quality + "\n";
    text += "  speakers        " + speakers + "\n";
    return text;
}

}  // namespace halvora
