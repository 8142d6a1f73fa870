// Edits after a walk over repeated keys, and how the edited text reaches the file: through a
// symbolic link, keeping the file's permissions, and never half written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "profile/profile.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the test's own, removed afterwards.
class ProfileWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("profile_write_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path Write(const char* name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(ProfileWrite, NewKeyAfterAWalkGoesToTheTopOfTheSection) {
    const std::string text = "[A]\r\nItem=1\r\nItem=2\r\n[B]\r\nItem=3\r\n";
    const struct {
        const char* section;
        int walks;  // ProfileFindNextKey calls before the insert
        const char* expected;
    } cases[] = {
        {"A", 1, "[A]\r\nNew  = x\r\nItem=1\r\nItem=2\r\n[B]\r\nItem=3\r\n"},
        {"A", 2, "[A]\r\nNew  = x\r\nItem=1\r\nItem=2\r\n[B]\r\nItem=3\r\n"},
        {"B", 1, "[A]\r\nItem=1\r\nItem=2\r\n[B]\r\nNew  = x\r\nItem=3\r\n"},
    };
    for (const auto& c : cases) {
        const fs::path path = Write("walk.ini", text);
        ProfileFile h;
        ASSERT_EQ(ProfileOpen(&h, path.string().c_str()), 1);
        ASSERT_EQ(ProfileFindSection(&h, c.section), 1);
        for (int i = 0; i < c.walks; ++i) ASSERT_EQ(ProfileFindNextKey(&h, "Item"), 1);
        ASSERT_EQ(ProfilePutString(&h, "New", "x", 5), 1);
        EXPECT_EQ(std::string(h.text, h.length), c.expected) << c.section << c.walks;
        // The walk goes on behind the key it had reached.
        int32_t v = 0;
        if (c.walks == 1 && std::string(c.section) == "A") {
            ASSERT_EQ(ProfileFindNextKey(&h, "Item"), 1);
            ASSERT_EQ(ProfileReadInt(&h, &v), 1);
            EXPECT_EQ(v, 2);
        }
        ASSERT_EQ(ProfileClose(&h), 1);
        EXPECT_EQ(ReadAll(path), c.expected);
    }
}

#ifndef _WIN32

// Opens the file, changes one value and closes it: the write-back under test.
void EditOnce(const fs::path& path, const char* value) {
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, path.string().c_str()), 1);
    ASSERT_EQ(ProfileFindSection(&h, "A"), 1);
    ASSERT_EQ(ProfilePutString(&h, "Key", value, 0), 1);
    ASSERT_EQ(ProfileClose(&h), 1);
}

TEST_F(ProfileWrite, WriteBackKeepsPermissionsAndLinks) {
    const fs::path file = Write("private.ini", "[A]\r\nKey=old\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    fs::create_directory(dir_ / "links");
    fs::create_symlink("../private.ini", dir_ / "links" / "via.ini");

    EditOnce(file, "one");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EditOnce(dir_ / "links" / "via.ini", "two");
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "via.ini"));
    EXPECT_EQ(ReadAll(file), "[A]\r\nKey=two\r\n");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing else was left beside the file or the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "links"), fs::directory_iterator()), 1);
}

TEST_F(ProfileWrite, KilledWhileWritingLeavesTheOldOrTheNewFile) {
    // A child rewrites a large file over and over and is killed at some point of it; the file
    // is then one of the two versions, and a later edit is not disturbed by anything left.
    const std::string old_value(200000, 'o');
    const std::string new_value(200000, 'n');
    const std::string old_text = "[A]\r\nKey=" + old_value + "\r\n";
    const std::string new_text = "[A]\r\nKey=" + new_value + "\r\n";
    const fs::path file = Write("big.ini", old_text);
    for (int delay_us : {0, 300, 1000, 3000, 10000}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                ProfileFile h;
                if (!ProfileOpen(&h, file.c_str()) || !ProfileFindSection(&h, "A")) _exit(1);
                ProfilePutString(&h, "Key", i % 2 ? old_value.c_str() : new_value.c_str(), 0);
                ProfileClose(&h);
            }
        }
        usleep(static_cast<useconds_t>(delay_us));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string text = ReadAll(file);
        EXPECT_TRUE(text == old_text || text == new_text) << delay_us << ": " << text.size();
    }
    EditOnce(file, "after");
    EXPECT_EQ(ReadAll(file), "[A]\r\nKey=after\r\n");
}

#endif  // _WIN32

}  // namespace
