// settings.h - the plug-in's user settings: process-wide values, loaded at start-up and saved at
// shut-down in the current user's settings store. Each is declared in core/setting_table.h
// (name, kind, default, range, stored name); these are the values themselves.
//
// The values are written on the player's window thread and read by the sample path on the
// audio thread without a lock; each is one aligned 32-bit value, held in a relaxed atomic so
// that such a read is well defined and sees either the old or the new value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/setting_table.h"

namespace qorb {

// The control window's placement (the 44-byte Windows record). Its length field doubles as the
// mark that a placement is known: 44 when known, 0 when not.
struct WindowPlacement {
    uint32_t length;
    uint32_t flags;
    uint32_t show_command;
    int32_t min_x, min_y;
    int32_t max_x, max_y;
    int32_t left, top, right, bottom;
};
static_assert(sizeof(WindowPlacement) == 44, "the placement record is 44 bytes");

extern WindowPlacement WindowState;
extern std::atomic<float> XCancelAngle;  // real loudspeakers' angle; 0 switches the canceller off
extern std::atomic<float> SpeakerAngle;  // virtual speakers at -/+ this angle
extern std::atomic<float> Quality;       // FIR taps of the virtual speakers: 8, 16, 32
extern std::atomic<int32_t> OnOff;
extern std::atomic<int32_t> Smooth;  // keep the treble above 10 kHz out of the 3D stages
extern std::atomic<int32_t> BassCut;
extern std::atomic<int32_t> Pad;
extern std::atomic<int32_t> Visible;
extern std::atomic<float> Canceller;  // kFixedCanceller or kDesignedCanceller
// The folder of the listener's own HRTF set, empty for the built-in one. Read from the store at
// load (window thread) and used by Init only; never written back: it belongs to whoever chose
// the set (the halvora command, or the listener by hand).
extern std::string HrtfFolder;

// Puts every value back to its default (as the library starts).
void ResetSettings();

// Fills the values from the store. Returns false on a first run (no settings stored yet):
// the values then keep what they hold. The windowless build has no first-run page, so a first
// run simply keeps the defaults.
bool LoadSettings();

// Writes every value to the store. Returns false when the store could not be written.
bool SaveSettings();

// Whole degrees or taps of a float setting as stored: truncated toward zero; from 2^31 up the
// unsigned number (as a load reads it), below 0 the two's complement; held inside those ranges
// (a value that is not a number is stored as 0).
uint32_t StoredWhole(float value);

// A setting's value in memory as a number: a whole setting's float, a flag's integer (a
// placement reads 0).
float SettingValue(SettingId id);

// Puts a value into a setting in memory and does nothing else (a flag takes the integer the
// value truncates to).
void StoreSettingValue(SettingId id, float value);

// The one way to change a setting while audio runs, for the windows and any other caller on the
// player's window thread: stores the value (a flag as the integer it truncates to) and tells
// the chain what the change needs. A new loudspeaker spacing or quality is handed to the sample
// path through ReconfigurePending or QualityPending (consumed by its next block, which also
// gives the canceller the equalisation of the new quality), and bass cut and pad are set
// straight on the running shelf. The rest is read by every block as it is. Changing the placement
// this way does nothing (the window records it itself).
void ChangeSetting(SettingId id, float value);

}  // namespace qorb
