// pack.h - what the effects of the TUVO pack share: the pack lock, the interface records of the
// list, parameter storage helpers and the rounding rule.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/effect_interface.h"
#include "platform/platform.h"

namespace tuvo {

// ---- the interface list, in list order ------------------------------------------------------

inline constexpr int kInterfaceCount = 11;

extern EffectInterface g_canceller_interface;   // 32100 "OV XCancel"
extern EffectInterface g_binaural_interface;    // 32101 "OV Binaural Synth"
extern EffectInterface g_filter_interfaces[9];  // 32020 .. 32028, in list order

// The null-terminated list handed out by vyrFXGetInterfaceList.
EffectInterface** InterfaceList();
// The record handed out by vyrFXGetPluginInfo.
PluginInfo* PackInfo();

// ---- the pack lock --------------------------------------------------------------------------

// One lock for the whole library. It guards the parameter values of the binaural and filter
// effects with their changed flags; filtering itself never runs under it.
//
// The lock belongs to the library, not to any one effect: the library makes it when a host
// first takes its interface list (a host reaches every ClassInit through that list, so this is
// before any of them runs) and deletes it when the library is unloaded, after the last
// ClassExit. The canceller's class slots, first in the list, also hold the lock while they are
// in use, so a host that drives the interfaces without the export (the pack's own tests link
// its code) sees the lock made by the first ClassInit and gone after the ClassExit of a host
// that calls them in list order.
void HoldPackLock();     // one holder more; the first makes the lock
void ReleasePackLock();  // one holder fewer; the last deletes it
bool PackLockExists();

class PackLockGuard {
  public:
    PackLockGuard();
    ~PackLockGuard();
    PackLockGuard(const PackLockGuard&) = delete;
    PackLockGuard& operator=(const PackLockGuard&) = delete;

  private:
    platform::Lock* lock_;
};

// The library's own module handle (resources are loaded through it), kept by the library entry
// when the library is attached; found from the code's own address where there is no entry.
platform::Module PackModule();
void RememberPackModule(platform::Module module);

// ---- helpers shared by the effects ----------------------------------------------------------

// The processing rate: the rate of the preset's input format (0 when there is none).
inline uint32_t InputRate(const Preset* preset) {
    return (preset && preset->input_format) ? preset->input_format->rate : 0;
}

// Rounding inside the pack is half away from zero: 2.5 -> 3, -2.5 -> -3.
inline int32_t RoundHalfAway(double x) {
    return static_cast<int32_t>(std::round(x));
}

// GetParam of a parameter array with `slots` entries: value and the kind word.
FxStatus ReadParam(const float* params, uint32_t slots, uint32_t index, float* value,
                   uint32_t* kind);

// SetParam of the binaural and filter effects: index below `slots` and a value different from
// the stored one (exact comparison) is stored under the pack lock with the changed flag set.
// An index out of range or an equal value answers FX_ERR_BAD_PARAM and changes nothing, so a
// host may set a parameter on every block at no cost.
FxStatus StoreParamAndFlag(float* params, uint32_t slots, uint32_t* changed, uint32_t index,
                           float value);

// GetLatency of every effect of the pack: 0 ms.
FxStatus FX_CALL NoLatency(EffectNode* node, uint32_t* milliseconds);

// The pack's About slot.
FxStatus FX_CALL PackAbout();

}  // namespace tuvo
