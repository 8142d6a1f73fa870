// Tests of the profile text-file library on small fixture files: reading keys and fields,
// in-place edits and their write-back, and files that end without CR LF.
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fixture files are found under the folder named by the PROFILE_FIXTURES macro. The read tests
// open them in place. Every test that edits copies them first with TempCopy, so the shared
// fixtures stay as they are.
std::string Fixture(const char* name) {
    return std::string(PROFILE_FIXTURES) + "/" + name;
}

// Reads in binary mode, so CR LF pairs come back byte for byte. The expected texts in these tests
// spell out every "\r\n", so the comparisons depend on this.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so the file holds exactly `text` afterwards, whatever length it had before.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A private copy of a fixture in a fresh folder, removed afterwards.
class TempCopy {
  public:
    // The folder name joins the run's random seed, the test name and the fixture name, so two
    // tests never share a folder. That holds even when one test copies two fixtures, as
    // EditsAtTheEndOfTheText does.
    explicit TempCopy(const char* fixture) {
        dir_ =
            fs::temp_directory_path() /
            ("profile_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + fixture);
        // Clears anything left under the same name by an interrupted earlier run. fs::copy_file
        // throws when its target already exists, so a leftover file would fail the copy.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / fixture;
        fs::copy_file(Fixture(fixture), path_);
    }
    // Removes the whole folder, including anything the library may have left beside the file.
    // Tests that count the folder's entries must therefore do so before the copy goes out of
    // scope.
    ~TempCopy() { fs::remove_all(dir_); }
    // Copying is deleted because each copy's destructor would remove the same folder, taking the
    // files out from under the other copy.
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    // Returned as a std::string because the library's functions take C strings, via c_str().
    std::string path() const { return path_.string(); }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
    fs::path path_;
};

// The text of an open handle.
std::string Text(const ProfileFile& h) {
    // Built from the pointer and the reported length, so the result holds exactly the bytes the
    // handle counts as its text and can be compared with file contents.
    return std::string(h.text, h.length);
}

// Opens the shared fixture without copying it. This is sound only because no test using this
// fixture makes an edit that succeeds: the one ProfileReplaceString call here is expected to fail.
// A close without edits leaves the file alone, as CloseWithoutEditsLeavesContentsAndTimeStamp
// checks. The ASSERT in SetUp ends the test if the open fails.
class ProfileRead : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ProfileOpen(&h, Fixture("winamp.ini").c_str()), 1); }
    void TearDown() override { ProfileClose(&h); }
    ProfileFile h;
};

}  // namespace

TEST_F(ProfileRead, IntegersInDecimalAndHexadecimal) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    struct Case {
        const char* key;
        int32_t value;
    } cases[] = {{"RateLimit", 96000}, {"Mask", 31}, {"Offset", -3}, {"dspplugin_num", 0}};
    for (const Case& c : cases) {
        // The value is preset to 12345, so a call that returned 1 without storing anything would
        // still fail the comparison. For example, "Mask=0x1F" must yield 31 through the
        // hexadecimal path, and "Offset" must yield -3 through the signed decimal path.
        int32_t v = 12345;
        EXPECT_EQ(ProfileGetInt(&h, c.key, &v), 1) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

// Key lookup matches the given name as a prefix of a line's key, unlike section lookup. The first
// match for "Rate" is therefore the RateLimit line with 96000, and only further ProfileFindNextKey
// calls reach the line holding 44100.
TEST_F(ProfileRead, KeyIsFoundAsAPrefixOfALongerKey) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    int32_t v = 0;
    // "Rate" matches the RateLimit line, which comes first.
    ASSERT_EQ(ProfileGetInt(&h, "Rate", &v), 1);
    EXPECT_EQ(v, 96000);
    // Searching on behind the first match reaches the real Rate line.
    ASSERT_EQ(ProfileFindNextKey(&h, "Rate"), 1);
    ASSERT_EQ(ProfileFindNextKey(&h, "Rate"), 1);
    ASSERT_EQ(ProfileReadInt(&h, &v), 1);
    EXPECT_EQ(v, 44100);
}

// A key search runs only from the current section header up to the next header. "Volume" exists
// only under [Other], so it is not found from [Winamp] but is found once [Other] is selected.
TEST_F(ProfileRead, KeySearchStopsAtTheNextSection) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    EXPECT_EQ(ProfileFindKey(&h, "Volume"), 0);
    ASSERT_EQ(ProfileFindSection(&h, "Other"), 1);
    int32_t v = 0;
    EXPECT_EQ(ProfileGetInt(&h, "Volume", &v), 1);
    EXPECT_EQ(v, 200);
}

