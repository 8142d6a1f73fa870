// audio_path_alloc_test.cpp - the per-block path allocates nothing: a counting allocator
// (tests/support/counting_allocator.h: operator new, and malloc and its relatives where no
// sanitizer owns them) sees no call while a thousand blocks run through every chain row, nor
// while the per-block controls change between blocks, nor while the over-level stage works on
// loud blocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "core/plugin.h"
#include "core/settings.h"
#include "tests/core/support.h"
#include "tests/support/counting_allocator.h"

using testsupport::g_allocations;
using testsupport::g_counting;

namespace {

using qorb::SettingId;
using qorbtest::Stored;

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 576;
constexpr int kBlocks = 1000;

struct Row {
    const char* name;
    uint32_t smooth, bass_cut, pad, xcancel, quality;
};

class AudioPath : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override { testsupport::UseEmptySettingsStore(config_.path()); }
    void TearDown() override { g_counting = false; }
    qorbtest::TempFolder config_;
};

// Blocks of music through the started plug-in, `gain` times as loud (held to 16 bits); `between`
// runs before each block, outside the count. Returns the allocations counted inside
// ModifySamples.
template <typename Between>
long CountBlocks(Between between, int gain = 1) {
    std::vector<int16_t> music = qorbtest::Music(kBlocks * kBlock, kRate);
    for (int16_t& v : music) v = static_cast<int16_t>(std::clamp(gain * v, -32768, 32767));
    std::vector<int16_t> block(2 * kBlock);
    g_allocations = 0;
    for (int b = 0; b < kBlocks; ++b) {
        between(b);
        std::copy(music.begin() + 2 * b * kBlock, music.begin() + 2 * (b + 1) * kBlock,
                  block.begin());
        g_counting = true;
        const int32_t done =
            qorb::ModifySamples(qorb::GetModule(0), block.data(), kBlock, 16, 2, kRate);
        g_counting = false;
        EXPECT_EQ(done, kBlock);
    }
    return g_allocations.load();
}

// The counter itself sees both kinds of allocation (operator new counts itself and the
// malloc behind it).
TEST(CountingAllocator, CountsWhileCounting) {
    void* (*volatile allocate)(std::size_t) = &::operator new;
    g_allocations = 0;
    g_counting = true;
    void* p = allocate(16);
    const long after_new = g_allocations.load();
    if (testsupport::CountsCCalls()) {
        void* (*volatile c_allocate)(size_t) = &malloc;
        void* q = c_allocate(16);
        EXPECT_GT(g_allocations.load(), after_new);
        std::free(q);
    }
    g_counting = false;
    ::operator delete(p);
    EXPECT_GT(after_new, 0);
}

TEST_P(AudioPath, AThousandBlocksAllocateNothing) {
    const Row& r = GetParam();
    Stored s;
    s.smooth = r.smooth;
    s.bass_cut = r.bass_cut;
    s.pad = r.pad;
    s.xcancel_angle = r.xcancel;
    s.quality = r.quality;
    ASSERT_TRUE(qorbtest::Store(s));
    ASSERT_EQ(qorb::Init(qorb::GetModule(0)), 0);
    // The first block sets the chain up for the block's rate: that is start-up work.
    std::vector<int16_t> first = qorbtest::Music(kBlock, kRate);
    qorb::ModifySamples(qorb::GetModule(0), first.data(), kBlock, 16, 2, kRate);

    EXPECT_EQ(CountBlocks([](int) {}), 0);
    // The controls a block reads as they are: the virtual speakers' angle (a cross-fade to a new
    // direction every few blocks), Smooth, and the shelf's bass cut and pad.
    EXPECT_EQ(CountBlocks([](int b) {
                  if (b % 7 == 0) qorb::ChangeSetting(SettingId::kSpeakerAngle, 30.0f + b % 90);
                  if (b % 50 == 0) qorb::ChangeSetting(SettingId::kSmooth, (b / 50) % 2);
                  if (b % 60 == 0) qorb::ChangeSetting(SettingId::kBassCut, (b / 60) % 2);
                  if (b % 70 == 0) qorb::ChangeSetting(SettingId::kPad, (b / 70) % 2);
              }),
              0);
    // Music loud enough for the over-level stage to act on many samples of every block.
    const uint64_t softened = qorb::g_plugin.over_level.softened;
    EXPECT_EQ(CountBlocks([](int) {}, 3), 0);
    EXPECT_GT(qorb::g_plugin.over_level.softened, softened + kBlocks);
    qorb::Quit(qorb::GetModule(0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AudioPath,
    ::testing::Values(Row{"Canceller", 0, 0, 0, 20, 16}, Row{"ConversionOnly", 0, 0, 0, 0, 32},
                      Row{"CancellerThenShelfForBassCut", 0, 1, 0, 30, 32},
                      Row{"ShelfForPadWithoutCanceller", 0, 0, 1, 0, 8},
                      Row{"SmoothCanceller", 1, 0, 0, 40, 32},
                      Row{"SmoothConversionOnly", 1, 0, 0, 0, 16},
                      Row{"SmoothCancellerThenShelfForPad", 1, 0, 1, 10, 8},
                      Row{"SmoothShelfForBothWithoutCanceller", 1, 1, 1, 0, 32}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
