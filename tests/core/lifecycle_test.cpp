// The plug-in's start-up and per-block bookkeeping seen from inside: the controls Init sets
// from the settings, the pending flags, and when the chain is configured again.
#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/chain.h"
#include "core/host_folder.h"
#include "core/plugin.h"
#include "core/settings.h"
#include "tests/core/support.h"
#include "tests/support/messages.h"
#include "xtalk/convolver.h"
#include "xtalk/sets.h"

namespace {

using qorbtest::Stored;

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseEmptySettingsStore(config_.path());
        qorb::ResetSettings();
        qorb::ReconfigurePending = false;
        qorb::QualityPending = false;
    }
    void TearDown() override { qorb::Quit(qorb::GetModule(0)); }
    void Start(const Stored& s) {
        ASSERT_TRUE(qorbtest::Store(s));
        ASSERT_EQ(qorb::Init(qorb::GetModule(0)), 0);
    }
    float Control(Preset* p, uint32_t slot) {
        float v = -1000.0f;
        EXPECT_EQ(GetControl(p, slot, &v), FX_OK);
        return v;
    }
    int32_t Block(int32_t rate, int32_t frames = 576) {
        block_.assign(2 * static_cast<size_t>(frames), 100);
        return qorb::ModifySamples(qorb::GetModule(0), block_.data(), frames, 16, 2, rate);
    }
    qorbtest::TempFolder config_;
    std::vector<int16_t> block_;
};

TEST_F(Lifecycle, InitSetsControlsFromTheSettings) {
    const struct {
        uint32_t quality, bass_cut, pad;
        float equalization, height, gain;
    } cases[] = {{8, 0, 1, 0.0f, 0.0f, -6.0f},
                 {16, 1, 0, 1.0f, -6.0f, 0.0f},
                 {32, 1, 1, 1.0f, -6.0f, -6.0f},
                 {12, 0, 0, 1.0f, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        Stored s;
        s.quality = c.quality;
        s.bass_cut = c.bass_cut;
        s.pad = c.pad;
        s.xcancel_angle = 30;
        Start(s);
        const qorb::PluginState& p = qorb::g_plugin;
        ASSERT_NE(p.canceller, nullptr);
        ASSERT_NE(p.shelf, nullptr);
        EXPECT_EQ(Control(p.canceller, 1), c.equalization) << c.quality;
        EXPECT_EQ(Control(p.canceller, 0), 30.0f);
        EXPECT_EQ(Control(p.left_speaker, 2), static_cast<float>(c.quality));
        EXPECT_EQ(Control(p.right_speaker, 2), static_cast<float>(c.quality));
        EXPECT_EQ(Control(p.high_band, 0), 10000.0f);
        EXPECT_EQ(Control(p.low_band, 0), 10000.0f);
        EXPECT_EQ(Control(p.shelf, 0), 200.0f);
        EXPECT_EQ(Control(p.shelf, 1), c.height);
        EXPECT_EQ(Control(p.shelf, 2), c.gain);
        qorb::Quit(qorb::GetModule(0));
    }
}

TEST_F(Lifecycle, SecondInitKeepsTheObjects) {
    Start(Stored{});
    Preset* left = qorb::g_plugin.left_speaker;
    PresetLibrary* library = qorb::g_plugin.library;
    EXPECT_EQ(qorb::Init(qorb::GetModule(0)), 0);
    EXPECT_EQ(qorb::g_plugin.left_speaker, left);
    EXPECT_EQ(qorb::g_plugin.library, library);
}

TEST_F(Lifecycle, FirstBlockAndRateChangesReconfigure) {
    Start(Stored{});
    const uint32_t before = qorb::g_plugin.reconfigurations;
    EXPECT_EQ(Block(44100), 576);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);  // the first block, flag clear
    EXPECT_EQ(qorb::g_plugin.last_rate, 44100u);
    Block(44100);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);  // same rate: nothing to do
    Block(48000);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 2);  // on the first 48000 block
    EXPECT_EQ(qorb::g_plugin.last_rate, 48000u);
    Block(44100);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 3);

    // A change of channels or bits at the same rate does not reconfigure.
    block_.assign(576, 0);
    qorb::ModifySamples(qorb::GetModule(0), block_.data(), 576, 16, 1, 44100);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 3);

    // A new loudspeaker spacing does, once.
    qorb::XCancelAngle = 40.0f;
    qorb::ReconfigurePending = true;
    Block(44100);
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 4);
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    float angle = 0;
    GetControl(qorb::g_plugin.canceller, 0, &angle);
    EXPECT_EQ(angle, 40.0f);
}

