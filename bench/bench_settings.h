// bench_settings.h - the plug-in settings of a benchmark run, shared by the benchmark programs.
#pragma once

#include <cstdint>

#include "core/qorb_settings.h"
#include "platform/platform.h"

namespace bench {

// Effect on, Smooth on, the given quality and real loudspeaker angle (0: headphones, no
// canceller), stored where the plug-in reads them at Init.
inline void StoreSettings(uint32_t quality, uint32_t xcancel_angle) {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    platform::WriteSettingDword(key, QORB_VALUE_QUALITY, quality);
    platform::WriteSettingDword(key, QORB_VALUE_ON_OFF, 1);
    platform::WriteSettingDword(key, QORB_VALUE_SMOOTH, 1);
    platform::WriteSettingDword(key, QORB_VALUE_XCANCEL_ANGLE, xcancel_angle);
    platform::CloseSettingsKey(key);
}

}  // namespace bench
