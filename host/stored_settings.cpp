// stored_settings.cpp - reading and writing the plug-in's settings in the settings store that
// the plug-in itself reads at start, as core/setting_table.h declares them.
#include "host/stored_settings.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace halvora {

namespace {

using qorb::Setting;
using qorb::SettingId;

std::string StoreName() {
    const std::string where = platform::SettingsLocation();
    return where.empty() ? std::string("the settings store") : where;
}

}  // namespace

StoredSettings ReadStoredSettings() {
    StoredSettings s;
    for (SettingId id : qorb::kCommandOrder) {
        s.values[static_cast<size_t>(id)] =
            static_cast<uint32_t>(qorb::SettingOf(id).default_value);
    }
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    if (!key) return s;
    s.stored = true;
    for (SettingId id : qorb::kCommandOrder) {
        uint32_t v = 0;
        if (platform::ReadSettingDword(key, qorb::SettingOf(id).stored_name, &v)) {
            s.values[static_cast<size_t>(id)] = v;
        }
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
    for (SettingId id : qorb::kCommandOrder) {
        const std::optional<uint32_t>& change = *ChangeOf(changes, id);
        if (change)
            ok &= platform::WriteSettingDword(key, qorb::SettingOf(id).stored_name, *change);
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
    for (SettingId id : qorb::kCommandOrder) {
        platform::DeleteSettingValue(key, qorb::SettingOf(id).stored_name);
    }
    if (!platform::CloseSettingsKey(key)) {
        *error = "cannot write the settings to " + StoreName();
        return false;
    }
    return true;
}

namespace {

// A value in words: on/off for a flag, the word of a value that has one, else the setting's
// listing text with the number in it.
std::string ValueText(const Setting& s, uint32_t value) {
    if (s.kind == qorb::SettingKind::kFlag) return value ? "on" : "off";
    if (const qorb::SettingChoice* c = qorb::ChoiceOf(s, value); c && c->text) return c->text;
    const std::string number = std::to_string(value);
    std::string text = s.listing;
    for (size_t at = text.find("%u"); at != std::string::npos; at = text.find("%u", at)) {
        text.replace(at, 2, number);
        at += number.size();
    }
    return text;
}

}  // namespace

std::string DescribeSettings(const StoredSettings& s) {
    std::string text =
        "Settings in " + StoreName() + (s.stored ? "" : " (nothing stored yet: defaults)") + "\n";
    for (SettingId id : qorb::kCommandOrder) {
        const Setting& setting = qorb::SettingOf(id);
        std::string label = setting.label;
        label.resize(std::max<size_t>(label.size() + 1, 16), ' ');
        text += "  " + label + ValueText(setting, s[id]) + "\n";
    }
    return text;
}

}  // namespace halvora
