// xtalk_bench.cpp - the crosstalk cancellers alone, in nanoseconds per stereo frame: the designed
// canceller's partitioned convolution in both forms at the float chain's rates and host block
// sizes, beside the fixed recursive canceller.
//
//   build/native/bench/xtalk_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "xtalk/convolver.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"

namespace {

// Music-like input: a few tones and some noise, on the effects' 16-bit scale.
void Fill(std::vector<float>* l, std::vector<float>* r) {
    uint32_t seed = 1;
    for (size_t i = 0; i < l->size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        (*l)[i] = 3000.0f * noise + 8000.0f * static_cast<float>(i % 97) / 97.0f;
        (*r)[i] = -2000.0f * noise + 6000.0f * static_cast<float>(i % 61) / 61.0f;
    }
}

void SetFrameCounters(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(frames);
    // Seconds per frame (shown with an SI prefix: 12.3n is 12.3 ns).
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: rate, form (0 standard, 1 low latency), host block in frames.
void BM_DesignedCanceller(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const xtalk::Form form = state.range(1) ? xtalk::Form::kLowLatency : xtalk::Form::kStandard;
    const auto block = static_cast<uint32_t>(state.range(2));
    std::string problem;
    const xtalk::SetPointer set = xtalk::BuiltInSet(rate, &problem);
    xtalk::Filters filters;
    if (!set || !xtalk::Design(*set, rate, 20, form, &filters, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const xtalk::PreparedFilters prepared(filters);
    xtalk::Convolver convolver(filters.layout);
    convolver.Select(&prepared);
    std::vector<float> l(block), r(block), out_l(block), out_r(block);
    Fill(&l, &r);
    int64_t frames = 0;
    for (auto _ : state) {
        convolver.Process(l.data(), r.data(), out_l.data(), out_r.data(), block);
        benchmark::DoNotOptimize(out_l.data());
        frames += block;
    }
    SetFrameCounters(state, frames);
}
BENCHMARK(BM_DesignedCanceller)
    ->ArgNames({"rate", "low_latency", "block"})
    ->Args({44100, 0, 64})
    ->Args({44100, 0, 256})
    ->Args({44100, 0, 1024})
    ->Args({48000, 0, 256})
    ->Args({96000, 0, 1024})
    ->Args({44100, 1, 64})
    ->Args({44100, 1, 256})
    ->Args({48000, 1, 256});

// The fixed canceller as the chain runs it (with its equaliser), for comparison.
void BM_FixedCanceller(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    tuvo::Canceller* c = tuvo::CancellerCreate(tuvo::kKlWarp4Table, 44100, 20.0f, 1.0f);
    std::vector<float> l(block), r(block), out_l(block), out_r(block);
    Fill(&l, &r);
    int64_t frames = 0;
    for (auto _ : state) {
        tuvo::CancellerRun(c, l.data(), r.data(), out_l.data(), out_r.data(), block);
        benchmark::DoNotOptimize(out_l.data());
        frames += block;
    }
    tuvo::CancellerFree(c);
    SetFrameCounters(state, frames);
}
BENCHMARK(BM_FixedCanceller)->ArgName("block")->Arg(256);

}  // namespace

BENCHMARK_MAIN();
