// ChangeSetting, the one entry that changes a setting while audio runs: the value, the pending
// flag it raises, the controls it sets on the running effects, and the block that takes it up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "core/chain.h"
#include "core/plugin.h"
#include "core/settings.h"
#include "tests/core/support.h"

namespace {

using qorb::SettingId;

class ChangeSetting : public ::testing::Test {
  protected:
    void SetUp() override {
        // XDG_CONFIG_HOME points the settings store at this test's own folder. ResetSettings and
        // the two cleared flags then drop whatever an earlier test left, since the tests below
        // check whether ChangeSetting raises those flags.
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        qorb::ResetSettings();
        qorb::ReconfigurePending = false;
        qorb::QualityPending = false;
        ASSERT_TRUE(qorbtest::Store(qorbtest::Stored{}));
        ASSERT_EQ(qorb::Init(qorb::GetModule(0)), 0);
        // OthersTakeEffectWithoutPendingFlags reads its controls from the running shelf, so the
        // chain must have built one.
        ASSERT_NE(qorb::g_plugin.shelf, nullptr);
        Block();  // the chain is configured and running
    }
    void TearDown() override { qorb::Quit(qorb::GetModule(0)); }
    // The processed block stays in block_, so a test can compare it with freshly made music.
    void Block() {
        block_ = qorbtest::Music(576, 44100);
        qorb::ModifySamples(qorb::GetModule(0), block_.data(), 576, 16, 2, 44100);
    }
    // -1000 is left in place when GetControl fails; the EXPECT reports that failure as well.
    float Control(Preset* p, const qorb::ChainControl& c) {
        float v = -1000.0f;
        EXPECT_EQ(GetControl(p, c.slot, &v), FX_OK);
        return v;
    }
    qorbtest::TempFolder config_;
    std::vector<int16_t> block_;
};

TEST_F(ChangeSetting, SpacingIsHandedToTheNextBlock) {
    // One call to Block should take up the pending flag exactly once, so the counter rises by
    // exactly one.
    const uint32_t before = qorb::g_plugin.reconfigurations;
    qorb::ChangeSetting(SettingId::kXCancelAngle, 30.0f);
    EXPECT_EQ(qorb::XCancelAngle.load(), 30.0f);
    EXPECT_TRUE(qorb::ReconfigurePending.load());
    EXPECT_FALSE(qorb::QualityPending.load());
    Block();
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);
    EXPECT_EQ(Control(qorb::g_plugin.canceller, qorb::kCancellerAngle), 30.0f);
}

// Equalisation follows the new quality at once: 8 taps turns it off (0), and 32 turns it back on
// (1). The speakers' FIR length keeps its start-up value of 16 until the next block rebuilds them
// at 8.
TEST_F(ChangeSetting, QualitySetsEqualisationAtOnceAndFirLengthAtTheNextBlock) {
    qorb::ChangeSetting(SettingId::kQuality, 8.0f);
    EXPECT_EQ(qorb::Quality.load(), 8.0f);
    EXPECT_TRUE(qorb::QualityPending.load());
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    EXPECT_EQ(Control(qorb::g_plugin.canceller, qorb::kCancellerEqualization), 0.0f);
    EXPECT_EQ(Control(qorb::g_plugin.left_speaker, qorb::kSpeakerFirLength), 16.0f);
    Block();
    EXPECT_FALSE(qorb::QualityPending.load());
    EXPECT_EQ(Control(qorb::g_plugin.left_speaker, qorb::kSpeakerFirLength), 8.0f);
    EXPECT_EQ(Control(qorb::g_plugin.right_speaker, qorb::kSpeakerFirLength), 8.0f);
    qorb::ChangeSetting(SettingId::kQuality, 32.0f);
    EXPECT_EQ(Control(qorb::g_plugin.canceller, qorb::kCancellerEqualization), 1.0f);
}

// Settings that need no pending flag: set on the running shelf, or read by every block.
TEST_F(ChangeSetting, OthersTakeEffectWithoutPendingFlags) {
    const struct {
        SettingId id;
        float value;
    } cases[] = {{SettingId::kBassCut, 1.0f},       {SettingId::kPad, 1.0f},
                 {SettingId::kSpeakerAngle, 45.0f}, {SettingId::kFilter, 0.0f},
                 {SettingId::kOnOff, 0.0f},         {SettingId::kVisible, 0.0f}};
    // Each change must show in SettingValue at once and leave both flags down.
    for (const auto& c : cases) {
        qorb::ChangeSetting(c.id, c.value);
        EXPECT_EQ(qorb::SettingValue(c.id), c.value) << qorb::SettingOf(c.id).stored_name;
        EXPECT_FALSE(qorb::ReconfigurePending.load());
        EXPECT_FALSE(qorb::QualityPending.load());
    }
    // By now both bass cut and pad are 1, and the shelf's height and gain both read kCutDb.
    EXPECT_EQ(Control(qorb::g_plugin.shelf, qorb::kShelfHeight), qorb::kCutDb);
    EXPECT_EQ(Control(qorb::g_plugin.shelf, qorb::kShelfGain), qorb::kCutDb);
    // The effect goes back on before the block, so the block runs the chain and reads the
    // 45-degree angle, mirrored as -45 and 45.
    qorb::ChangeSetting(SettingId::kOnOff, 1.0f);
    Block();
    EXPECT_EQ(Control(qorb::g_plugin.left_speaker, qorb::kSpeakerAzimuth), -45.0f);
    EXPECT_EQ(Control(qorb::g_plugin.right_speaker, qorb::kSpeakerAzimuth), 45.0f);
    qorb::ChangeSetting(SettingId::kOnOff, 0.0f);
    // Music with the same arguments gives the samples that Block overwrites in block_, so equality
    // shows the block came through untouched.
    const std::vector<int16_t> music = qorbtest::Music(576, 44100);
    Block();
    EXPECT_EQ(block_, music);  // effect off: the block passes
}

}  // namespace
