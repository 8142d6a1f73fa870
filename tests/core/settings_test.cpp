// Settings of the plug-in in the settings store: load, save, first run, and the store itself.
#include "core/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/qorb_settings.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an empty configuration folder of its own.
class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/halvora-settings-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        qorb::ResetSettings();
    }
    void TearDown() override {
        fs::remove_all(folder_);
        qorb::ResetSettings();
    }
    std::string File() const { return folder_ + "/halvora/settings"; }
    std::string Text() const {
        std::ifstream in(File());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteText(const std::string& text) {
        fs::create_directories(folder_ + "/halvora");
        std::ofstream(File()) << text;
    }
    std::string folder_;
};

TEST_F(SettingsStore, FirstRunKeepsEveryDefault) {
    qorb::Visible = 0;  // a value the load must not touch when nothing is stored
    EXPECT_FALSE(qorb::LoadSettings());
    EXPECT_EQ(qorb::XCancelAngle.load(), 20.0f);
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::Quality.load(), 16.0f);
    EXPECT_EQ(qorb::OnOff.load(), 1);
    EXPECT_EQ(qorb::Filter.load(), 1);
    EXPECT_EQ(qorb::BassCut.load(), 0);
    EXPECT_EQ(qorb::Pad.load(), 0);
    EXPECT_EQ(qorb::Visible.load(), 0);
    EXPECT_EQ(qorb::WindowState.length, 0u);
    EXPECT_FALSE(fs::exists(File()));  // loading never creates the store
}

TEST_F(SettingsStore, EmptyKeyGivesDefaultsAndVisible) {
    WriteText("[Software\\Orvane\\Halvora]\n");
    qorb::Visible = 0;
    qorb::WindowState.length = 44;
    EXPECT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::Visible.load(), 1);       // a missing Visible becomes 1
    EXPECT_EQ(qorb::WindowState.length, 0u);  // no placement known
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
}

TEST_F(SettingsStore, RoundTripTruncatesFloatsAndKeepsFlags) {
    qorb::SpeakerAngle = 90.7f;
    qorb::XCancelAngle = 0.0f;
    qorb::Quality = 12.0f;  // not one of the three steps: kept as it is
    qorb::OnOff = 0;
    qorb::Filter = 0;
    qorb::BassCut = 1;
    qorb::Pad = 1;
    qorb::Visible = 0;
    ASSERT_TRUE(qorb::SaveSettings());
    EXPECT_NE(Text().find("SpeakerAngle=dword:90\n"), std::string::npos) << Text();

    qorb::ResetSettings();
    ASSERT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::XCancelAngle.load(), 0.0f);
    EXPECT_EQ(qorb::Quality.load(), 12.0f);
    EXPECT_EQ(qorb::OnOff.load(), 0);
    EXPECT_EQ(qorb::Filter.load(), 0);
    EXPECT_EQ(qorb::BassCut.load(), 1);
    EXPECT_EQ(qorb::Pad.load(), 1);
    EXPECT_EQ(qorb::Visible.load(), 0);
    EXPECT_EQ(qorb::WindowState.length, 44u);  // the saved (empty) placement counts as known
}

TEST_F(SettingsStore, StoredPlacementOfAnyContentIsKnown) {
    WriteText("[Software\\Orvane\\Halvora]\nWindowState=hex:07,00,00,00,01,00,00,00,09\n");
    ASSERT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::WindowState.length, 44u);
    EXPECT_EQ(qorb::WindowState.flags, 1u);
    EXPECT_EQ(qorb::WindowState.show_command, 9u);
}

TEST_F(SettingsStore, UnreadableValuesKeepTheirSetting) {
    // Longer than four bytes, and a line that is no setting at all.
    WriteText(
        "[Software\\Orvane\\Halvora]\nSpeakerAngle=hex:01,02,03,04,05\n"
        "Quality=dword:32\nnonsense\nOnOff=hex:00,00\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qorb::LoadSettings());
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("settings:4:"), std::string::npos) << warning;  // file and line
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::Quality.load(), 32.0f);
    EXPECT_EQ(qorb::OnOff.load(), 0);  // two bytes read into the low bytes of zero
}

TEST_F(SettingsStore, SaveKeepsOtherKeysAndLeavesNoTemporaryFile) {
    WriteText("[Software\\Other]\nName=sz:kept\n");
    ASSERT_TRUE(qorb::SaveSettings());
    EXPECT_NE(Text().find("[Software\\Other]\nName=sz:kept\n"), std::string::npos);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder_ + "/halvora")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(StoredWhole, TruncatesTowardZeroAndHoldsTheRange) {
    const struct {
        float in;
        uint32_t out;
    } cases[] = {{90.7f, 90u},
                 {-0.5f, 0u},
                 {-20.9f, 0xFFFFFFECu},
                 {3e9f, 3000000000u},
                 {2147483648.0f, 0x80000000u},
                 {1e20f, 0xFFFFFFFFu},
                 {-1e20f, 0x80000000u},
                 {std::nanf(""), 0u}};
    for (const auto& c : cases) EXPECT_EQ(qorb::StoredWhole(c.in), c.out) << c.in;
}

