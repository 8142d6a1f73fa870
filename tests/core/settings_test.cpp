// Settings of the plug-in in the settings store: load, save, first run, and the store itself.
#include "core/settings.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/qorb_settings.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from an empty settings store: a configuration folder of its own on Linux, no
// key of the plug-in in the current user's registry on Windows.
class SettingsStore : public ::testing::Test {
  protected:
    // Points the store at this test's own empty folder, then resets the globals so that values
    // changed by an earlier test cannot reach LoadSettings or SaveSettings.
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        testsupport::UseEmptySettingsStore(folder_.path());
        qorb::ResetSettings();
    }
    // Empties the store and resets the globals again, so that nothing this test stored or changed
    // outlives it.
    void TearDown() override {
        testsupport::UseEmptySettingsStore(folder_.path());
        qorb::ResetSettings();
    }
#ifndef _WIN32
    // On Linux the whole store is one text file, halvora/settings, under the folder; the tests
    // read and write it directly.
    std::string File() const {
        return folder_.path() + "/halvora/settings";
    }
    std::string Text() const {
        std::ifstream in(File());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Creates the halvora folder first, because an ofstream does not create folders. Then replaces
    // the file's whole text.
    void WriteText(const std::string& text) {
        fs::create_directories(folder_.path() + "/halvora");
        std::ofstream(File()) << text;
    }
    bool StoreExists() const {
        return fs::exists(File());
    }
#else
    // The store exists on Windows once the plug-in's key can be opened under HKEY_CURRENT_USER; a
    // nonzero result from the open means there is none.
    static bool StoreExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, QORB_SETTINGS_KEY, 0, KEY_READ, &key) != 0) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // A value as the registry holds it, with its own type.
    static void WriteRaw(const char* name, DWORD type, std::vector<uint8_t> bytes) {
        HKEY key = nullptr;
        // Creates the key if it is missing. With a null name only the key is made, and that gives
        // an empty store.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, QORB_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  0);
        if (name) {
            EXPECT_EQ(
                RegSetValueExA(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
                0);
        }
        RegCloseKey(key);
    }
    // The type and bytes of a stored value.
    static std::pair<DWORD, std::vector<uint8_t> > ReadRaw(const char* name) {
        // Reads up to 256 bytes of any type. A failed read returns REG_NONE with no bytes;
        // otherwise the buffer is cut to the size the registry reports.
        std::vector<uint8_t> bytes(256);
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegGetValueA(HKEY_CURRENT_USER, QORB_SETTINGS_KEY, name, RRF_RT_ANY, &type,
                         bytes.data(), &size) != 0) {
            return {REG_NONE, {}};
        }
        bytes.resize(size);
        return {type, bytes};
    }
#endif
    testsupport::TempFolder folder_;
};

// With nothing stored, LoadSettings returns false and leaves every global at its default,
// including the Visible value of 0 that the test sets.
TEST_F(SettingsStore, FirstRunKeepsEveryDefault) {
    qorb::Visible = 0;  // a value the load must not touch when nothing is stored
    EXPECT_FALSE(qorb::LoadSettings());
    EXPECT_EQ(qorb::XCancelAngle.load(), 20.0f);
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::Quality.load(), 16.0f);
    EXPECT_EQ(qorb::OnOff.load(), 1);
    EXPECT_EQ(qorb::Smooth.load(), 1);
    EXPECT_EQ(qorb::BassCut.load(), 0);
    EXPECT_EQ(qorb::Pad.load(), 0);
    EXPECT_EQ(qorb::Visible.load(), 0);
    EXPECT_EQ(qorb::WindowState.length, 0u);
    EXPECT_FALSE(StoreExists());  // loading never creates the store
}

// A key that exists but holds no values counts as a load: LoadSettings returns true, Visible is
// set to 1, and the placement length of 44 is cleared to 0.
TEST_F(SettingsStore, EmptyKeyGivesDefaultsAndVisible) {
#ifdef _WIN32
    WriteRaw(nullptr, REG_NONE, {});
#else
    // The Linux form of an empty key is its section header with no value lines under it.
    WriteText("[Software\\Orvane\\Halvora]\n");
#endif
    qorb::Visible = 0;
    qorb::WindowState.length = 44;
    EXPECT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::Visible.load(), 1);       // a missing Visible becomes 1
    EXPECT_EQ(qorb::WindowState.length, 0u);  // no placement known
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
}