// Section names must match exactly and in full. A different case ("winamp") and a prefix ("Win")
// are both refused, although keys are matched by prefix.
TEST_F(ProfileRead, SectionNamesAreMatchedExactly) {
    EXPECT_EQ(ProfileFindSection(&h, "winamp"), 0);
    EXPECT_EQ(ProfileFindSection(&h, "Win"), 0);
    EXPECT_EQ(ProfileFindSection(&h, "Missing"), 0);
    EXPECT_EQ(ProfileFindSection(&h, "Winamp"), 1);
}

// The line exists, so finding the key succeeds. Every value read then fails and leaves its output
// untouched, which is why 77 and "keep" survive. A replacement is refused too, so the shared
// fixture is never changed.
TEST_F(ProfileRead, KeyWithoutEqualsSignGivesNoValue) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfileFindKey(&h, "Broken"), 1);
    int32_t v = 77;
    char text[8] = "keep";
    EXPECT_EQ(ProfileReadInt(&h, &v), 0);
    EXPECT_EQ(ProfileReadString(&h, text, sizeof(text)), 0);
    EXPECT_EQ(v, 77);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(ProfileReplaceString(&h, "x"), 0);
}

// Only the value "yes" in any letter case counts as true, and it must match exactly. "Yes " with a
// trailing space gives 0, and so do any other value (outname=out_wave.dll) and a missing key.
TEST_F(ProfileRead, BooleansAreYesInAnyCase) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    EXPECT_EQ(ProfileGetBool(&h, "ShowSplash"), 1);  // yes
    EXPECT_EQ(ProfileGetBool(&h, "Tray"), 1);        // Yes
    EXPECT_EQ(ProfileGetBool(&h, "Loud"), 1);        // YES
    EXPECT_EQ(ProfileGetBool(&h, "Spaced"), 0);      // "Yes " with a trailing space
    EXPECT_EQ(ProfileGetBool(&h, "outname"), 0);
    EXPECT_EQ(ProfileGetBool(&h, "NoSuchKey"), 0);
}

// After ProfileFindSection, each ProfileReadLine call returns the next line of that section and
// stops at the empty line that ends it. The count starts at 1 for the line read before the loop.
// The final failing call must leave the buffer as it was, so `line` still holds the last line,
// "Broken".
TEST_F(ProfileRead, LinesOfASectionUpToTheEmptyLine) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    char line[64];
    ASSERT_EQ(ProfileReadLine(&h, line, sizeof(line)), 1);
    EXPECT_STREQ(line, "outname=out_wave.dll");
    int count = 1;
    while (ProfileReadLine(&h, line, sizeof(line))) ++count;
    EXPECT_EQ(count, 13);
    EXPECT_STREQ(line, "Broken");
}

// The buffer is filled with '#' first, so any byte written past the given size would show.
TEST_F(ProfileRead, ShortLineBufferCutsTheLineAndTheNextReadStartsOnTheNextLine) {
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    char line[8];
    std::memset(line, '#', sizeof(line));
    // A size of 5 holds four characters and the terminator, giving "outn". The rest of that line
    // is skipped.
    ASSERT_EQ(ProfileReadLine(&h, line, 5), 1);
    EXPECT_STREQ(line, "outn");
    EXPECT_EQ(line[5], '#');  // nothing written past the given size
    ASSERT_EQ(ProfileReadLine(&h, line, sizeof(line)), 1);
    // The next read starts at the following line, and the 8-byte buffer cuts it to seven
    // characters plus the terminator.
    EXPECT_STREQ(line, "RateLim");
}

// After ProfileFindKey, each ProfileReadInt or ProfileReadString call consumes the next
// comma-separated field of the line, so integer and string reads can be mixed in field order. Once
// the fields are used up, ProfileReadInt returns 0 and leaves its output at 9.
TEST(ProfileFields, CommaSeparatedFields) {
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, Fixture("fields.psl").c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Fields"), 1);
    ASSERT_EQ(ProfileFindKey(&h, "Ctrl"), 1);
    int32_t v[4] = {};
    for (int32_t& x : v) ASSERT_EQ(ProfileReadInt(&h, &x), 1);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 32100);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 0);
    char text[32];
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "Speaker Angle");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "5.00");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "");
    int32_t none = 9;
    EXPECT_EQ(ProfileReadInt(&h, &none), 0);
    EXPECT_EQ(none, 9);
    ProfileClose(&h);
}

