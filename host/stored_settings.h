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
    std::string hrtf_folder;  // the listener's own HRTF set; empty for the built-in set
    uint32_t operator[](qorb::SettingId id) const { return values[static_cast<size_t>(id)]; }
};

// The stored values of the settings the command sets, with the plug-in's defaults for those
// not stored.
StoredSettings ReadStoredSettings();

// Whether the stored settings with `changes` on top make a set-up the plug-in can render: the
// fixed canceller has set-ups for 10, 20, 30 and 40 degrees, the designed one for any whole angle
// from 5 to 60. False with a sentence for people in *error.
bool CheckSetup(const SettingChanges& changes, std::string* error);

// Stores the changes (and only them). False with a reason naming the store on failure.
bool StoreSettingChanges(const SettingChanges& changes, std::string* error);

// Removes every value the command can set, so the defaults apply again.
bool ResetStoredSettings(std::string* error);

// The settings store of one render. Options given to a render apply to that render alone: the
// plug-in reads its settings at Init and writes them back at Quit, so it is pointed (through
// XDG_CONFIG_HOME, before it is loaded) at a private copy of the user's store with the
// render's options applied. Renders running at once, and a `halvora settings` change made
// during a render, therefore never see each other. The copy goes when this object does.
class PrivateSettings {
  public:
    PrivateSettings() = default;
    ~PrivateSettings();
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    // Copies the user's stored values into a new private store with the changes on top, and
    // makes it the store of this process. False with a reason on failure.
    bool Open(const SettingChanges& changes, std::string* error);

  private:
    std::string folder_;
    std::string user_config_;  // XDG_CONFIG_HOME as it was
    bool had_user_config_ = false;
};

// The settings as a short table for people.
std::string DescribeSettings(const StoredSettings& settings);

}  // namespace halvora
