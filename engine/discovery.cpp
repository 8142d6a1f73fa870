// discovery.cpp - engine start and stop: memory functions, the scratch arena, and the tables of
// effect libraries and interfaces found by scanning a folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

namespace {

struct LibraryEntry {
    platform::Module module;
    PluginInfo* info;  // null for a library without vyrFXGetPluginInfo
};

// Module-wide state: one engine per process.
EngineAllocFn g_alloc = nullptr;  // null: the C heap
EngineFreeFn g_release = nullptr;

uint8_t* g_arena_start = nullptr;
uint8_t* g_arena_fill = nullptr;
uint8_t* g_arena_end = nullptr;

LibraryEntry g_libraries[kEngineMaxLibraries];
uint32_t g_library_count = 0;
// Always followed by a null terminator.
EffectInterface* g_interfaces[kEngineMaxInterfaces + 1];
uint32_t g_interface_count = 0;

uint32_t g_interface_cursor = 0;
uint32_t g_library_cursor = 0;

// Receives the text of the load-failure message.
char g_message[260];

}  // namespace

void* EngineAlloc(uint32_t bytes) {
    if (g_alloc) return g_alloc(bytes);
    return std::malloc(bytes ? bytes : 1);
}

void EngineFree(void* block) {
    if (!block) return;
    if (g_release) {
        g_release(block);
    } else {
        std::free(block);
    }
}

void* ArenaAlloc(uint32_t bytes) {
    if (!g_arena_fill) return nullptr;
    if (bytes > static_cast<size_t>(g_arena_end - g_arena_fill)) return nullptr;
    void* block = g_arena_fill;
    g_arena_fill += bytes;
    return block;
}

void ArenaReset() {
    g_arena_fill = g_arena_start;
}

FxStatus UnloadEffectLibraries() {
    for (uint32_t i = 0; i < g_interface_count; ++i) {
        if (g_interfaces[i]->ClassExit) g_interfaces[i]->ClassExit(0, 0);
    }
    for (uint32_t i = 0; i < g_library_count; ++i) platform::UnloadModule(g_libraries[i].module);
    g_library_count = 0;
    g_interface_count = 0;
    g_interfaces[0] = nullptr;
    g_interface_cursor = g_library_cursor = 0;
    return FX_OK;
}

FxStatus ScanEffectLibraries(const char* folder) {
    // A second scan starts from nothing: what an earlier scan loaded is released first instead
    // of being forgotten while still loaded.
    UnloadEffectLibraries();

    std::vector<std::string> names = platform::FindFiles(folder, platform::kLibrarySuffix);
    if (names.empty()) return FX_ERR_NOT_FOUND;
    // The order of the files decides which interface wins when two libraries offer the same
    // id; a sorted order makes that the same on every file system.
    std::sort(names.begin(), names.end());

    const std::string prefix = (folder && *folder) ? std::string(folder) : std::string(".");
    for (const std::string& name : names) {
        if (g_library_count >= kEngineMaxLibraries) break;
        std::string path = prefix;
        path += platform::kPathSeparator;
        path += name;
        uint32_t error = 0;
        platform::Module module = platform::LoadModule(path.c_str(), &error);
        if (!module) {
#ifdef _WIN32
            std::snprintf(g_message, sizeof(g_message), "GetLastError = %d",
                          static_cast<int>(error));
#else
            // The dynamic loader has no error number: its own text names the file and says
            // what is wrong (a missing dependency, a file of the wrong architecture).
            std::snprintf(g_message, sizeof(g_message), "%s", platform::LastLoadError().c_str());
#endif
            platform::ShowMessage(nullptr, g_message);
            continue;
        }
        auto get_list = reinterpret_cast<FxGetInterfaceListFn>(
            platform::FindSymbol(module, FX_EXPORT_INTERFACE_LIST));
        if (!get_list) {
            platform::UnloadModule(module);
            continue;
        }
        LibraryEntry& entry = g_libraries[g_library_count];
        entry.module = module;
        entry.info = nullptr;
        auto get_info = reinterpret_cast<FxGetPluginInfoFn>(
            platform::FindSymbol(module, FX_EXPORT_PLUGIN_INFO));
        if (get_info) get_info(&entry.info);

        EffectInterface** list = nullptr;
        get_list(&list);
        for (uint32_t i = 0; list && list[i] && g_interface_count < kEngineMaxInterfaces; ++i) {
            EffectInterface* iface = list[i];
            g_interfaces[g_interface_count] = iface;
            if (iface->ClassInit) iface->ClassInit(0, 0);
            iface->module = module;
            if (entry.info) iface->library_word = entry.info->library_word;
            ++g_interface_count;
        }
        ++g_library_count;
    }
    g_interfaces[g_interface_count] = nullptr;
    return FX_OK;
}

FxStatus EngineInit(EngineSetup* setup) {
    if (ScanEffectLibraries(nullptr) != FX_OK) return FX_ERR_NOT_FOUND;
    if (setup && setup->alloc && setup->release) {
        g_alloc = setup->alloc;
        g_release = setup->release;
    } else {
        g_alloc = nullptr;
        g_release = nullptr;
    }
    const uint32_t size = setup ? setup->arena_size : 0;
    void* block = EngineAlloc(size);
    if (!block) return FX_ERR_NOMEM;
    if (setup) setup->arena_block = block;
    g_arena_start = g_arena_fill = static_cast<uint8_t*>(block);
    g_arena_end = g_arena_start + size;
    return FX_OK;
}

FxStatus EngineShutdown(EngineSetup* setup) {
    UnloadEffectLibraries();
    if (setup && setup->arena_block) {
        EngineFree(setup->arena_block);
        setup->arena_block = nullptr;
    }
    g_arena_start = g_arena_fill = g_arena_end = nullptr;
    g_alloc = nullptr;
    g_release = nullptr;
    return FX_OK;
}

FxStatus FindInterface(uint32_t id, EffectInterface** out) {
    for (uint32_t i = 0; g_interfaces[i] && i < g_interface_count; ++i) {
        if (g_interfaces[i]->id == id) {
            if (out) *out = g_interfaces[i];
            return FX_OK;
        }
    }
    return FX_ERR_NO_INTERFACE;
}

FxStatus FirstInterface(EffectInterface** out) {
    g_interface_cursor = 0;
    return NextInterface(out);
}

FxStatus NextInterface(EffectInterface** out) {
    if (g_interface_cursor >= g_interface_count) return FX_ERR_NO_INTERFACE;
    if (out) *out = g_interfaces[g_interface_cursor];
    ++g_interface_cursor;
    return FX_OK;
}

FxStatus FirstLibrary(PluginInfo** out) {
    g_library_cursor = 0;
    return NextLibrary(out);
}

FxStatus NextLibrary(PluginInfo** out) {
    if (g_library_cursor >= g_library_count) return FX_ERR_NO_LIBRARY;
    if (out) *out = g_libraries[g_library_cursor].info;
    ++g_library_cursor;
    return FX_OK;
}

uint32_t EngineLibraryCount() {
    return g_library_count;
}
uint32_t EngineInterfaceCount() {
    return g_interface_count;
}