// A quoted field keeps the commas and quotes inside it, and reading goes on with the field after
// it. A short buffer keeps only the start of a field, but the cursor still moves past the whole
// field.
TEST(ProfileFields, QuotedAndTruncatedFields) {
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, Fixture("fields.psl").c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Fields"), 1);
    char text[32];

    ASSERT_EQ(ProfileFindKey(&h, "Quoted"), 1);
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "say \"hi\", then");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "next");

    // Size 4: three letters, the rest of the field is skipped, the next read gives the x.
    ASSERT_EQ(ProfileFindKey(&h, "Six"), 1);
    char small[8];
    std::memset(small, '#', sizeof(small));
    ASSERT_EQ(ProfileReadString(&h, small, 4), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], '#');
    ASSERT_EQ(ProfileReadString(&h, small, 4), 1);
    EXPECT_STREQ(small, "x");

    // A closing quote followed by spaces leaves the comma: the next field reads empty.
    ASSERT_EQ(ProfileFindKey(&h, "Spaced"), 1);
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "a b");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "after");

    // Size 1 holds only the terminator; size 0 holds nothing and is refused.
    ASSERT_EQ(ProfileFindKey(&h, "Six"), 1);
    std::memset(small, '#', sizeof(small));
    // A size of 1 has room only for the terminator. The call still succeeds, and byte 1 keeps its
    // '#'.
    ASSERT_EQ(ProfileReadString(&h, small, 1), 1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], '#');
    // A size of 0 is refused and writes nothing at all, so small[2] keeps its '#'.
    EXPECT_EQ(ProfileReadString(&h, small + 2, 0), 0);
    EXPECT_EQ(small[2], '#');
    ProfileClose(&h);
}

// HexDigitValue returns -1 for any non-digit, and ParseHex adds that -1 in place of a digit.
// Worked example: "1g" gives 1 × 16 + (-1) = 15. "ffffffff" fills all 32 bits and reads as -1.
// Only the first eight digits count, so "123456789" gives 0x12345678.
TEST(ProfileHex, DigitsAndValues) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(ParseHex("1F"), 31);
    EXPECT_EQ(ParseHex(""), 0);
    EXPECT_EQ(ParseHex("ffffffff"), -1);
    EXPECT_EQ(ParseHex("123456789"), 0x12345678);  // at most 8 digits
    EXPECT_EQ(ParseHex("1g"), 16 - 1);             // a non-digit counts as -1
}

// A failed open leaves `text` null, and ProfileClose then returns 0 because it has no buffer to
// release. A 200-character name is refused before any file is opened.
TEST(ProfileOpenClose, MissingFileAndOverlongNameAreRefused) {
    ProfileFile h;
    EXPECT_EQ(ProfileOpen(&h, Fixture("no_such_file.ini").c_str()), 0);
    EXPECT_EQ(h.text, nullptr);
    EXPECT_EQ(ProfileClose(&h), 0);  // nothing to close
    const std::string long_name(200, 'a');
    EXPECT_EQ(ProfileOpen(&h, long_name.c_str()), 0);
}

TEST(ProfileOpenClose, CloseWithoutEditsLeavesContentsAndTimeStamp) {
    TempCopy copy("winamp.ini");
    // Whole seconds: every file system keeps those exactly.
    const fs::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(48));
    // The time stamp is moved 48 hours back, so any rewrite on close would show as a later time.
    fs::last_write_time(copy.path(), old_time);
    const std::string before = ReadAll(copy.path());

    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    int32_t v = 0;
    // Only reads are made, so the modified flag stays clear and the close must not rewrite the
    // file.
    ProfileGetInt(&h, "Rate", &v);
    EXPECT_EQ(ProfileClose(&h), 1);

    EXPECT_EQ(ReadAll(copy.path()), before);
    EXPECT_EQ(fs::last_write_time(copy.path()), old_time);
    // Exactly one entry in the folder means no temporary or backup file was created beside the
    // fixture.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.dir()), fs::directory_iterator()), 1);
}

