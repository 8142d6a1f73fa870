// hrtf_cache.cpp - the pack's HRTF sets by sample rate: found among the resources of the pack's
// module, loaded on first use through the loader (effects/hrtf.h) and kept until released.
#include "effects/hrtf_cache.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "effects/hrtf.h"

namespace tuvo {

namespace {

// One entry per supported rate: where its two resources are and the set once loaded.
struct HrtfRateEntry {
    int32_t rate;
    HrtfSet* set;           // cached set, null until loaded; it owns its coefficient block
    const char* info_type;  // resource type and id of the info text
    const char* info_id;
    const char* block_type;  // resource type and id of the coefficient block
    const char* block_id;
};

HrtfRateEntry g_rates[] = {
    {44100, nullptr, "#300", "#101", "#300", "#102"},
    {22050, nullptr, "#300", "#104", "#300", "#103"},
    {11025, nullptr, "#300", "#105", "#300", "#106"},
};

uint32_t g_resource_loads = 0;
platform::Module g_module = nullptr;  // handed over by the pack; null until then
std::string g_folder;                 // the listener's set, or empty for the built-in one

void Report(HrtfError* error, int32_t rate, const char* format) {
    if (!error) return;
    std::snprintf(error->set, sizeof error->set, "%s", "memory");
    error->line = 0;
    std::snprintf(error->problem, sizeof error->problem, format, static_cast<long>(rate));
}

bool SupportedRate(int32_t rate) {
    for (const HrtfRateEntry& e : g_rates)
        if (e.rate == rate) return true;
    return false;
}

// The module whose resources hold the sets: the pack's own once it has said so, else the module
// this code is linked into (the pack's library, or a program that links the pack's code).
platform::Module ResourceModule() {
    if (!g_module) g_module = platform::SelfModule();
    return g_module;
}

// The set for a rate from the cache or the resources; on failure *error says why.
HrtfSet* LoadSetForRate(int32_t rate, HrtfError* error) {
    HrtfRateEntry* entry = nullptr;
    for (HrtfRateEntry& e : g_rates)
        if (e.rate == rate) entry = &e;
    if (!entry) {
        Report(error, rate, "No HRTF set for %ld Hz\n");
        return nullptr;
    }
    if (entry->set) return entry->set;

    if (!g_folder.empty()) {
        HrtfError own{};
        entry->set = HrtfSetFromFolder(g_folder.c_str(), rate, &own);
        if (entry->set) return entry->set;
        // The listener's set is damaged or gone: the built-in one keeps the sound, and the
        // problem is kept for whoever asks.
        HrtfRecordError(own);
    }

    const void* info = nullptr;
    const void* block = nullptr;
    uint32_t info_size = 0, block_size = 0;
    const platform::Module module = ResourceModule();
    if (!platform::FindModuleResource(module, entry->info_type, entry->info_id, &info,
                                      &info_size) ||
        !platform::FindModuleResource(module, entry->block_type, entry->block_id, &block,
                                      &block_size)) {
        Report(error, rate, "Can't find the HRTF set for %ld Hz\n");
        return nullptr;
    }
    ++g_resource_loads;
    // The sets are stored plainly, so there is nothing to unscramble; the loader reads the
    // resources and keeps its own copy of the block.
    entry->set = HrtfSetLoad("memory", {static_cast<const char*>(info), info_size},
                             {static_cast<const char*>(block), block_size}, rate, error);
    return entry->set;
}

}  // namespace

void HrtfSetResourceModule(platform::Module module) {
    g_module = module;
}

void HrtfUseFolder(const char* folder) {
    HrtfReleaseCache();
    g_folder = folder ? folder : "";
}

const char* HrtfFolder() {
    return g_folder.c_str();
}

HrtfSet* HrtfSetForRate(int32_t rate, HrtfError* error) {
    HrtfError local{};
    HrtfError& e = error ? *error : local;
    HrtfSet* set = LoadSetForRate(rate, &e);
    // A rate without a set is no failure of the loader: the last-error text stays as it was.
    if (!set && SupportedRate(rate)) HrtfRecordError(e);
    return set;
}

void HrtfReleaseCache() {
    for (HrtfRateEntry& e : g_rates) {
        HrtfSetFree(e.set);
        e.set = nullptr;
    }
}

uint32_t HrtfResourceLoadCount() {
    return g_resource_loads;
}

}  // namespace tuvo
