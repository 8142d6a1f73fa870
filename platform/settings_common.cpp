// settings_common.cpp - what the settings store does the same way on every platform.
#include "platform/platform.h"

namespace platform {

// A DWORD value is four bytes, least significant first, as the registry stores it. A shorter
// value reads as its bytes with the missing high bytes zero.
bool ReadSettingDword(SettingsKey* key, const char* name, uint32_t* value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t size = 4;
    if (!ReadSettingBinary(key, name, bytes, &size)) return false;
    if (value) {
        *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    return true;
}

}  // namespace platform