TEST(ProfileEdit, ReplaceStringGrowsTheTextAndIsWrittenBack) {
    TempCopy copy("winamp.ini");
    const std::string before = ReadAll(copy.path());
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfileFindKey(&h, "Mask"), 1);
    const uint32_t length = h.length;
    // Replacing "0x1F" with "0x0000001F" grows the value from 4 to 10 characters, so the text
    // grows by 6 bytes within the handle's buffer. The edit also sets kProfileModified, which
    // makes the close write the file back.
    ASSERT_EQ(ProfileReplaceString(&h, "0x0000001F"), 1);  // 4 characters become 10
    EXPECT_EQ(h.length, length + 6);
    EXPECT_TRUE(h.flags & kProfileModified);
    ASSERT_EQ(ProfileClose(&h), 1);

    std::string expected = before;
    // 9 is the length of "Mask=0x1F".
    expected.replace(expected.find("Mask=0x1F"), 9, "Mask=0x0000001F");
    EXPECT_EQ(ReadAll(copy.path()), expected);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.dir()), fs::directory_iterator()), 1);
}

// With a width of 12, the key is padded to 12 columns ("Abc" plus 9 spaces) before "= " and the
// text. The new line goes directly under the header. before.substr(10) skips the 10 bytes of
// "[Winamp]\r\n", which shows that the rest of the file is untouched.
TEST(ProfileEdit, PutStringInsertsANewKeyUnderTheSectionHeader) {
    TempCopy copy("winamp.ini");
    const std::string before = ReadAll(copy.path());
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfilePutString(&h, "Abc", "xyz", 12), 1);
    const std::string entry = "Abc         = xyz\r\n";  // key, 9 spaces, "= ", text, CR LF
    EXPECT_EQ(Text(h), "[Winamp]\r\n" + entry + before.substr(10));
    // The new entry is part of the section and can be found and read at once.
    char value[8];
    ASSERT_EQ(ProfileGetString(&h, "Abc", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "xyz");
    // An existing key is replaced, not inserted again.
    ASSERT_EQ(ProfilePutString(&h, "Abc", "longer text", 12), 1);
    ASSERT_EQ(ProfileGetString(&h, "Abc", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "longer ");
    ASSERT_EQ(ProfileClose(&h), 1);
    EXPECT_EQ(ReadAll(copy.path()),
              "[Winamp]\r\nAbc         = longer text\r\n" + before.substr(10));
}

TEST(ProfileEdit, IntegersKeepTheirFormWhenReplaced) {
    TempCopy copy("winamp.ini");
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    // For an existing key, ProfilePutInt keeps the form the value already has and ignores the base
    // argument. Mask was written as 0x1F and becomes 0xff; Offset was decimal and stays decimal.
    ASSERT_EQ(ProfilePutInt(&h, "Mask", 255, 0, 10), 1);   // hexadecimal stays hexadecimal
    ASSERT_EQ(ProfilePutInt(&h, "Offset", -7, 0, 16), 1);  // decimal stays decimal
    // New keys use the given base and are padded to width 8, as in "NewDec  = -26". Each new key
    // goes under the header, so NewDec, put later, ends up above NewHex.
    ASSERT_EQ(ProfilePutInt(&h, "NewHex", 26, 8, 16), 1);
    ASSERT_EQ(ProfilePutInt(&h, "NewDec", -26, 8, 10), 1);
    ASSERT_EQ(ProfileFindKey(&h, "dspplugin_num"), 1);
    ASSERT_EQ(ProfileReplaceInt(&h, 3), 1);
    const std::string text = Text(h);
    EXPECT_NE(text.find("\r\nMask=0xff\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nOffset=-7\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Winamp]\r\nNewDec  = -26\r\nNewHex  = 0x1a\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ndspplugin_num=3\r\n"), std::string::npos);
    ASSERT_EQ(ProfileFindKey(&h, "Mask"), 1);
    // -7 written in hexadecimal is its 32-bit two's complement, 0xfffffff9. ParseHex wraps it back
    // to -7, so the value round-trips.
    ASSERT_EQ(ProfileReplaceInt(&h, -7), 1);  // two's complement in hexadecimal
    int32_t v = 0;
    ASSERT_EQ(ProfileGetInt(&h, "Mask", &v), 1);
    EXPECT_EQ(v, -7);
    EXPECT_NE(Text(h).find("Mask=0xfffffff9"), std::string::npos);
    ProfileClose(&h);
}

TEST(ProfileEdit, DeleteAddAndBooleans) {
    TempCopy copy("winamp.ini");
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    // Deleting a key removes its whole line including the CR LF, so the header is followed
    // directly by the next line. A second delete finds nothing and returns 0.
    ASSERT_EQ(ProfileDeleteKey(&h, "outname"), 1);
    EXPECT_EQ(Text(h).find("outname"), std::string::npos);
    EXPECT_EQ(Text(h).rfind("[Winamp]\r\nRateLimit=96000\r\n", 0), 0u);
    EXPECT_EQ(ProfileDeleteKey(&h, "outname"), 0);

    ASSERT_EQ(ProfileSetBool(&h, "Tray", 0), 1);
    EXPECT_EQ(ProfileGetBool(&h, "Tray"), 0);
    ASSERT_EQ(ProfileSetBool(&h, "Tray", 1), 1);
    EXPECT_EQ(ProfileGetBool(&h, "Tray"), 1);
    // ProfileSetBool only changes a key that exists; it never adds one.
    EXPECT_EQ(ProfileSetBool(&h, "NoSuchKey", 1), 0);

    // Deleting a section removes its header together with all of its keys.
    ASSERT_EQ(ProfileDeleteSection(&h, "Other"), 1);
    EXPECT_EQ(Text(h).find("[Other]"), std::string::npos);
    EXPECT_EQ(Text(h).find("Volume"), std::string::npos);
    EXPECT_EQ(ProfileDeleteSection(&h, "Other"), 0);

    EXPECT_EQ(ProfileAddSection(&h, "Winamp"), 0);  // exists
    const uint32_t length = h.length;
    // A section that already exists is not added again. A new one is appended at the end as CR LF,
    // "[New]", CR LF: 2 + 5 + 2 = 9 bytes.
    ASSERT_EQ(ProfileAddSection(&h, "New"), 1);
    EXPECT_EQ(h.length, length + 9);
    EXPECT_EQ(Text(h).substr(length), "\r\n[New]\r\n");
    // "Key" already fills the width of 3, so no padding goes between the key and "= ". Reopening
    // the file afterwards shows that the new section and key were written back.
    ASSERT_EQ(ProfilePutString(&h, "Key", "v", 3), 1);
    EXPECT_EQ(Text(h).substr(length), "\r\n[New]\r\nKey= v\r\n");
    ASSERT_EQ(ProfileClose(&h), 1);
    ProfileFile again;
    ASSERT_EQ(ProfileOpen(&again, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&again, "New"), 1);
    char value[4];
    EXPECT_EQ(ProfileGetString(&again, "Key", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "v");
    ProfileClose(&again);
}

// An edit that would grow the text by more than kProfileSpare is refused as a whole. The text
// stays byte for byte as it was, and the modified flag stays clear.
TEST(ProfileEdit, EditsBeyondTheSpareRoomAreRefused) {
    TempCopy copy("winamp.ini");
    const std::string before = ReadAll(copy.path());
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfileFindKey(&h, "Rate"), 1);
    const std::string huge(kProfileSpare + 100, 'z');
    EXPECT_EQ(ProfileReplaceString(&h, huge.c_str()), 0);
    EXPECT_EQ(ProfilePutString(&h, "Huge", huge.c_str(), 4), 0);
    EXPECT_EQ(Text(h), before);
    EXPECT_FALSE(h.flags & kProfileModified);
    // Up to the spare room edits still fit.
    const std::string fits(kProfileSpare - 20, 'y');
    // This replacement grows the text by less than kProfileSpare, so it still fits in the room the
    // handle reserved.
    EXPECT_EQ(ProfileReplaceString(&h, fits.c_str()), 1);
    ProfileClose(&h);
}

TEST(ProfileEdit, FailedWriteBackKeepsTheOldFile) {
    TempCopy copy("winamp.ini");
    const std::string before = ReadAll(copy.path());
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfilePutString(&h, "Abc", "xyz", 12), 1);
    // Nothing can be written where the file was: its folder has gone away meanwhile.
    const fs::path away = copy.dir().string() + "-away";
    // Moving the folder away makes it impossible to write anything where the file was. The close
    // then fails and returns 0.
    fs::rename(copy.dir(), away);
    EXPECT_EQ(ProfileClose(&h), 0);
    fs::rename(away, copy.dir());
    // The handle's buffer is released even though the write failed. Once the folder is back, the
    // old contents are intact and nothing extra was left in the folder.
    EXPECT_EQ(h.text, nullptr);  // the buffer is released all the same
    EXPECT_EQ(ReadAll(copy.path()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.dir()), fs::directory_iterator()), 1);
}