TEST_F(Lifecycle, PassedBlocksConsumeNoPendingChange) {
    Start(Stored{});
    Block(44100);
    qorb::Quality = 32.0f;
    qorb::QualityPending = true;
    qorb::ReconfigurePending = true;
    const uint32_t before = qorb::g_plugin.reconfigurations;

    qorb::OnOff = 0;
    Block(44100);
    block_.assign(576, 0);
    qorb::OnOff = 1;
    qorb::ModifySamples(qorb::GetModule(0), block_.data(), 576, 16, 1, 44100);  // mono
    qorb::ModifySamples(qorb::GetModule(0), block_.data(), 576, 8, 2, 44100);   // 8-bit
    EXPECT_TRUE(qorb::QualityPending.load());
    EXPECT_TRUE(qorb::ReconfigurePending.load());
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before);

    Block(44100);  // the first block that is processed takes both
    EXPECT_FALSE(qorb::QualityPending.load());
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);
    float taps = 0;
    GetControl(qorb::g_plugin.left_speaker, 2, &taps);
    EXPECT_EQ(taps, 32.0f);
}

TEST_F(Lifecycle, UnpacksIntoTheProgramsFolder) {
    Start(Stored{});
    const std::string folder = qorb::FolderOf(platform::HostProgramPath());
    EXPECT_EQ(qorb::g_plugin.host_folder, folder);
    EXPECT_TRUE(std::filesystem::exists(folder + "/qorb.psl"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + qorb::PackFileName()));
    EXPECT_EQ(std::filesystem::current_path().string(), folder);
}

TEST(HostFolder, FolderOfAPath) {
    EXPECT_EQ(qorb::FolderOf("/opt/player/player"), "/opt/player");
    EXPECT_EQ(qorb::FolderOf("/player"), "/");
    EXPECT_EQ(qorb::FolderOf("player"), "");
}

#ifndef _WIN32
TEST(HostFolder, ReadOnlyProgramFolderFallsBackToTheCache) {
    qorbtest::TempFolder cache;
    testsupport::SetEnvironment("XDG_CACHE_HOME", cache.path());
    // Nothing can be created in /proc, not even by root.
    EXPECT_EQ(qorb::ChooseHostFolder("/proc/player"), cache.path() + "/halvora");
    EXPECT_TRUE(std::filesystem::is_directory(cache.path() + "/halvora"));
    EXPECT_EQ(qorb::ChooseHostFolder(cache.path() + "/player"), cache.path());
}

TEST(HostFolder, ExtractingLeavesAnIdenticalFileAloneAndReplacesAnother) {
    qorbtest::TempFolder folder;
    ASSERT_TRUE(qorb::ExtractResource(nullptr, "QORBPSL", folder.path(), "qorb.psl"));
    const std::string path = folder.path() + "/qorb.psl";
    const auto first = std::filesystem::last_write_time(path);
    const auto inode = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    ASSERT_TRUE(qorb::ExtractResource(nullptr, "QORBPSL", folder.path(), "qorb.psl"));
    EXPECT_EQ(inode(), before);  // identical: not written again
    EXPECT_EQ(std::filesystem::last_write_time(path), first);
    std::ofstream(path) << "stale";
    ASSERT_TRUE(qorb::ExtractResource(nullptr, "QORBPSL", folder.path(), "qorb.psl"));
    EXPECT_NE(inode(), before);  // a new file renamed over the old name
    EXPECT_GT(std::filesystem::file_size(path), 5u);
    EXPECT_FALSE(qorb::ExtractResource(nullptr, "NOSUCH", folder.path(), "x"));
    EXPECT_FALSE(qorb::ExtractResource(nullptr, "QORBPSL", "/proc", "qorb.psl"));
}
#else
TEST(HostFolder, WindowsKeepsToTheProgramsFolder) {
    // There is no second place on Windows: a folder that takes no files stays the host folder
    // (its files are then skipped and whatever is there is used).
    EXPECT_EQ(qorb::ChooseHostFolder("Z:\\no\\such\\folder\\player.exe"), "Z:\\no\\such\\folder");
}

