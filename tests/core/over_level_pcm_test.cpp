// over_level_pcm_test.cpp - the over-level stage on the player's PCM (qorb::WriteOverLevelPcm):
// below the threshold the chain's output rounded to 16 bits plus the treble, exactly as the
// player wrote it before the stage; above it the knee, continuous and monotonic in whole steps;
// the four-frame form and the one-frame form alike; every sample counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "chain/over_level.h"
#include "core/plugin.h"
#include "engine/round_nearest.h"

namespace {

using surround::kOverLevelThreshold;

// The sum the stage works on, from its description: the output rounded to a whole step (not a
// number as 0, held to +-2^24) and the treble added.
int32_t Sum(float y, int16_t treble) {
    const float held = y != y ? 0.0f : std::clamp(y, -16777216.0f, 16777216.0f);
    return zentrova::RoundNearestEven(held) + treble;
}

// The stage's sample: the knee on the sum, rounded.
int16_t Reference(float y, int16_t treble) {
    const auto x = static_cast<float>(Sum(y, treble));
    return static_cast<int16_t>(zentrova::RoundNearestEven(surround::OverLevel(x)));
}

// How the player wrote its block before the stage: the engine's 16-bit conversion (held to
// -32767 .. 32767, rounded), then the treble added with saturation to the same range.
int16_t BeforeTheStage(float y, int16_t treble) {
    return static_cast<int16_t>(
        std::clamp(int32_t{zentrova::ClippedInt16(y)} + treble, -32767, 32767));
}

struct Block {
    std::vector<float> left, right;
    std::vector<int16_t> treble;  // stereo frames
};

// A block's output through the stage, in one call or one frame at a time.
std::vector<int16_t> Write(const Block& b, bool with_treble, bool frame_by_frame,
                           surround::OverLevelCounts* counts) {
    const auto frames = static_cast<uint32_t>(b.left.size());
    std::vector<int16_t> out(2 * frames);
    const int16_t* treble = with_treble ? b.treble.data() : nullptr;
    if (!frame_by_frame) {
        qorb::WriteOverLevelPcm(b.left.data(), b.right.data(), treble, out.data(), frames, counts);
        return out;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        qorb::WriteOverLevelPcm(&b.left[i], &b.right[i], treble ? treble + 2 * i : nullptr,
                                &out[2 * i], 1, counts);
    }
    return out;
}

// Pseudo-random samples within +-range, and treble within +-treble_range.
Block RandomBlock(uint32_t frames, float range, int treble_range, uint32_t seed) {
    Block b;
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;  // -1 .. 1
    };
    for (uint32_t i = 0; i < frames; ++i) {
        b.left.push_back(static_cast<float>(range * next()));
        b.right.push_back(static_cast<float>(range * next()));
        for (int ch = 0; ch < 2; ++ch)
            b.treble.push_back(static_cast<int16_t>(std::lround(treble_range * next())));
    }
    return b;
}

// Output that stays below the threshold: the very samples the player wrote before the stage,
// and nothing counted as lowered. 1001 frames, so the one-frame form ends the block.
TEST(PlayerOverLevel, BelowTheThresholdTheBlockIsWhatThePlayerWroteBefore) {
    const Block b = RandomBlock(1001, 26000.0f, 3000, 7);
    for (bool with_treble : {false, true}) {
        SCOPED_TRACE(with_treble ? "with treble" : "without treble");
        surround::OverLevelCounts counts;
        const std::vector<int16_t> out = Write(b, with_treble, false, &counts);
        for (size_t i = 0; i < b.left.size(); ++i) {
            const int16_t tl = with_treble ? b.treble[2 * i] : int16_t{0};
            const int16_t tr = with_treble ? b.treble[2 * i + 1] : int16_t{0};
            ASSERT_EQ(out[2 * i], BeforeTheStage(b.left[i], tl)) << i;
            ASSERT_EQ(out[2 * i + 1], BeforeTheStage(b.right[i], tr)) << i;
        }
        EXPECT_EQ(counts.samples, 2002u);
        EXPECT_EQ(counts.softened, 0u);
    }
}