// Saves a setting of every kind and loads it back. The float 90.7 is stored as the whole number 90
// and comes back as 90.0. Flags and 0.0 survive unchanged.
TEST_F(SettingsStore, RoundTripTruncatesFloatsAndKeepsFlags) {
    qorb::SpeakerAngle = 90.7f;
    qorb::XCancelAngle = 0.0f;
    qorb::Quality = 12.0f;  // not one of the three steps: kept as it is
    qorb::OnOff = 0;
    qorb::Smooth = 0;
    qorb::BassCut = 1;
    qorb::Pad = 1;
    qorb::Visible = 0;
    ASSERT_TRUE(qorb::SaveSettings());
#ifdef _WIN32
    // Whole numbers as four-byte DWORDs, the placement as its 44 bytes.
    const std::vector<uint8_t> ninety = {90, 0, 0, 0};
    // A DWORD is four little-endian bytes, so 90 is stored as {90, 0, 0, 0}.
    EXPECT_EQ(ReadRaw("SpeakerAngle"), std::make_pair(DWORD{REG_DWORD}, ninety));
    const auto placement = ReadRaw("WindowState");
    EXPECT_EQ(placement.first, DWORD{REG_BINARY});
    EXPECT_EQ(placement.second.size(), 44u);
#else
    EXPECT_NE(Text().find("SpeakerAngle=dword:90\n"), std::string::npos) << Text();
#endif

    // The reset comes first, so the checks below see values that came from the store and not
    // values left in the globals.
    qorb::ResetSettings();
    ASSERT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::XCancelAngle.load(), 0.0f);
    EXPECT_EQ(qorb::Quality.load(), 12.0f);
    EXPECT_EQ(qorb::OnOff.load(), 0);
    EXPECT_EQ(qorb::Smooth.load(), 0);
    EXPECT_EQ(qorb::BassCut.load(), 1);
    EXPECT_EQ(qorb::Pad.load(), 1);
    EXPECT_EQ(qorb::Visible.load(), 0);
    EXPECT_EQ(qorb::WindowState.length, 44u);  // the saved (empty) placement counts as known
}

// Nine stored bytes are enough for the placement to count as known, and the length becomes 44
// whatever the first word holds (here 7). Bytes 4..7 give flags 1 and byte 8 gives show_command 9.
TEST_F(SettingsStore, StoredPlacementOfAnyContentIsKnown) {
#ifdef _WIN32
    WriteRaw("WindowState", REG_BINARY, {7, 0, 0, 0, 1, 0, 0, 0, 9});
#else
    WriteText("[Software\\Orvane\\Halvora]\nWindowState=hex:07,00,00,00,01,00,00,00,09\n");
#endif
    ASSERT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::WindowState.length, 44u);
    EXPECT_EQ(qorb::WindowState.flags, 1u);
    EXPECT_EQ(qorb::WindowState.show_command, 9u);
}

// SpeakerAngle's five bytes do not fit a whole number, so it keeps its default of 90, while
// Quality reads 32. On Linux the fourth line of the file is "nonsense", and the warning must name
// that line.
TEST_F(SettingsStore, UnreadableValuesKeepTheirSetting) {
    // Longer than four bytes, and (Linux) a line that is no setting at all.
#ifdef _WIN32
    WriteRaw("SpeakerAngle", REG_BINARY, {1, 2, 3, 4, 5});
    WriteRaw("Quality", REG_DWORD, {32, 0, 0, 0});
    WriteRaw("OnOff", REG_BINARY, {0, 0});
    ASSERT_TRUE(qorb::LoadSettings());
#else
    WriteText(
        "[Software\\Orvane\\Halvora]\nSpeakerAngle=hex:01,02,03,04,05\n"
        "Quality=dword:32\nnonsense\nOnOff=hex:00,00\n");
    // Standard error is captured around the load so that the warning can be checked.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qorb::LoadSettings());
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("settings:4:"), std::string::npos) << warning;  // file and line
#endif
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
    EXPECT_EQ(qorb::Quality.load(), 32.0f);
    EXPECT_EQ(qorb::OnOff.load(), 0);  // two bytes read into the low bytes of zero
}

#ifndef _WIN32  // the Linux store's own file
// SaveSettings keeps the other key's section. Afterwards the halvora folder holds just one entry,
// so no second file, such as a temporary one, is left behind.
TEST_F(SettingsStore, SaveKeepsOtherKeysAndLeavesNoTemporaryFile) {
    WriteText("[Software\\Other]\nName=sz:kept\n");
    ASSERT_TRUE(qorb::SaveSettings());
    EXPECT_NE(Text().find("[Software\\Other]\nName=sz:kept\n"), std::string::npos);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path() + "/halvora")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}