TEST(HostFolder, ExtractingWritesAnewAndSkipsAFileHeldOpen) {
    qorbtest::TempFolder folder;
    const std::string path = folder.path() + "\\qorb.psl";
    std::ofstream(path) << "stale";
    ASSERT_TRUE(qorb::ExtractResource(nullptr, "QORBPSL", folder.path(), "qorb.psl"));
    const auto size = std::filesystem::file_size(path);
    EXPECT_GT(size, 5u);
    {
        // Another program holding the file open without sharing: the write is skipped and the
        // file on disk is left as it is.
        HANDLE held =
            CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(qorb::ExtractResource(nullptr, "QORBPSL", folder.path(), "qorb.psl"));
        CloseHandle(held);
    }
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_FALSE(qorb::ExtractResource(nullptr, "NOSUCH", folder.path(), "x"));
    EXPECT_FALSE(qorb::ExtractResource(nullptr, "QORBPSL", "Z:\\no\\such\\folder", "qorb.psl"));
}
#endif

// ChangeSetting, the one entry that changes a setting while audio runs: the value, the pending
// flag it raises, the controls it sets on the running effects, and the block that takes it up.
TEST_F(Lifecycle, ChangedSpacingIsHandedToTheNextBlock) {
    Start(Stored{});
    Block(44100);
    const uint32_t before = qorb::g_plugin.reconfigurations;
    qorb::ChangeSetting(qorb::SettingId::kXCancelAngle, 30.0f);
    EXPECT_EQ(qorb::XCancelAngle.load(), 30.0f);
    EXPECT_TRUE(qorb::ReconfigurePending.load());
    EXPECT_FALSE(qorb::QualityPending.load());
    Block(44100);
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);
    EXPECT_EQ(Control(qorb::g_plugin.canceller, qorb::kCancellerAngle.slot), 30.0f);
}

// The designed canceller's filters are made where the player allows set-up work: at Init for
// the usual rate, and on the window thread when the loudspeaker setting changes, for the rate
// last played. The audio thread designs only at a rate it meets first.
TEST_F(Lifecycle, DesignedCancellerIsDesignedOffTheAudioThread) {
    Stored s;
    s.canceller = 1;
    s.xcancel_angle = 25;
    Start(s);
    qorb::DesignCache& designs = qorb::g_plugin.designs;
    EXPECT_EQ(designs.designs_made(), 1);
    EXPECT_NE(designs.Find(44100, 25), nullptr);
    Block(44100);
    EXPECT_TRUE(qorb::g_plugin.designed_open);
    EXPECT_EQ(designs.designs_made(), 1) << "the block found its design ready";

    qorb::ChangeSetting(qorb::SettingId::kXCancelAngle, 37.0f);  // the window thread
    EXPECT_EQ(designs.designs_made(), 2);
    EXPECT_NE(designs.Find(44100, 37), nullptr);
    Block(44100);
    EXPECT_EQ(designs.designs_made(), 2);

    Block(22050);  // a rate the window thread could not know of
    EXPECT_EQ(designs.designs_made(), 3);
    EXPECT_NE(designs.Find(22050, 37), nullptr);

    // The fixed canceller needs no design; headphones neither.
    qorb::ChangeSetting(qorb::SettingId::kCanceller, 0.0f);
    qorb::ChangeSetting(qorb::SettingId::kXCancelAngle, 40.0f);
    Block(22050);
    EXPECT_FALSE(qorb::g_plugin.designed_open);
    EXPECT_EQ(designs.designs_made(), 3);
}

