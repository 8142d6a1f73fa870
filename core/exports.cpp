// exports.cpp - the entry points the player finds in dsp_qorb.
#include "core/plugin.h"
#include "core/winamp_dsp.h"

extern "C" {

// The player's only way in: the address of the static DSP header. Never fails.
DSP_EXPORT DspHeader* winampDSPGetHeader2(void) {
    return qorb::Header();
}

// How often the chain's over-level stage acted since Init (core/winamp_dsp.h).
DSP_EXPORT void qorbGetOverLevel(QorbOverLevel* counts) {
    qorb::GetOverLevel(counts);
}

#if defined(_WIN32)
// Exported under the name "DllMainCRTStartup" (dsp_qorb.def): takes three 32-bit arguments and
// returns 1, nothing else. It is not the library's entry point; the C runtime keeps that, so
// loading and unloading the library do no work of the plug-in's own.
int32_t __stdcall QorbDllMainCRTStartup(uint32_t, uint32_t, uint32_t) {
    return 1;
}
#endif

}  // extern "C"
