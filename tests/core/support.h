// support.h - shared pieces of the plug-in tests: temporary folders, stored settings, signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/qorb_settings.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace qorbtest {

using testsupport::TempFolder;

// The values a test stores for the plug-in to load at Init.
struct Stored {
    uint32_t on_off = 1;
    uint32_t smooth = 1;
    uint32_t bass_cut = 0;
    uint32_t pad = 0;
    uint32_t speaker_angle = 90;
    uint32_t xcancel_angle = 20;
    uint32_t quality = 16;
    uint32_t canceller = 0;  // 0 fixed, 1 designed
};

inline bool Store(const Stored& s) {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) return false;
    bool ok = platform::WriteSettingDword(key, QORB_VALUE_ON_OFF, s.on_off);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_SMOOTH, s.smooth);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_BASS_CUT, s.bass_cut);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_PAD, s.pad);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_SPEAKER_ANGLE, s.speaker_angle);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_XCANCEL_ANGLE, s.xcancel_angle);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_QUALITY, s.quality);
    ok &= platform::WriteSettingDword(key, QORB_VALUE_CANCELLER, s.canceller);
    return platform::CloseSettingsKey(key) && ok;
}

// Music-like stereo test signal: different tones and a little noise per channel, with some
// treble above 10 kHz, at about half of full scale.
inline std::vector<int16_t> Music(uint32_t frames, uint32_t rate, uint32_t seed = 1) {
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    uint32_t noise = seed * 2654435761u;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<int32_t>(noise >> 16) - 32768) / 32768.0;
        const double l = 0.35 * std::sin(2 * testsupport::kPi * 220 * t) +
                         0.1 * std::sin(2 * testsupport::kPi * 12000 * t) + 0.05 * n;
        const double r = 0.3 * std::sin(2 * testsupport::kPi * 330 * t + 1) +
                         0.1 * std::sin(2 * testsupport::kPi * 15000 * t) - 0.05 * n;
        s[2 * i] = static_cast<int16_t>(std::lround(l * 32767));
        s[2 * i + 1] = static_cast<int16_t>(std::lround(r * 32767));
    }
    return s;
}

}  // namespace qorbtest