TEST_F(Lifecycle, ChangedQualityReachesTheChainAtTheNextBlock) {
    // Equalisation and FIR length both go to the effects on the audio thread, which may be
    // opening the canceller while the window thread changes the setting.
    Start(Stored{});
    Block(44100);
    const qorb::PluginState& p = qorb::g_plugin;
    qorb::ChangeSetting(qorb::SettingId::kQuality, 8.0f);
    EXPECT_EQ(qorb::Quality.load(), 8.0f);
    EXPECT_TRUE(qorb::QualityPending.load());
    EXPECT_FALSE(qorb::ReconfigurePending.load());
    EXPECT_EQ(Control(p.canceller, qorb::kCancellerEqualization.slot), 1.0f);
    EXPECT_EQ(Control(p.left_speaker, qorb::kSpeakerFirLength.slot), 16.0f);
    Block(44100);
    EXPECT_FALSE(qorb::QualityPending.load());
    EXPECT_EQ(Control(p.canceller, qorb::kCancellerEqualization.slot), 0.0f);
    EXPECT_EQ(Control(p.left_speaker, qorb::kSpeakerFirLength.slot), 8.0f);
    EXPECT_EQ(Control(p.right_speaker, qorb::kSpeakerFirLength.slot), 8.0f);
    qorb::ChangeSetting(qorb::SettingId::kQuality, 32.0f);
    Block(44100);
    EXPECT_EQ(Control(p.canceller, qorb::kCancellerEqualization.slot), 1.0f);
}

// Settings that need no pending flag: set on the running shelf, or read by every block.
TEST_F(Lifecycle, OtherChangedSettingsNeedNoPendingFlag) {
    Start(Stored{});
    Block(44100);
    const struct {
        qorb::SettingId id;
        float value;
    } cases[] = {{qorb::SettingId::kBassCut, 1.0f},
                 {qorb::SettingId::kPad, 1.0f},
                 {qorb::SettingId::kSpeakerAngle, 45.0f},
                 {qorb::SettingId::kSmooth, 0.0f},
                 {qorb::SettingId::kVisible, 0.0f}};
    for (const auto& c : cases) {
        qorb::ChangeSetting(c.id, c.value);
        EXPECT_EQ(qorb::SettingValue(c.id), c.value) << qorb::SettingOf(c.id).stored_name;
        EXPECT_FALSE(qorb::ReconfigurePending.load());
        EXPECT_FALSE(qorb::QualityPending.load());
    }
    const qorb::PluginState& p = qorb::g_plugin;
    EXPECT_EQ(Control(p.shelf, qorb::kShelfHeight.slot), surround::kCutDb);
    EXPECT_EQ(Control(p.shelf, qorb::kShelfGain.slot), surround::kCutDb);
    Block(44100);
    EXPECT_EQ(Control(p.left_speaker, qorb::kSpeakerAzimuth.slot), -45.0f);
    EXPECT_EQ(Control(p.right_speaker, qorb::kSpeakerAzimuth.slot), 45.0f);
    qorb::ChangeSetting(qorb::SettingId::kOnOff, 0.0f);
    Block(44100);
    EXPECT_EQ(block_, std::vector<int16_t>(block_.size(), 100));  // effect off: the block passes
}

}  // namespace

namespace {

// The built-in 44100 Hz set as files in `folder`, with every interaural delay halved (the head
// of a smaller listener): sounds and designs differ from the built-in set's.
void WriteNarrowHeadSet(const std::string& folder) {
    const void* info = nullptr;
    const void* block = nullptr;
    uint32_t info_size = 0, block_size = 0;
    const platform::Module self = platform::SelfModule();
    ASSERT_TRUE(platform::FindModuleResource(self, "HRTF", "INFO44100", &info, &info_size));
    ASSERT_TRUE(platform::FindModuleResource(self, "HRTF", "COEF44100", &block, &block_size));
    std::istringstream lines(std::string(static_cast<const char*>(info), info_size));
    std::string text, line;
    int data_line = 0, positions = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '%') {
            ++data_line;
            if (data_line == 1) positions = std::stoi(line.substr(line.find(' ', 6) + 1));
            if (data_line > 3 && data_line <= 3 + positions) {
                char halved[32];
                std::snprintf(halved, sizeof halved, "%.4f", std::stod(line) / 2);
                line = halved;
            }
        }
        text += line + "\n";
    }
    ASSERT_GT(positions, 300);
    std::ofstream(testsupport::PathOf(folder + "/hrtf44100.txt"), std::ios::binary) << text;
    std::ofstream(testsupport::PathOf(folder + "/hrtf44100.bin"), std::ios::binary)
        << std::string(static_cast<const char*>(block), block_size);
}

