// stored_settings.h - the plug-in's settings as the settings store holds them.
#pragma once

#include <cstdint>
#include <string>

#include "core/setting_table.h"
#include "host/options.h"

namespace halvora {

struct StoredSettings {
    bool stored = false;  // false: nothing stored yet, the defaults apply
    uint32_t values[qorb::kSettingCount] = {};
    uint32_t operator[](qorb::SettingId id) const { return values[static_cast<size_t>(id)]; }
};

// The stored values of the settings the command sets, with the plug-in's defaults for those
// not stored.
StoredSettings ReadStoredSettings();

// Stores the changes (and only them). False with a reason naming the store on failure.
bool StoreSettingChanges(const SettingChanges& changes, std::string* error);

// Removes every value the command can set, so the defaults apply again.
bool ResetStoredSettings(std::string* error);

// The settings as a short table for people.
std::string DescribeSettings(const StoredSettings& settings);

}  // namespace halvora
