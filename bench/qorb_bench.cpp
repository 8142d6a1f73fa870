// qorb_bench - how fast dsp_qorb renders: ModifySamples on 44.1 kHz stereo blocks at each
// quality and loudspeaker set-up, over block sizes from 64 to 16384 frames, and the halvora
// command on a two-minute file. "ns_per_frame" is the time of one stereo frame; "x_realtime" is
// how many times faster than playback.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_settings.h"
#include "core/qorb_settings.h"
#include "core/winamp_dsp.h"
#include "platform/platform.h"

#ifdef HALVORA_PATH
#include <sndfile.h>
#endif

namespace {

constexpr int32_t kBlock = 576;  // the block of the halvora command and of most players
constexpr int32_t kRate = 44100;

std::string TempFolder() {
    char name[] = "/tmp/halvora-bench-XXXXXX";
    return mkdtemp(name) ? name : "/tmp";
}

// Arguments: quality (FIR taps), real loudspeaker angle, frames per block.
void BM_ModifySamples(benchmark::State& state) {
    const uint32_t quality = static_cast<uint32_t>(state.range(0));
    const uint32_t angle = static_cast<uint32_t>(state.range(1));
    const int32_t block_frames = static_cast<int32_t>(state.range(2));
    const std::string config = TempFolder();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    bench::StoreSettings(quality, angle);
    platform::Module library = platform::LoadModule(QORB_PLUGIN_PATH, nullptr);
    if (!library) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    auto get =
        reinterpret_cast<DspGetHeaderFn>(platform::FindSymbol(library, "winampDSPGetHeader2"));
    DspModule* module = get()->getModule(0);
    module->instance = library;
    module->Init(module);

    // A few seconds of music-like signal, played in a loop; copying each block out of it is
    // part of the measured time (a few hundred bytes against the whole chain).
    std::vector<int16_t> music(2 * kRate * 4);
    for (size_t i = 0; i < music.size() / 2; ++i) {
        music[2 * i] = static_cast<int16_t>(9000 * std::sin(i * 0.0313) + 3000 * std::sin(i * 1.7));
        music[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(i * 0.0471 + 1));
    }
    std::vector<int16_t> block(2 * static_cast<size_t>(block_frames));
    size_t position = 0;
    for (auto _ : state) {
        if (position + block.size() > music.size()) position = 0;
        const auto from = music.begin() + static_cast<std::ptrdiff_t>(position);
        std::copy(from, from + static_cast<std::ptrdiff_t>(block.size()), block.begin());
        position += block.size();
        benchmark::DoNotOptimize(
            module->ModifySamples(module, block.data(), block_frames, 16, 2, kRate));
    }
    const double frames = static_cast<double>(state.iterations()) * block_frames;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
    module->Quit(module);
    platform::UnloadModule(library);
    std::filesystem::remove_all(config);
}
// Every quality at every loudspeaker set-up, 576-frame blocks.
BENCHMARK(BM_ModifySamples)
    ->ArgsProduct({{8, 16, 32}, {0, 10, 20, 30, 40}, {kBlock}})
    ->ArgNames({"quality", "xcancel", "block"});
// Block sizes at High with the canceller at 20 degrees: the cost per frame should stay flat.
BENCHMARK(BM_ModifySamples)
    ->ArgsProduct({{32}, {20}, {64, 128, 256, 1024, 4096, 16384}})
    ->ArgNames({"quality", "xcancel", "block"});

#ifdef HALVORA_PATH
void BM_HalvoraRenderTwoMinutes(benchmark::State& state) {
    const std::string dir = TempFolder();
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    const std::string in = dir + "/two-minutes.wav";
    const int64_t frames = 120LL * kRate;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    std::vector<int16_t> chunk(2 * kRate);
    for (int64_t second = 0; second < 120; ++second) {
        for (int i = 0; i < kRate; ++i) {
            const double t = static_cast<double>(second * kRate + i) / kRate;
            chunk[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 220 * t));
            chunk[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330 * t));
        }
        sf_writef_short(f, chunk.data(), kRate);
    }
    sf_close(f);
    const std::string command = std::string(HALVORA_PATH) + " render -q --quality " +
                                (state.range(0) == 8    ? "low"
                                 : state.range(0) == 16 ? "medium"
                                                        : "high") +
                                " " + in + " " + dir + "/out.flac";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("halvora render failed");
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(frames);
    state.counters["frames_per_second"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(total / kRate, benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HalvoraRenderTwoMinutes)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->ArgName("quality")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
#endif

}  // namespace

BENCHMARK_MAIN();
