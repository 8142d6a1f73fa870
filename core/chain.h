// chain.h - what the player's surround chain takes from the preset library (core/qorb.psl):
// the five presets it is built from and the controls it drives, each named once here, and the
// start-up check that a loaded library really has them. The values the controls get and the
// order of the stages belong to the chain itself (chain/surround_chain.h).
//
// A control is reached by its preset's slot number; the number only means something because the
// library's Ctrl line for that slot names the effect parameter the path wants. An edited library
// could move or rename a control, and the path would then silently drive the wrong parameter;
// the check compares each slot's name with the one the path expects and refuses such a library.
#pragma once

#include <cstdint>
#include <string>

#include "chain/surround_chain.h"
#include "engine/engine.h"

namespace qorb {

// Presets of the library, found by description.
inline constexpr const char* kPositionPreset = "Position";    // binaural virtual speaker
inline constexpr const char* kCancellerPreset = "XCancel";    // crosstalk canceller
inline constexpr const char* kLowBandPreset = "LP2 Filter";   // smoothing: the band below
inline constexpr const char* kHighBandPreset = "HP2 Filter";  // smoothing: the treble
inline constexpr const char* kShelfPreset = "Low Shelf";      // bass cut and pad

// A control slot of one of the presets and the name its Ctrl line gives it.
struct ChainControl {
    const char* preset;
    uint32_t slot;
    const char* name;
};

inline constexpr ChainControl kCancellerAngle = {kCancellerPreset, 0, "Speaker Angle"};
inline constexpr ChainControl kCancellerEqualization = {kCancellerPreset, 1, "Equalization"};
inline constexpr ChainControl kSpeakerAzimuth = {kPositionPreset, 0, "Azimuth"};
inline constexpr ChainControl kSpeakerFirLength = {kPositionPreset, 2, "FIR Length"};
inline constexpr ChainControl kLowBandFreq = {kLowBandPreset, 0, "Freq"};
inline constexpr ChainControl kHighBandFreq = {kHighBandPreset, 0, "Freq"};
inline constexpr ChainControl kShelfFreq = {kShelfPreset, 0, "Freq"};
inline constexpr ChainControl kShelfHeight = {kShelfPreset, 1, "Height"};  // depth of the shelf
inline constexpr ChainControl kShelfGain = {kShelfPreset, 2, "Gain"};      // overall gain

// The presets the chain is built from, as found in a library.
struct ChainPresets {
    Preset* position = nullptr;
    Preset* canceller = nullptr;
    Preset* low_band = nullptr;
    Preset* high_band = nullptr;
    Preset* shelf = nullptr;
};

// Finds the five presets in `library` (in the order position, canceller, low band, high band,
// shelf; the first failure ends the lookups) and returns that status. When all are found,
// checks that each control the path drives is defined under the expected name and bound to an
// effect; on a mismatch *problem says which control of which preset and FX_ERR_NO_CONTROL is
// returned. Nothing is handed out unless the answer is FX_OK.
FxStatus FindChainPresets(PresetLibrary* library, ChainPresets* out, std::string* problem);

// Sets a control of one of the chain's presets (or instances made from it).
inline FxStatus SetChainControl(Preset* preset, const ChainControl& control, float value) {
    return SetControl(preset, control.slot, value);
}

}  // namespace qorb
