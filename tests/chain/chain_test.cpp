// chain_test.cpp - the surround chain written once: which stages a block runs, in which order,
// with which values; and the float chain's numeric options, each doing what it says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chain/float_chain.h"
#include "chain/surround_chain.h"
#include "effects/simd.h"
#include "tests/support/chain_rows.h"

namespace {

using surround::ChainSettings;

// Stages that write down what the chain asks of them.
struct RecordingStages {
    std::string calls;
    void SplitTreble(uint32_t) { calls += "split "; }
    void RenderSpeakers(uint32_t) { calls += "speakers "; }
    void CancelCrosstalk(uint32_t, bool last) { calls += last ? "cancel(last) " : "cancel "; }
    void Shelve(uint32_t, bool last) { calls += last ? "shelf(last) " : "shelf "; }
    void Output(uint32_t) { calls += "output "; }
    void ReturnTreble(uint32_t) { calls += "treble "; }
};

TEST(SurroundChain, StagesRunInOrderAndOnlyWhenTheSettingsAskForThem) {
    struct Case {
        bool smooth, bass_cut, pad;
        float loudspeakers;
        const char* calls;
    } cases[] = {
        {false, false, false, 0, "speakers output "},
        {false, false, false, 20, "speakers cancel(last) "},
        {false, true, false, 30, "speakers cancel shelf(last) "},
        {false, false, true, 0, "speakers shelf(last) "},
        {true, false, false, 40, "split speakers cancel(last) treble "},
        {true, false, false, 0, "split speakers output treble "},
        {true, false, true, 10, "split speakers cancel shelf(last) treble "},
        {true, true, true, 0, "split speakers shelf(last) treble "},
    };
    for (const Case& c : cases) {
        ChainSettings s;
        s.smooth = c.smooth;
        s.bass_cut = c.bass_cut;
        s.pad = c.pad;
        s.loudspeakers = c.loudspeakers;
        RecordingStages stages;
        surround::RunChainSlice(stages, surround::PlanFor(s), 64);
        EXPECT_EQ(stages.calls, c.calls) << c.smooth << c.bass_cut << c.pad << c.loudspeakers;
    }
}

TEST(SurroundChain, SettingsMapOntoTheStagesValues) {
    EXPECT_EQ(surround::EqualizationFor(surround::kLowQualityTaps), 0.0f);
    EXPECT_EQ(surround::EqualizationFor(surround::kMediumQualityTaps), 1.0f);
    EXPECT_EQ(surround::EqualizationFor(surround::kHighQualityTaps), 1.0f);
    EXPECT_EQ(surround::ShelfHeightFor(true), -6.0f);
    EXPECT_EQ(surround::ShelfHeightFor(false), 0.0f);
    EXPECT_EQ(surround::ShelfGainFor(true), -6.0f);
    EXPECT_EQ(surround::ShelfGainFor(false), 0.0f);
}

// ---- the float chain's numeric options -------------------------------------------------------

constexpr uint32_t kRate = 44100;

struct Render {
    std::vector<float> l, r;
};

// One row rendered from a fresh chain with the given options, in 256-frame blocks.
Render RenderRow(const chainrows::Row& row, const surround::NumericOptions& options) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    EXPECT_TRUE(chain.Prepare(kRate, options, &problem)) << problem;
    const std::vector<int16_t> pcm = chainrows::Input(chainrows::FramesAt(kRate));
    Render in, out;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        in.l.push_back(pcm[2 * i] / 32768.0f);
        in.r.push_back(pcm[2 * i + 1] / 32768.0f);
    }
    out = in;
    ChainSettings s;
    s.quality = row.quality;
    s.loudspeakers = row.loudspeakers;
    s.smooth = row.smooth;
    s.bass_cut = row.bass_cut;
    s.pad = row.pad;
    s.angle = row.angle;
    for (size_t at = 0; at < in.l.size(); at += 256) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(256, in.l.size() - at));
        chain.Process(s, true, &in.l[at], &in.r[at], &out.l[at], &out.r[at], n);
    }
    return out;
}

bool WholeSteps(const Render& x) {
    for (const std::vector<float>* ch : {&x.l, &x.r})
        for (float v : *ch)
            if (v * 32768.0f != std::nearbyint(v * 32768.0f) || std::fabs(v * 32768.0f) > 32767)
                return false;
    return true;
}