#else
// Windows counterpart: a value written under another key is still readable after SaveSettings.
TEST_F(SettingsStore, SaveKeepsOtherKeys) {
    platform::SettingsKey* other = platform::OpenSettingsKey("Software\\Other", true);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(platform::WriteSettingString(other, "Name", "kept"));
    platform::CloseSettingsKey(other);
    ASSERT_TRUE(qorb::SaveSettings());
    other = platform::OpenSettingsKey("Software\\Other", false);
    std::string name;
    EXPECT_TRUE(platform::ReadSettingString(other, "Name", &name));
    EXPECT_EQ(name, "kept");
    platform::CloseSettingsKey(other);
}
#endif

// Cases: 90.7 gives 90 and -0.5 gives 0. -20.9 gives -20 as the 32-bit pattern 0xFFFFFFEC. 3e9
// stays 3000000000 because it is unsigned. 1e20 saturates to all ones, -1e20 to 0x80000000, and
// NaN gives 0.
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
    // The text holds a newline and a backslash, and it must come back byte for byte, so the Linux
    // file's escaping has to carry both.
    EXPECT_TRUE(platform::WriteSettingString(key, "Text", "two\nlines \\ here"));
    // 4000000000 is above INT32_MAX, so this checks that DWORDs are kept unsigned.
    EXPECT_TRUE(platform::WriteSettingDword(key, "Number", 4000000000u));
    const uint8_t bytes[3] = {1, 2, 255};
    EXPECT_TRUE(platform::WriteSettingBinary(key, "Bytes", bytes, 3));
#ifndef _WIN32
    EXPECT_FALSE(platform::WriteSettingDword(key, "bad=name", 1));  // no room in the file's syntax
#endif
    ASSERT_TRUE(platform::CloseSettingsKey(key));

    key = platform::OpenSettingsKey("software\\TEST", false);  // key paths ignore case
    ASSERT_NE(key, nullptr);
    std::string text;
    EXPECT_TRUE(platform::ReadSettingString(key, "text", &text));
    EXPECT_EQ(text, "two\nlines \\ here");
    uint32_t number = 0;
    EXPECT_TRUE(platform::ReadSettingDword(key, "Number", &number));
    EXPECT_EQ(number, 4000000000u);
    // Three stored bytes will not fit a two-byte buffer, so the read fails.
    uint8_t read[2];
    uint32_t size = 2;
    EXPECT_FALSE(platform::ReadSettingBinary(key, "Bytes", read, &size));  // too long
    EXPECT_FALSE(platform::DeleteSettingValue(key, "Number"));  // opened for reading only
    platform::CloseSettingsKey(key);

    key = platform::OpenSettingsKey("Software\\Test", true);
    // The first delete removes the value. The second finds nothing to remove and returns false.
    EXPECT_TRUE(platform::DeleteSettingValue(key, "Number"));
    EXPECT_FALSE(platform::DeleteSettingValue(key, "Number"));
    platform::CloseSettingsKey(key);
    key = platform::OpenSettingsKey("Software\\Test", false);
    // Reopening the key confirms the value is gone.
    EXPECT_FALSE(platform::ReadSettingDword(key, "Number", &number));
    platform::CloseSettingsKey(key);
}

#ifndef _WIN32
TEST_F(SettingsStore, UnwritableStoreIsReported) {
    // A file where the store's folder should be: nothing can be created there.
    std::ofstream(folder_.path() + "/halvora") << "x";
    // Setting a value before saving changes nothing about the folder, which is a file, so the save
    // still cannot create the store.
    qorb::SpeakerAngle = 45.0f;
    EXPECT_FALSE(qorb::SaveSettings());
}

// The Linux store's text: whole numbers, malformed lines, comments and long values as written.
TEST_F(SettingsStore, WholeNumbersComeBackAsTheyWereStored) {
    // Read unsigned, written back unchanged: also from 2^31 up, and beyond a float's 24 bits.
    const uint32_t values[] = {0u, 90u, 16777217u, 2147483648u, 3000000000u, 4294967295u};
    // Each value is written as text, loaded, saved, and must reappear as the same line. 16777217
    // becomes 16777216 as a float and yet must be saved as 16777217, so a save that wrote only the
    // float back would fail here.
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

// The fourth line has control bytes and 100000 characters. The warning must show the escape byte
// as the text \x1b, hold no raw escape or bell byte, and stay under 300 characters. Pad still
// loads as 1, so one bad line does not stop the rest.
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

// Comment lines starting with '#' or ';' and a blank line must keep their places, in this key and
// in another key. rfind(..., 0) == 0 checks that the saved text starts with the original.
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
    // A second save of the same text must be identical, with no comment copied twice.
    ASSERT_TRUE(qorb::SaveSettings());
    EXPECT_EQ(Text(), saved);  // no comment doubled by a second write
}

// The reserve is "Blob=hex:" (9 characters) plus at most 3 characters per byte. The read must
// report all 3000000 bytes and end with 0xa5.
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
#endif

}  // namespace