// The fixture's last line has no CR LF. Field reads on it end at the end of the text: after "end",
// one empty field is read, and then ProfileReadInt fails.
TEST(ProfileUnterminated, LastLineWithoutCrLfReadsLikeAnyOther) {
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, Fixture("no_final_crlf.ini").c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    int32_t v = 0;
    ASSERT_EQ(ProfileGetInt(&h, "Rate", &v), 1);
    EXPECT_EQ(v, 44100);
    ASSERT_EQ(ProfileFindKey(&h, "Last"), 1);
    ASSERT_EQ(ProfileReadInt(&h, &v), 1);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(ProfileReadInt(&h, &v), 1);
    EXPECT_EQ(v, 2);
    char text[16];
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "end");
    ASSERT_EQ(ProfileReadString(&h, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ProfileReadInt(&h, &v), 0);
    // Searches that find nothing stop at the end of the text.
    EXPECT_EQ(ProfileFindKey(&h, "Missing"), 0);
    EXPECT_EQ(ProfileFindSection(&h, "Missing"), 0);
    // Lines: the last one ends at the end of the text.
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    char line[32];
    // The first read returns the Rate line. The second returns the last line, which ends at the
    // end of the text, and the third has nothing left to read.
    ASSERT_EQ(ProfileReadLine(&h, line, sizeof(line)), 1);
    ASSERT_EQ(ProfileReadLine(&h, line, sizeof(line)), 1);
    EXPECT_STREQ(line, "Last=1, 2, end");
    EXPECT_EQ(ProfileReadLine(&h, line, sizeof(line)), 0);
    ProfileClose(&h);
}

