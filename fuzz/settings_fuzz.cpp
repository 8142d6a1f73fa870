// settings_fuzz.cpp - the settings store on any file: the plug-in loads its settings from it,
// saves them back (which reads the file again and rewrites it), and the store is read and
// edited through a key as the command does.
#include <stdlib.h>
#include <sys/stat.h>

#include "core/settings.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_CONFIG_HOME", fuzz::PrivateFolder().c_str(), 1);
    mkdir((fuzz::PrivateFolder() + "/halvora").c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(platform::SettingsLocation(), data, size);
    qorb::ResetSettings();
    qorb::LoadSettings();
    qorb::SaveSettings();

    platform::SettingsKey* key = platform::OpenSettingsKey("Software\\Other", true);
    if (!key) return 0;
    uint32_t number = 0;
    std::string text;
    uint8_t bytes[64];
    uint32_t length = sizeof bytes;
    platform::ReadSettingDword(key, "Name", &number);
    platform::ReadSettingString(key, "Name", &text);
    platform::ReadSettingBinary(key, "Name", bytes, &length);
    platform::WriteSettingString(key, "Name", "line one\nline two \\ end");
    platform::DeleteSettingValue(key, "Gone");
    platform::CloseSettingsKey(key);
    return 0;
}
