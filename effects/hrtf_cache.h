// hrtf_cache.h - the pack's HRTF sets by sample rate: found among the resources of a module,
// loaded on first use through HrtfSetLoad (effects/hrtf.h) and kept until released.
#pragma once

#include <cstdint>

#include "effects/hrtf.h"
#include "platform/platform.h"

namespace tuvo {

// [setup] The module whose resources hold the sets: the pack hands over its own when it is
// attached. Until then the module this code is linked into.
void HrtfSetResourceModule(platform::Module module);

// [setup] Where the sets come from: the files of a folder (effects/hrtf.h, HrtfSetFromFolder), or
// the module's resources again when `folder` is null or empty. Releases the cached sets, so it
// must not be called while any filter uses one. A rate whose files cannot be read falls back to
// the built-in set, and the problem goes to the pack's last-error text.
void HrtfUseFolder(const char* folder);

// The folder HrtfUseFolder chose ("" for the built-in sets).
const char* HrtfFolder();

// The set for a sample rate (44100, 22050 or 11025 Hz), loaded from the resources on first use
// and cached until HrtfReleaseCache; null when there is no set for the rate or it cannot be
// loaded. The reason goes to *error when given, and its problem text to the pack's last-error
// text (HrtfLastError) in every case.
HrtfSet* HrtfSetForRate(int32_t rate, HrtfError* error = nullptr);

// Releases every cached set with its block (the binaural ClassExit).
void HrtfReleaseCache();

// How many times the cache has read a set's resources from the module (each successful
// resource load counts once per set), for checking that the cache works.
uint32_t HrtfResourceLoadCount();

}  // namespace tuvo