// Outputs of every kind, the knee's among them: beyond 16 bits, beyond the held range, infinite
// and not a number. The block at once and frame by frame give the stage's samples exactly, and
// count alike.
TEST(PlayerOverLevel, EveryFormGivesTheStagesSamples) {
    Block b = RandomBlock(1003, 70000.0f, 12000, 11);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              3e9f,
                              -3e9f,
                              29204.0f,
                              29204.5f,
                              -29205.0f,
                              32767.0f,
                              -32768.0f,
                              32767.5f};
    for (size_t k = 0; k < std::size(specials); ++k) b.left[37 * k + 3] = specials[k];
    for (bool with_treble : {false, true}) {
        SCOPED_TRACE(with_treble ? "with treble" : "without treble");
        surround::OverLevelCounts at_once, one_by_one;
        const std::vector<int16_t> a = Write(b, with_treble, false, &at_once);
        const std::vector<int16_t> c = Write(b, with_treble, true, &one_by_one);
        EXPECT_EQ(a, c);
        uint64_t softened = 0, over = 0;
        float largest = 0;
        for (size_t i = 0; i < b.left.size(); ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const float y = ch ? b.right[i] : b.left[i];
                const int16_t t = with_treble ? b.treble[2 * i + ch] : int16_t{0};
                ASSERT_EQ(a[2 * i + ch], Reference(y, t)) << i << " " << y;
                ASSERT_GT(a[2 * i + ch], -32767) << i;
                ASSERT_LT(a[2 * i + ch], 32767) << i;
                const int64_t magnitude = std::abs(int64_t{Sum(y, t)});
                softened += magnitude > 29204;
                over += magnitude > 32767;
                largest = std::max(largest, static_cast<float>(magnitude));
            }
        }
        EXPECT_EQ(at_once.samples, 2 * b.left.size());
        for (const surround::OverLevelCounts* counts : {&at_once, &one_by_one}) {
            EXPECT_EQ(counts->softened, softened);
            EXPECT_EQ(counts->over, over);
            EXPECT_EQ(counts->largest, largest);
        }
        EXPECT_GT(over, 100u);
    }
}

// The output level swept in quarter steps from below the threshold to twice full scale, with a
// treble step riding on it: the block never falls, never moves by more than a step where the
// input moves by a quarter, and never reaches full scale. So there is no step where the stage
// starts to act, and the wave is never flat where the input still rises.
TEST(PlayerOverLevel, ARisingOutputRisesThroughTheThresholdWithoutAStep) {
    for (int16_t treble : {int16_t{0}, int16_t{-3000}, int16_t{2500}}) {
        SCOPED_TRACE(treble);
        Block b;
        for (int k = 0; kOverLevelThreshold - 4000.0f + 0.25f * static_cast<float>(k) < 65536.0f;
             ++k) {
            const float y = kOverLevelThreshold - 4000.0f + 0.25f * static_cast<float>(k);
            b.left.push_back(y);
            b.right.push_back(-y);
            b.treble.push_back(treble);
            b.treble.push_back(static_cast<int16_t>(-treble));
        }
        surround::OverLevelCounts counts;
        const std::vector<int16_t> out = Write(b, true, false, &counts);
        for (size_t i = 1; i < b.left.size(); ++i) {
            const int l0 = out[2 * i - 2], l1 = out[2 * i];
            ASSERT_GE(l1, l0) << i;
            ASSERT_LE(l1 - l0, 1) << i;
            ASSERT_LT(l1, 32767) << i;
            ASSERT_EQ(out[2 * i + 1], -l1) << i;  // the negative half mirrors it
        }
        EXPECT_GT(counts.softened, 0u);
    }
}

}  // namespace
