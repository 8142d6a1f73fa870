// stored_settings.cpp - reading and writing the plug-in's settings in the settings store that
// the plug-in itself reads at start, as core/setting_table.h declares them.
#include "host/stored_settings.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/hrtf_store.h"
#include "platform/platform.h"

namespace halvora {

namespace {

using qorb::Setting;
using qorb::SettingId;

// Falls back to a generic phrase when the platform reports no location, so every error message
// built from it still reads as a sentence.
std::string StoreName() {
    const std::string where = platform::SettingsLocation();
    return where.empty() ? std::string("the settings store") : where;
}

}  // namespace

// Each setting in kCommandOrder gets its table default first, so a missing key or a value that
// fails to read leaves the default in place; stored becomes true as soon as the key opens, even
// when none of its values read.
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
    // A failed read clears the folder, and an empty folder means the built-in set.
    if (!platform::ReadSettingString(key, QORB_VALUE_HRTF_FOLDER, &s.hrtf_folder))
        s.hrtf_folder.clear();
    platform::CloseSettingsKey(key);
    return s;
}

// The HRTF change is resolved first, so a bad folder is reported before any angle rule. A change
// counts only when its optional holds a value; otherwise the stored value (or default) applies.
// Example: stored angle 20 with the fixed canceller and a change to 25 fails, since 25 % 10 is 5;
// with the designed canceller, 25 lies in 5..60 and passes.
bool CheckSetup(const SettingChanges& changes, std::string* error) {
    std::string folder;
    if (changes.hrtf && !FolderOfSet(*changes.hrtf, &folder, error)) return false;
    const StoredSettings stored = ReadStoredSettings();
    auto effective = [&](SettingId id) {
        const std::optional<uint32_t>* change = ChangeOf(changes, id);
        return change && *change ? **change : stored[id];
    };
    const uint32_t angle = effective(SettingId::kXCancelAngle);
    const bool designed = effective(SettingId::kCanceller) == qorb::kDesignedCanceller;
    // An angle of 0 is accepted whatever canceller is chosen.
    if (angle == 0) return true;  // headphones: no canceller
    if (designed && (angle < 5 || angle > 60)) {
        *error = "the designed canceller needs loudspeakers 5 to 60 degrees to each side, not " +
                 std::to_string(angle);
        return false;
    }
    if (!designed && (angle % 10 != 0 || angle > 40)) {
        *error = "the fixed canceller has set-ups for 10, 20, 30 and 40 degrees, not " +
                 std::to_string(angle) + " (use --canceller designed for any angle from 5 to 60)";
        return false;
    }
    return true;
}

bool StoreSettingChanges(const SettingChanges& changes, std::string* error) {
    if (!changes.any()) return true;
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) {
        *error = "cannot open the settings in " + StoreName();
        return false;
    }
    // ok collects results with &=, so one failed write does not stop the later ones, and the
    // single message is set at the end.
    bool ok = true;
    for (SettingId id : qorb::kCommandOrder) {
        const std::optional<uint32_t>& change = *ChangeOf(changes, id);
        if (change)
            ok &= platform::WriteSettingDword(key, qorb::SettingOf(id).stored_name, *change);
    }
    if (changes.hrtf) {
        std::string folder;
        // The folder is resolved after the numbers are written: when it fails, those values stay
        // written and FolderOfSet's reason is kept.
        if (!FolderOfSet(*changes.hrtf, &folder, error)) {
            platform::CloseSettingsKey(key);
            return false;
        }
        // Removing the value, rather than writing an empty string, leaves the plug-in on its
        // built-in set.
        if (folder.empty()) {
            platform::DeleteSettingValue(key, QORB_VALUE_HRTF_FOLDER);
        } else {
            ok &= platform::WriteSettingString(key, QORB_VALUE_HRTF_FOLDER, folder.c_str());
        }
    }
    // The close result counts toward ok as well.
    ok &= platform::CloseSettingsKey(key);
    if (!ok) *error = "cannot write the settings to " + StoreName();
    return ok;
}

// Probing with the flag false first lets an absent store return true before it is opened for
// writing. Deletion results are ignored; only a failed close is reported.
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
    platform::DeleteSettingValue(key, QORB_VALUE_HRTF_FOLDER);
    if (!platform::CloseSettingsKey(key)) {
        *error = "cannot write the settings to " + StoreName();
        return false;
    }
    return true;
}

// An empty folder_ means Open never made a store, so the environment was not touched. Otherwise
// XDG_CONFIG_HOME goes back to its earlier value, or is unset, and the private tree is removed
// with errors ignored.
PrivateSettings::~PrivateSettings() {
    if (folder_.empty()) return;
    if (had_user_config_) {
        setenv("XDG_CONFIG_HOME", user_config_.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool PrivateSettings::Open(const SettingChanges& changes, std::string* error) {
    // The user's values as the plug-in would read them (each stored or its default).
    const StoredSettings user = ReadStoredSettings();
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute. mkdtemp replaces the XXXXXX in place, hence
    // folder.data().
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/halvora-XXXXXX";
    if (!mkdtemp(folder.data())) {
        *error = "cannot make a private settings store in " + folder.substr(0, folder.rfind('/'));
        return false;
    }
    // Set before any later step can fail, so the destructor still restores the environment and
    // removes the folder when Open returns false.
    folder_ = folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        had_user_config_ = true;
        user_config_ = config;
    }
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    SettingChanges all = changes;
    // Each unset change takes the user's value when a store exists. With nothing stored, it stays
    // unset and the plug-in's defaults apply.
    for (qorb::SettingId id : qorb::kCommandOrder) {
        std::optional<uint32_t>& change = *ChangeOf(all, id);
        if (!change && user.stored) change = user[id];
    }
    // StoreSettingChanges writes a folder only through FolderOfSet when all.hrtf is set, so the
    // user's raw path is written separately afterwards.
    if (!all.hrtf && !user.hrtf_folder.empty()) {
        // A stored folder is carried as it is, even one outside the store (set by hand).
        if (!StoreSettingChanges(all, error)) return false;
        platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
        const bool ok =
            key &&
            platform::WriteSettingString(key, QORB_VALUE_HRTF_FOLDER, user.hrtf_folder.c_str()) &&
            platform::CloseSettingsKey(key);
        if (!ok) *error = "cannot write the settings to " + StoreName();
        return ok;
    }
    return StoreSettingChanges(all, error);
}

namespace {

// A value in words: on/off for a flag, the word of a value that has one, else the setting's
// listing text with the number in it.
std::string ValueText(const Setting& s, uint32_t value) {
    if (s.kind == qorb::SettingKind::kFlag) return value ? "on" : "off";
    if (const qorb::SettingChoice* c = qorb::ChoiceOf(s, value); c && c->text) return c->text;
    const std::string number = std::to_string(value);
    std::string text = s.listing;
    // Each "%u" is replaced, and at skips past the inserted digits. Example: listing "%u degrees"
    // with 30 gives "30 degrees".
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
        // Pads to 16 columns, but always leaves at least one space: a 9-character label becomes
        // 16, a 20-character one 21.
        label.resize(std::max<size_t>(label.size() + 1, 16), ' ');
        text += "  " + label + ValueText(setting, s[id]) + "\n";
    }
    std::string label = "hrtf";
    label.resize(16, ' ');
    const std::string name = NameOfFolder(s.hrtf_folder);
    text += "  " + label + name;
    if (s.hrtf_folder.empty()) {
        text += " (the built-in set)";
    } else if (name != s.hrtf_folder) {
        text += " (" + s.hrtf_folder + ")";
    }
    text += "\n";
    return text;
}

}  // namespace halvora