// The first frame where two renders differ, or -1.
long FirstDifference(const Render& a, const Render& b) {
    for (size_t i = 0; i < a.l.size(); ++i)
        if (a.l[i] != b.l[i] || a.r[i] != b.r[i]) return static_cast<long>(i);
    return -1;
}

TEST(FloatChain, EachNumericOptionActsWhereItSays) {
    tuvo::simd::AllowWide(false);
    const chainrows::Row smooth_row{16, 20, true, false, false, 90};
    const chainrows::Row shelf_row{16, 20, false, true, true, 90};
    const chainrows::Row plain_row{16, 20, false, false, false, 90};
    surround::NumericOptions split, output, shelf;
    split.split_to_16_bits = true;
    output.output_to_16_bits = true;
    shelf.shelf_from_library = true;
    const surround::NumericOptions floats;

    // Holding the split to 16 bits changes a row with Smooth, and nothing without it.
    EXPECT_NE(FirstDifference(RenderRow(smooth_row, floats), RenderRow(smooth_row, split)), -1);
    EXPECT_EQ(FirstDifference(RenderRow(plain_row, floats), RenderRow(plain_row, split)), -1);

    // The output in whole steps of 16-bit PCM, held to -32767 .. 32767; with Smooth the treble
    // added back is whole steps too only when the split is held to 16 bits.
    EXPECT_FALSE(WholeSteps(RenderRow(plain_row, floats)));
    EXPECT_TRUE(WholeSteps(RenderRow(plain_row, output)));
    EXPECT_TRUE(WholeSteps(RenderRow(shelf_row, output)));
    EXPECT_FALSE(WholeSteps(RenderRow(smooth_row, output)));
    surround::NumericOptions split_and_output = split;
    split_and_output.output_to_16_bits = true;
    EXPECT_TRUE(WholeSteps(RenderRow(smooth_row, split_and_output)));

    // The library's shelf moves only the first 10 ms of a row with the shelf (the ramp from its
    // design), and nothing without the shelf.
    const Render from_flat = RenderRow(shelf_row, floats);
    const Render from_library = RenderRow(shelf_row, shelf);
    const long first = FirstDifference(from_flat, from_library);
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 8);
    // After the ramp both shelves are the same design; only their memories differ, and a
    // first-order section at 200 Hz forgets that within a few milliseconds.
    const size_t ramp = kRate / 100;
    double largest = 0;
    for (size_t i = 2 * ramp; i < from_flat.l.size(); ++i) {
        largest = std::max(largest, double(std::fabs(from_flat.l[i] - from_library.l[i])));
        largest = std::max(largest, double(std::fabs(from_flat.r[i] - from_library.r[i])));
    }
    EXPECT_LT(largest, 1e-6);
    EXPECT_EQ(FirstDifference(RenderRow(plain_row, floats), RenderRow(plain_row, shelf)), -1);
    tuvo::simd::AllowWide(true);
}

// Reset is a fresh start: after it the same input gives the render of a chain just prepared,
// whatever the chain was doing when it came (mid-glide, another quality and set-up, the shelf
// in its ramp).
TEST(FloatChain, ResetStartsAfresh) {
    std::vector<float> l(4800), r(4800);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        r[i] = 0.2f * std::sin(0.031f * static_cast<float>(i) + 1.0f);
    }
    ChainSettings s;  // the defaults: Smooth, 20 degrees, medium quality
    ChainSettings other = s;
    other.angle = 30;
    other.quality = surround::kHighQualityTaps;
    other.loudspeakers = 40;
    other.bass_cut = true;

    surround::FloatChain fresh, used;
    ASSERT_TRUE(fresh.Prepare(48000, {}, nullptr));
    ASSERT_TRUE(used.Prepare(48000, {}, nullptr));
    std::vector<float> ref_l(l.size()), ref_r(l.size()), out_l(l.size()), out_r(l.size());
    fresh.Process(s, true, l.data(), r.data(), ref_l.data(), ref_r.data(), 4800);
    used.Process(s, true, l.data(), r.data(), out_l.data(), out_r.data(), 1000);
    used.Process(other, true, l.data(), r.data(), out_l.data(), out_r.data(), 100);
    used.Reset();
    used.Process(s, true, l.data(), r.data(), out_l.data(), out_r.data(), 4800);
    EXPECT_EQ(out_l, ref_l);
    EXPECT_EQ(out_r, ref_r);
}

}  // namespace