TEST(ProfileUnterminated, EditsAtTheEndOfTheText) {
    TempCopy copy("no_final_crlf.ini");
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, copy.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    ASSERT_EQ(ProfileFindKey(&h, "Last"), 1);
    // Replacing a value on an unterminated last line adds no CR LF. Deleting that line leaves the
    // text ending with the CR LF of the line before it.
    ASSERT_EQ(ProfileReplaceString(&h, "changed"), 1);
    EXPECT_EQ(Text(h), "[Winamp]\r\nRate=44100\r\nLast=changed");
    ASSERT_EQ(ProfileDeleteKey(&h, "Last"), 1);
    EXPECT_EQ(Text(h), "[Winamp]\r\nRate=44100\r\n");
    ProfileClose(&h);

    // A section header that is the last line: a new key goes on a line of its own.
    TempCopy header("header_only.ini");
    ASSERT_EQ(ProfileOpen(&h, header.path().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "Winamp"), 1);
    char line[8];
    EXPECT_EQ(ProfileReadLine(&h, line, sizeof(line)), 0);
    EXPECT_EQ(ProfileFindKey(&h, "Rate"), 0);
    // With a width of 5, "Rate" is padded by one space. The expected text shows the new key on its
    // own line after the header, ending in CR LF.
    ASSERT_EQ(ProfilePutInt(&h, "Rate", 48000, 5, 10), 1);
    EXPECT_EQ(Text(h), "[Winamp]\r\nRate = 48000\r\n");
    ProfileClose(&h);
}

TEST(ProfileUnterminated, TruncatedFileAtEveryLength) {
    // Every prefix of a well-formed file is read without running past its end.
    const std::string whole = ReadAll(Fixture("winamp.ini"));
    const fs::path dir = fs::temp_directory_path() / "profile_test_truncated";
    fs::create_directories(dir);
    const fs::path path = dir / "cut.ini";
    // Steps of 7 bytes cut the file at many different points, including inside CR LF pairs. They
    // run from the empty file (n = 0), which must still open, up to the whole file.
    for (size_t n = 0; n <= whole.size(); n += 7) {
        WriteAll(path, whole.substr(0, n));
        ProfileFile h;
        ASSERT_EQ(ProfileOpen(&h, path.string().c_str()), 1);
        char text[64];
        int32_t v = 0;
        if (ProfileFindSection(&h, "Winamp")) {
            for (const char* key : {"outname", "Rate", "Mask", "Broken", "Volume"}) {
                if (ProfileFindKey(&h, key)) {
                    // Field reads on a line stop at the first empty field or at the first failed
                    // read.
                    while (ProfileReadString(&h, text, sizeof(text)) && text[0]) {
                    }
                    ProfileFindKey(&h, key);
                    ProfileReadInt(&h, &v);
                }
            }
            while (ProfileReadLine(&h, text, sizeof(text))) {
                EXPECT_LE(std::strlen(text), whole.size());
            }
        }
        // The handle's length must equal the prefix size exactly, since only reads were made.
        EXPECT_EQ(h.length, n);
        ProfileClose(&h);
    }
    // The folder has a fixed name and is removed here by hand, because no TempCopy manages it.
    fs::remove_all(dir);
}
