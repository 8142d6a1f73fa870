// qorb_frames - runs a fixed number of blocks through dsp_qorb's ModifySamples, for instruction
// counts under valgrind --tool=callgrind (bench/callgrind.sh), which are deterministic where
// timings on a shared machine are not.
//
//   qorb_frames QUALITY XCANCEL_ANGLE BLOCK_FRAMES BLOCKS
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_settings.h"
#include "core/winamp_dsp.h"
#include "platform/platform.h"

// Runs the plug-in on a fixed, repeatable workload and prints the total frame count. It checks for
// four arguments and positive block size and block count (exit 2 otherwise), then points
// XDG_CONFIG_HOME at a fresh temporary folder and stores the settings there before loading,
// because the plug-in reads them at Init. After loading the module (exit 1 on failure), it takes
// module 0 from winampDSPGetHeader2, sets its instance to the library, and calls Init, then
// ModifySamples once per block on 16-bit stereo at 44100 Hz. The signal's time index t carries
// across blocks, so the tones are continuous. Quit, unloading and removing the folder follow.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qorb_frames QUALITY XCANCEL_ANGLE BLOCK_FRAMES BLOCKS\n");
        return 2;
    }
    const uint32_t quality = static_cast<uint32_t>(std::atoi(argv[1]));
    const uint32_t angle = static_cast<uint32_t>(std::atoi(argv[2]));
    const int32_t frames = std::atoi(argv[3]);
    const int32_t blocks = std::atoi(argv[4]);
    if (frames <= 0 || blocks <= 0) return 2;
    char name[] = "/tmp/halvora-frames-XXXXXX";
    const std::string config = mkdtemp(name) ? name : "/tmp";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    bench::StoreSettings(quality, angle);

    platform::Module library = platform::LoadModule(QORB_PLUGIN_PATH, nullptr);
    if (!library) {
        std::fprintf(stderr, "qorb_frames: cannot load %s\n", QORB_PLUGIN_PATH);
        return 1;
    }
    auto get =
        reinterpret_cast<DspGetHeaderFn>(platform::FindSymbol(library, "winampDSPGetHeader2"));
    DspModule* module = get()->getModule(0);
    module->instance = library;
    module->Init(module);
    std::vector<int16_t> block(2 * static_cast<size_t>(frames));
    int64_t t = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t i = 0; i < frames; ++i, ++t) {
            block[2 * i] =
                static_cast<int16_t>(9000 * std::sin(t * 0.0313) + 3000 * std::sin(t * 1.7));
            block[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(t * 0.0471 + 1));
        }
        module->ModifySamples(module, block.data(), frames, 16, 2, 44100);
    }
    module->Quit(module);
    platform::UnloadModule(library);
    std::filesystem::remove_all(config);
    std::printf("%lld frames\n", static_cast<long long>(frames) * blocks);
    return 0;
}
