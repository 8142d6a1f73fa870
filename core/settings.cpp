// settings.cpp - the plug-in's user settings in memory, and their loading and saving, driven by
// the table of core/setting_table.h.
#include "core/settings.h"

#include <cmath>
#include <cstring>

#include "core/chain.h"
#include "core/plugin.h"
#include "platform/platform.h"

namespace qorb {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr float WholeDefault(SettingId id) {
    return static_cast<float>(SettingOf(id).default_value);
}
constexpr int32_t FlagDefault(SettingId id) {
    return SettingOf(id).default_value;
}

}  // namespace

WindowPlacement WindowState{};
std::atomic<float> XCancelAngle{WholeDefault(SettingId::kXCancelAngle)};
std::atomic<float> SpeakerAngle{WholeDefault(SettingId::kSpeakerAngle)};
std::atomic<float> Quality{WholeDefault(SettingId::kQuality)};
std::atomic<int32_t> OnOff{FlagDefault(SettingId::kOnOff)};
std::atomic<int32_t> Smooth{FlagDefault(SettingId::kSmooth)};
std::atomic<int32_t> BassCut{FlagDefault(SettingId::kBassCut)};
std::atomic<int32_t> Pad{FlagDefault(SettingId::kPad)};
std::atomic<int32_t> Visible{FlagDefault(SettingId::kVisible)};
std::atomic<float> Canceller{WholeDefault(SettingId::kCanceller)};
std::string HrtfFolder;

namespace {

// Where the value of a setting lives: exactly one of the three is given, by the row's kind.
struct Held {
    std::atomic<float>* whole;
    std::atomic<int32_t>* flag;
    WindowPlacement* placement;
};

Held HeldValue(SettingId id) {
    switch (id) {
        case SettingId::kWindowState:
            return {nullptr, nullptr, &WindowState};
        case SettingId::kXCancelAngle:
            return {&XCancelAngle, nullptr, nullptr};
        case SettingId::kSpeakerAngle:
            return {&SpeakerAngle, nullptr, nullptr};
        case SettingId::kQuality:
            return {&Quality, nullptr, nullptr};
        case SettingId::kOnOff:
            return {nullptr, &OnOff, nullptr};
        case SettingId::kSmooth:
            return {nullptr, &Smooth, nullptr};
        case SettingId::kBassCut:
            return {nullptr, &BassCut, nullptr};
        case SettingId::kPad:
            return {nullptr, &Pad, nullptr};
        case SettingId::kVisible:
            return {nullptr, &Visible, nullptr};
        case SettingId::kCanceller:
            return {&Canceller, nullptr, nullptr};
    }
    return {nullptr, nullptr, nullptr};
}

// The number each whole setting was last read as from the store, kept so that a value the
// user did not change is written back exactly as it was read: a float holds only 24 bits, and
// a stored 16777217 would otherwise come back as 16777216. Load and save run on the window
// thread only.
struct ReadWhole {
    bool known;
    uint32_t stored;
};
ReadWhole g_read_whole[kSettingCount] = {};

void SetDefault(const Setting& s) {
    g_read_whole[static_cast<size_t>(s.id)].known = false;
    const Held h = HeldValue(s.id);
    if (h.whole) h.whole->store(static_cast<float>(s.default_value), kRelaxed);
    if (h.flag) h.flag->store(s.default_value, kRelaxed);
    if (h.placement) std::memset(h.placement, 0, sizeof *h.placement);  // no placement known
}

// One value from the store. A whole setting: the stored unsigned number as a float. A flag: its
// four bytes straight into the setting. A placement: at most 44 bytes, and any stored
// placement counts as known. A value that cannot be read keeps what the setting holds, or goes
// back to its default where the table says so.
void Load(platform::SettingsKey* key, const Setting& s) {
    const Held h = HeldValue(s.id);
    bool read = false;
    if (h.placement) {
        uint32_t size = sizeof *h.placement;
        read = platform::ReadSettingBinary(key, s.stored_name, h.placement, &size);
        if (read) h.placement->length = sizeof *h.placement;
    } else {
        uint32_t stored = 0;
        read = platform::ReadSettingDword(key, s.stored_name, &stored);
        if (read && h.whole) {
            h.whole->store(static_cast<float>(stored), kRelaxed);
            g_read_whole[static_cast<size_t>(s.id)] = {true, stored};
        }
        if (read && h.flag) h.flag->store(static_cast<int32_t>(stored), kRelaxed);
    }
    if (!read && s.default_when_unreadable) SetDefault(s);
}

// One value into the store: a placement's 44 bytes as they are, a whole setting truncated
// toward zero (or, while it still holds what was read, the number read), a flag's 32 bits as
// they are.
bool Save(platform::SettingsKey* key, const Setting& s) {
    const Held h = HeldValue(s.id);
    if (h.placement) {
        return platform::WriteSettingBinary(key, s.stored_name, h.placement, sizeof *h.placement);
    }
    uint32_t stored = 0;
    if (h.whole) {
        const float value = h.whole->load(kRelaxed);
        const ReadWhole& read = g_read_whole[static_cast<size_t>(s.id)];
        stored = read.known && value == static_cast<float>(read.stored) ? read.stored
                                                                        : StoredWhole(value);
    } else {
        stored = static_cast<uint32_t>(h.flag->load(kRelaxed));
    }
    return platform::WriteSettingDword(key, s.stored_name, stored);
}

}  // namespace