void StoreHrtfFolder(const std::string& folder) {
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, true);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(platform::WriteSettingString(key, QORB_VALUE_HRTF_FOLDER, folder.c_str()));
    ASSERT_TRUE(platform::CloseSettingsKey(key));
}

}  // namespace

// A listener's own set, named by its folder in the settings, reaches the pack's virtual
// loudspeakers and the designed canceller; one that cannot be read is reported, and the
// built-in set plays instead.
TEST_F(Lifecycle, ListenersOwnSetIsPlayedAndDesignedFrom) {
    qorbtest::TempFolder own, damaged;
    WriteNarrowHeadSet(own.path());
    std::ofstream(testsupport::PathOf(damaged.path() + "/hrtf44100.txt")) << "not a set\n";
    Stored s;
    s.canceller = 1;
    s.xcancel_angle = 25;
    constexpr uint32_t kFrames = 4096;
    const std::vector<int16_t> music = qorbtest::Music(kFrames, 44100);
    // Renders the music with the set in `folder` ("" for the built-in one); the first spectrum
    // of the design made for the loudspeakers goes to *design.
    auto render = [&](const std::string& folder, std::vector<float>* design,
                      uint32_t loudspeakers = 25) {
        if (!folder.empty()) StoreHrtfFolder(folder);
        s.xcancel_angle = loudspeakers;
        Start(s);
        std::vector<int16_t> out = music;
        for (uint32_t at = 0; at < kFrames; at += 512)
            qorb::ModifySamples(qorb::GetModule(0), out.data() + 2 * at, 512, 16, 2, 44100);
        const xtalk::PreparedFilters* filters = qorb::g_plugin.designs.Find(44100, 25);
        if (filters) design->assign(filters->spectrum(0, 0), filters->spectrum(0, 0) + 64);
        qorb::Quit(qorb::GetModule(0));
        testsupport::UseEmptySettingsStore(config_.path());
        qorb::ResetSettings();
        return out;
    };
    std::vector<float> built_in_design, own_design, damaged_design;
    const std::vector<int16_t> built_in = render("", &built_in_design);
    const std::vector<int16_t> narrow = render(own.path(), &own_design);
    testsupport::MessageCatcher catcher;
    const std::vector<int16_t> fallback = render(damaged.path(), &damaged_design);
    const std::string shown = catcher.Stop();

    ASSERT_EQ(built_in_design.size(), 64u);
    EXPECT_NE(narrow, built_in);
    // With headphones only the virtual loudspeakers use the set.
    std::vector<float> unused;
    EXPECT_NE(render(own.path(), &unused, 0), render("", &unused, 0));
    EXPECT_NE(own_design, built_in_design);
    // The design is the one the designer makes from that set.
    std::string problem;
    const xtalk::SetPointer set = xtalk::ChosenSet(44100, own.path(), &problem);
    ASSERT_NE(set, nullptr) << problem;
    xtalk::Filters filters;
    ASSERT_TRUE(xtalk::Design(*set, 44100, 25, xtalk::Form::kStandard, &filters, &problem));
    const xtalk::PreparedFilters expected(filters);
    EXPECT_EQ(own_design,
              std::vector<float>(expected.spectrum(0, 0), expected.spectrum(0, 0) + 64));

    EXPECT_EQ(fallback, built_in);
    EXPECT_EQ(damaged_design, built_in_design);
    EXPECT_NE(shown.find("Your own HRTF set cannot be read"), std::string::npos) << shown;
    EXPECT_NE(shown.find(damaged.path()), std::string::npos) << shown;
}
