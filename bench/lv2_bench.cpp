// lv2_bench.cpp - the stereo LV2 plug-in through its descriptor, as a host runs it: the cost per
// frame at the block sizes hosts use (PipeWire's small quanta of 32 and 64 frames against 256
// and 1024), at 48000 Hz, High quality, loudspeakers at 20 degrees with the fixed canceller; and
// the same at 256 frames with music, with input made of denormal numbers only, and with silence
// (the run's floating-point mode keeps the first as cheap as the last).
//
//   build/native/bench/lv2_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "lv2/ports.h"

namespace {

constexpr double kRate = 48000;

// The port indices (lv2/ports.h).
using halvora_lv2::kEnabled;
using halvora_lv2::kFloatPorts;
using halvora_lv2::kInLeft;
using halvora_lv2::kInRight;
using halvora_lv2::kOutLeft;
using halvora_lv2::kOutRight;

// An instance with its control ports at High quality, loudspeakers at 20 degrees, activated.
struct Plugin {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle handle = nullptr;
    float controls[kFloatPorts] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 2, 2, 0, 20, 0};

    Plugin() {
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        handle = d->instantiate(d, kRate, "/nonexistent/", kNoFeatures);
        if (!handle) return;
        for (uint32_t p = kEnabled; p < kFloatPorts; ++p) d->connect_port(handle, p, &controls[p]);
        d->activate(handle);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin() {
        if (!handle) return;
        if (d->deactivate) d->deactivate(handle);
        d->cleanup(handle);
    }
};

std::vector<float> Noise(size_t frames, uint32_t seed) {
    std::vector<float> x(frames);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.2f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// The input kinds of BM_Lv2Input.
enum Input { kMusic, kDenormal, kSilence };

void RunBlocks(benchmark::State& state, uint32_t block, Input input) {
    Plugin plugin;
    if (!plugin.handle) {
        state.SkipWithError("the plug-in does not start");
        return;
    }
    // A second of input, run through block by block and round again.
    const size_t total = static_cast<size_t>(kRate) / block * block;
    std::vector<float> l = Noise(total, 1), r = Noise(total, 2);
    if (input != kMusic) {
        const float fill =
            input == kDenormal ? std::numeric_limits<float>::denorm_min() * 1000 : 0.0f;
        for (size_t i = 0; i < total; ++i) {
            l[i] = i % 2 ? fill : -fill;
            r[i] = i % 3 ? fill : -fill;
        }
    }
    std::vector<float> out_l(block), out_r(block);
    const LV2_Descriptor* d = plugin.d;
    d->connect_port(plugin.handle, kOutLeft, out_l.data());
    d->connect_port(plugin.handle, kOutRight, out_r.data());
    size_t at = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        d->connect_port(plugin.handle, kInLeft, &l[at]);
        d->connect_port(plugin.handle, kInRight, &r[at]);
        d->run(plugin.handle, block);
        benchmark::DoNotOptimize(out_l.data());
        at += block;
        if (at == total) at = 0;
        frames += block;
    }
    state.SetItemsProcessed(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument: frames per run().
void BM_Lv2Block(benchmark::State& state) {
    RunBlocks(state, static_cast<uint32_t>(state.range(0)), kMusic);
}
BENCHMARK(BM_Lv2Block)->ArgName("frames")->Arg(32)->Arg(64)->Arg(256)->Arg(1024);

// Argument: 0 music, 1 denormal numbers, 2 silence; 256 frames per run().
void BM_Lv2Input(benchmark::State& state) {
    RunBlocks(state, 256, static_cast<Input>(state.range(0)));
}
BENCHMARK(BM_Lv2Input)->ArgName("input")->Arg(kMusic)->Arg(kDenormal)->Arg(kSilence);

}  // namespace

BENCHMARK_MAIN();