void ResetSettings() {
    for (const Setting& s : kSettings) SetDefault(s);
    HrtfFolder.clear();
}

uint32_t StoredWhole(float value) {
    // Truncation toward zero. The store's number is read back unsigned, so a value from 2^31
    // up is written as that unsigned number and reads back as itself; a negative one as its
    // two's complement. Beyond both ranges the value is held at their ends.
    if (std::isnan(value)) return 0;
    const double v = std::trunc(static_cast<double>(value));
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    if (v >= 0.0) return static_cast<uint32_t>(v);
    if (v <= -2147483648.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

float SettingValue(SettingId id) {
    const Held h = HeldValue(id);
    if (h.whole) return h.whole->load(kRelaxed);
    if (h.flag) return static_cast<float>(h.flag->load(kRelaxed));
    return 0.0f;
}

void StoreSettingValue(SettingId id, float value) {
    const Held h = HeldValue(id);
    if (h.whole) h.whole->store(value, kRelaxed);
    // A flag takes the integer the value truncates to; one outside the 32-bit range (or not a
    // number) has none and counts as 0.
    const bool fits = value > -2147483649.0f && value < 2147483648.0f;
    if (h.flag) h.flag->store(fits ? static_cast<int32_t>(value) : 0, kRelaxed);
}

bool LoadSettings() {
    std::memset(&WindowState, 0, sizeof WindowState);  // no placement known
    for (ReadWhole& r : g_read_whole) r.known = false;
    HrtfFolder.clear();
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    if (!key) return false;  // first run: every value keeps its default
    for (const Setting& s : kSettings) Load(key, s);
    if (!platform::ReadSettingString(key, QORB_VALUE_HRTF_FOLDER, &HrtfFolder)) HrtfFolder.clear();
    platform::CloseSettingsKey(key);
    return true;
}

bool SaveSettings() {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    if (!key) return false;
    bool ok = true;
    for (const Setting& s : kSettings) ok &= Save(key, s);
    ok &= platform::FlushSettingsKey(key);
    ok &= platform::CloseSettingsKey(key);
    return ok;
}

void ChangeSetting(SettingId id, float value) {
    StoreSettingValue(id, value);
    PluginState& p = g_plugin;
    switch (SettingOf(id).change) {
        case SettingChange::kReconfigure: {
            // The designed canceller's filters are made here, off the audio thread, before the
            // chain is told to reconfigure.
            const uint32_t rate = p.played_rate.load();
            PrepareDesignedCanceller(rate != 0 ? static_cast<int>(rate) : kDefaultDesignRate);
            ReconfigurePending.store(true);
            break;
        }
        case SettingChange::kQuality:
            // The sample path gives the canceller its new equalisation on the audio thread,
            // just before it opens it again with the speakers' new FIR length: the canceller
            // reads its parameters in Open, which may be running on that thread right now.
            QualityPending.store(true);
            break;
        case SettingChange::kShelfHeight:
        case SettingChange::kShelfGain:
            // Either box sets both of the shelf's controls, the gain (pad) and then the height
            // (bass cut): two separate changes, so a block between them sees only the first.
            SetChainControl(p.shelf, kShelfGain, surround::ShelfGainFor(Pad.load() != 0));
            SetChainControl(p.shelf, kShelfHeight, surround::ShelfHeightFor(BassCut.load() != 0));
            break;
        case SettingChange::kNextBlock:
        case SettingChange::kWindow:
            break;
    }
}

}  // namespace qorb
