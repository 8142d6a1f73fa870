// psl_fuzz.cpp - the preset library loader on any file, with the effect pack's real effects:
// the library is loaded, every preset prepared, copied into an instance and run once on a
// short block, then everything is released.
#include <unistd.h>

#include <vector>

#include "engine/engine.h"
#include "fuzz/fuzz_support.h"

namespace {
EngineSetup g_setup{};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine finds its effect libraries in the current folder, as in the plug-in.
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(FUZZ_PACK_DIR) != 0) std::abort();
    g_setup.arena_size = 1u << 20;
    if (EngineInit(&g_setup) != FX_OK || chdir(here) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::PrivateFolder() + "/library.psl";
    fuzz::WriteFile(path, data, size);
    PresetLibrary* library = nullptr;
    LoadPresetLibrary(&library, path.c_str());
    if (!library) return 0;
    std::vector<int16_t> in(2 * 256, 1000), out(2 * 256 * 4);
    for (Preset* p = library->presets; p; p = p->next) {
        PreparePreset(p);
        Preset* copy = nullptr;
        if (CreatePresetInstance(p, &copy) != FX_OK) continue;
        PreparePreset(copy);
        // One short request in the library's own formats (the output buffer has room for a
        // tail far longer than any effect of the pack reports).
        ProcessRequest r{};
        r.flags = REQ_TARGET | REQ_SIZE_ONLY;
        r.target = copy;
        r.input = in.data();
        r.input_size = 4 * 256;
        r.budget = r.input_size;
        if (RunRequest(&r) == FX_OK && r.output_size <= out.size() * sizeof(int16_t)) {
            r.flags = REQ_TARGET;
            r.output = out.data();
            RunRequest(&r);
        }
        DestroyPresetInstance(copy);
    }
    FreePresetLibrary(library);
    return 0;
}
