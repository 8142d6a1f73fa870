// chain.cpp - the presets and controls of the surround chain, checked against the library.
#include "core/chain.h"

#include <cstring>

#include "core/qorb_settings.h"

namespace qorb {

// The stored quality is the binaural filters' length in taps, the chain's own unit.
static_assert(QORB_QUALITY_LOW == surround::kLowQualityTaps);
static_assert(QORB_QUALITY_MEDIUM == surround::kMediumQualityTaps);
static_assert(QORB_QUALITY_HIGH == surround::kHighQualityTaps);

namespace {

// Every control the path sets, at start-up, per block or from a change of a setting.
constexpr const ChainControl* kDrivenControls[] = {
    &kCancellerAngle,   &kCancellerEqualization, &kSpeakerAzimuth,
    &kSpeakerFirLength, &kLowBandFreq,           &kHighBandFreq,
    &kShelfFreq,        &kShelfHeight,           &kShelfGain,
};

Preset* PresetNamed(const ChainPresets& p, const char* name) {
    if (std::strcmp(name, kPositionPreset) == 0) return p.position;
    if (std::strcmp(name, kCancellerPreset) == 0) return p.canceller;
    if (std::strcmp(name, kLowBandPreset) == 0) return p.low_band;
    if (std::strcmp(name, kHighBandPreset) == 0) return p.high_band;
    if (std::strcmp(name, kShelfPreset) == 0) return p.shelf;
    return nullptr;
}

// Whether the slot is defined under the expected name and bound to an effect of the chain.
bool ControlFits(Preset* preset, const ChainControl& control) {
    const char* name = nullptr;
    if (GetControlName(preset, control.slot, &name) != FX_OK || !name) return false;
    if (std::strcmp(name, control.name) != 0) return false;
    float value = 0.0f;
    return GetControl(preset, control.slot, &value) == FX_OK;
}

}  // namespace

FxStatus FindChainPresets(PresetLibrary* library, ChainPresets* out, std::string* problem) {
    ChainPresets found;
    FxStatus status = FindPreset(library, kPositionPreset, &found.position);
    if (status == FX_OK) status = FindPreset(library, kCancellerPreset, &found.canceller);
    if (status == FX_OK) status = FindPreset(library, kLowBandPreset, &found.low_band);
    if (status == FX_OK) status = FindPreset(library, kHighBandPreset, &found.high_band);
    if (status == FX_OK) status = FindPreset(library, kShelfPreset, &found.shelf);
    if (status != FX_OK) return status;
    for (const ChainControl* control : kDrivenControls) {
        if (!ControlFits(PresetNamed(found, control->preset), *control)) {
            *problem = "preset '" + std::string(control->preset) + "' has no control " +
                       std::to_string(control->slot) + " '" + control->name + "'";
            return FX_ERR_NO_CONTROL;
        }
    }
    *out = found;
    return FX_OK;
}

}  // namespace qorb