TEST_F(SettingsStore, StoreKeepsTypesNamesAndTexts) {
    platform::SettingsKey* key = platform::OpenSettingsKey("Software\\Test", true);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(platform::WriteSettingString(key, "Text", "two\nlines \\ here"));
    EXPECT_TRUE(platform::WriteSettingDword(key, "Number", 4000000000u));
    const uint8_t bytes[3] = {1, 2, 255};
    EXPECT_TRUE(platform::WriteSettingBinary(key, "Bytes", bytes, 3));
    EXPECT_FALSE(platform::WriteSettingDword(key, "bad=name", 1));
    ASSERT_TRUE(platform::CloseSettingsKey(key));

    key = platform::OpenSettingsKey("software\\TEST", false);  // key paths ignore case
    ASSERT_NE(key, nullptr);
    std::string text;
    EXPECT_TRUE(platform::ReadSettingString(key, "text", &text));
    EXPECT_EQ(text, "two\nlines \\ here");
    uint32_t number = 0;
    EXPECT_TRUE(platform::ReadSettingDword(key, "Number", &number));
    EXPECT_EQ(number, 4000000000u);
    uint8_t read[2];
    uint32_t size = 2;
    EXPECT_FALSE(platform::ReadSettingBinary(key, "Bytes", read, &size));  // too long
    EXPECT_FALSE(platform::DeleteSettingValue(key, "Number"));  // opened for reading only
    platform::CloseSettingsKey(key);

    key = platform::OpenSettingsKey("Software\\Test", true);
    EXPECT_TRUE(platform::DeleteSettingValue(key, "Number"));
    EXPECT_FALSE(platform::DeleteSettingValue(key, "Number"));
    platform::CloseSettingsKey(key);
    key = platform::OpenSettingsKey("Software\\Test", false);
    EXPECT_FALSE(platform::ReadSettingDword(key, "Number", &number));
    platform::CloseSettingsKey(key);
}

TEST_F(SettingsStore, UnwritableStoreIsReported) {
    // A file where the store's folder should be: nothing can be created there.
    std::ofstream(folder_ + "/halvora") << "x";
    qorb::SpeakerAngle = 45.0f;
    EXPECT_FALSE(qorb::SaveSettings());
}

TEST_F(SettingsStore, WholeNumbersComeBackAsTheyWereStored) {
    // Read unsigned, written back unchanged: also from 2^31 up, and beyond a float's 24 bits.
    const uint32_t values[] = {0u, 90u, 16777217u, 2147483648u, 3000000000u, 4294967295u};
    for (uint32_t v : values) {
        const std::string line = "SpeakerAngle=dword:" + std::to_string(v) + "\n";
        WriteText("[Software\\Orvane\\Halvora]\n" + line);
        qorb::ResetSettings();
        ASSERT_TRUE(qorb::LoadSettings());
        EXPECT_EQ(qorb::SpeakerAngle.load(), static_cast<float>(v));
        ASSERT_TRUE(qorb::SaveSettings());
        EXPECT_NE(Text().find(line), std::string::npos) << v << "\n" << Text();
    }
}

TEST_F(SettingsStore, MalformedLinesAreReportedShortAndPrintable) {
    const std::string raw = "\x1b[31mred\x1b]0;title\x07" + std::string(100000, 'x');
    WriteText("# mine\n[Software\\Orvane\\Halvora]\nPad=dword:1\n" + raw + "\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qorb::LoadSettings());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("settings:4:"), std::string::npos) << said;
    EXPECT_NE(said.find("\\x1b[31mred"), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_EQ(said.find('\x07'), std::string::npos);
    EXPECT_LT(said.size(), 300u);
    EXPECT_EQ(qorb::Pad.load(), 1);
}

TEST_F(SettingsStore, CommentsStayWhereTheyAre) {
    const std::string text =
        "# written by hand\n\n[Software\\Other]\n; about Other\nName=sz:kept\n"
        "[Software\\Orvane\\Halvora]\n# the angle I like\nSpeakerAngle=dword:60\n";
    WriteText(text);
    ASSERT_TRUE(qorb::LoadSettings());
    ASSERT_TRUE(qorb::SaveSettings());
    const std::string saved = Text();
    EXPECT_EQ(
        saved.rfind("# written by hand\n\n[Software\\Other]\n; about Other\nName=sz:kept\n"
                    "[Software\\Orvane\\Halvora]\n# the angle I like\nSpeakerAngle=dword:60\n",
                    0),
        0u)
        << saved;
    ASSERT_TRUE(qorb::SaveSettings());
    EXPECT_EQ(Text(), saved);  // no comment doubled by a second write
}

TEST_F(SettingsStore, LongBinaryValueReadsInOnePass) {
    // Three million bytes in hex: a parse that went back over the text for every byte would
    // take hours here.
    std::string hex = "Blob=hex:";
    hex.reserve(9 + 3 * 3000000);
    for (int i = 0; i < 3000000; ++i) hex += i ? ",a5" : "a5";
    WriteText("[Software\\Test]\n" + hex + "\n");
    platform::SettingsKey* key = platform::OpenSettingsKey("Software\\Test", false);
    ASSERT_NE(key, nullptr);
    std::vector<uint8_t> bytes(3000000);
    uint32_t size = static_cast<uint32_t>(bytes.size());
    ASSERT_TRUE(platform::ReadSettingBinary(key, "Blob", bytes.data(), &size));
    EXPECT_EQ(size, 3000000u);
    EXPECT_EQ(bytes[2999999], 0xa5);
    platform::CloseSettingsKey(key);
}

}  // namespace
