// chain_bench.cpp - the float chain (the LV2 plug-ins' and the command's float path) per frame,
// stereo against 5.1 and 7.1 input, at 48000 Hz in 512-frame blocks: what a film at the desk
// costs over music. Each set-up runs with the fixed and with the designed canceller, Medium
// quality, Smooth on.
//
//   build/native/bench/chain_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chain/channel_layout.h"
#include "chain/float_chain.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 512;

// Arguments: channels (2, 6, 8), canceller (0 fixed, 1 designed).
void BM_FloatChain(benchmark::State& state) {
    surround::ChannelLayout layout;
    if (!surround::StandardLayout(static_cast<int>(state.range(0)), &layout)) {
        state.SkipWithError("no such layout");
        return;
    }
    surround::FloatChain chain;
    const char* problem = nullptr;
    surround::ChainSettings settings;
    settings.designed_canceller = state.range(1) != 0;
    if (!chain.Prepare(kRate, {}, &problem, {}, layout) ||
        !chain.PrepareCanceller(settings, &problem)) {
        state.SkipWithError(problem);
        return;
    }
    std::vector<std::vector<float>> in(layout.channels, std::vector<float>(kBlock));
    uint32_t seed = 1;
    for (auto& channel : in) {
        for (float& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.2f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
    }
    const float* channels[surround::kMaxChannels] = {};
    for (int c = 0; c < layout.channels; ++c) channels[c] = in[c].data();
    std::vector<float> out_l(kBlock), out_r(kBlock);
    int64_t frames = 0;
    for (auto _ : state) {
        chain.ProcessChannels(settings, true, channels, out_l.data(), out_r.data(), kBlock);
        benchmark::DoNotOptimize(out_l.data());
        frames += kBlock;
    }
    state.SetItemsProcessed(frames);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FloatChain)->ArgNames({"channels", "designed"})->ArgsProduct({{2, 6, 8}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
