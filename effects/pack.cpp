// pack.cpp - the TUVO library entry: its two exports, its information record, the interface
// list and the one lock of the library.
#include "effects/pack.h"

#include <cstdio>

#include "effects/hrtf_cache.h"
#include "effects/pages.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tuvo {

namespace {

PluginInfo g_info = {
    184,                    // size of the common part of an EffectInterface
    "Orvane 3D Plug Pack",  // library name
    "Halvora developers",   // author
    "May 18 1999",          // date text
    "Version 1.0",          // version text
    1,                      // library word, copied into every interface by the engine
    // {6F1D2C48-93A7-4E0B-B5C1-7A2E9D04F3B6} in the Windows GUID byte order
    {0x48, 0x2C, 0x1D, 0x6F, 0xA7, 0x93, 0x0B, 0x4E, 0xB5, 0xC1, 0x7A, 0x2E, 0x9D, 0x04, 0xF3,
     0xB6},
};

// The documented order of the interfaces, which hosts follow when they call ClassInit.
EffectInterface* g_list[kInterfaceCount + 1] = {
    &g_canceller_interface,  &g_binaural_interface,   &g_filter_interfaces[0],
    &g_filter_interfaces[1], &g_filter_interfaces[2], &g_filter_interfaces[3],
    &g_filter_interfaces[4], &g_filter_interfaces[5], &g_filter_interfaces[6],
    &g_filter_interfaces[7], &g_filter_interfaces[8], nullptr,
};

platform::Lock* g_pack_lock = nullptr;
uint32_t g_lock_holders = 0;
bool g_list_holds_lock = false;  // the list was handed out: the library itself holds the lock
platform::Module g_module = nullptr;

// Deletes the lock when the library goes (its static objects are destroyed when it is
// unloaded), whatever its holders did.
struct LockAtUnload {
    LockAtUnload() = default;
    LockAtUnload(const LockAtUnload&) = delete;
    LockAtUnload& operator=(const LockAtUnload&) = delete;
    ~LockAtUnload() {
        platform::DestroyLock(g_pack_lock);
        g_pack_lock = nullptr;
    }
} g_lock_at_unload;

}  // namespace

EffectInterface** InterfaceList() {
    return g_list;
}
PluginInfo* PackInfo() {
    return &g_info;
}

void HoldPackLock() {
    if (g_lock_holders++ == 0 && !g_pack_lock) g_pack_lock = platform::CreateLock();
}

void ReleasePackLock() {
    if (g_lock_holders == 0) return;  // a ClassExit without its ClassInit
    if (--g_lock_holders > 0) return;
    platform::DestroyLock(g_pack_lock);
    g_pack_lock = nullptr;
}

bool PackLockExists() {
    return g_pack_lock != nullptr;
}

namespace {

// The library's own hold, taken once when a host first takes the list and kept until unload.
void HoldPackLockForTheLibrary() {
    if (g_list_holds_lock) return;
    g_list_holds_lock = true;
    HoldPackLock();
}

}  // namespace

// A host that neither took the list nor called ClassInit gets no locking (it then has no second
// thread that the engine's contract would allow to set parameters anyway).
PackLockGuard::PackLockGuard() : lock_(g_pack_lock) {
    if (lock_) platform::EnterLock(lock_);
}

PackLockGuard::~PackLockGuard() {
    if (lock_) platform::LeaveLock(lock_);
}

// Kept by the library entry when the library is attached to a process; the HRTF sets are among
// its resources.
void RememberPackModule(platform::Module module) {
    g_module = module;
    HrtfSetResourceModule(module);
}

platform::Module PackModule() {
    if (!g_module) g_module = platform::SelfModule();
    return g_module;
}

FxStatus ReadParam(const float* params, uint32_t slots, uint32_t index, float* value,
                   uint32_t* kind) {
    if (index >= slots) return FX_ERR_BAD_PARAM;
    if (value) *value = params[index];
    if (kind) *kind = FX_PARAM_KIND;
    return FX_OK;
}

FxStatus StoreParamAndFlag(float* params, uint32_t slots, uint32_t* changed, uint32_t index,
                           float value) {
    if (index >= slots) return FX_ERR_BAD_PARAM;
    // The equality test runs before the lock: only this function writes the value, and a
    // host that sets the same value on every block must not contend with the audio thread.
    if (params[index] == value) return FX_ERR_BAD_PARAM;
    PackLockGuard guard;
    params[index] = value;
    *changed = 1;
    return FX_OK;
}

FxStatus FX_CALL NoLatency(EffectNode* /*node*/, uint32_t* milliseconds) {
    if (milliseconds) *milliseconds = 0;
    return FX_OK;
}

// The About box where there are windows; elsewhere the same facts as one message.
FxStatus FX_CALL PackAbout() {
    if (ShowAboutBox()) return 0;
    char text[300];
    std::snprintf(text, sizeof text, "%s\n%s, %s", g_info.name, g_info.version, g_info.date);
    platform::ShowMessage(g_info.name, text);
    return 0;
}

}  // namespace tuvo

// ---- exports ---------------------------------------------------------------------------------

extern "C" {

FX_EXPORT uint32_t FX_CALL vyrFXGetInterfaceList(EffectInterface*** list) {
    tuvo::HoldPackLockForTheLibrary();
    tuvo::PreparePageClasses();  // a host may create a page from the templates at once
    if (list) *list = tuvo::InterfaceList();
    return 0;
}

FX_EXPORT uint32_t FX_CALL vyrFXGetPluginInfo(PluginInfo** info) {
    if (info) *info = tuvo::PackInfo();
    return 0;
}

FX_EXPORT uint32_t FX_CALL tuvoUseHrtfFolder(const char* folder) {
    tuvo::HrtfUseFolder(folder);
    if (!folder || !*folder) return FX_OK;
    // Read once now, so that the host can tell the listener at once.
    tuvo::HrtfError error{};
    tuvo::HrtfSet* set = tuvo::HrtfSetFromFolder(folder, 44100, &error);
    if (!set) tuvo::HrtfRecordError(error);
    const bool readable = set != nullptr;
    tuvo::HrtfSetFree(set);
    return readable ? FX_OK : FX_ERR_BAD_PARAM;
}

}  // extern "C"

#if defined(_WIN32)
extern "C" {
// Library entry: keep the module handle; success for every reason, nothing else.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) tuvo::RememberPackModule(instance);
    return TRUE;
}
}  // extern "C"
#endif
