// A process killed while it writes the settings store: the store is the old file or the new
// one, never a mix, and what the killed writer left behind does not disturb the next one.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the key with a large value filled with one byte (so that a mix would show).
bool WriteStore(uint8_t fill) {
    platform::SettingsKey* key = platform::OpenSettingsKey("Software\\Kill", true);
    if (!key) return false;
    const std::vector<uint8_t> bytes(300000, fill);
    platform::WriteSettingBinary(key, "Blob", bytes.data(), static_cast<uint32_t>(bytes.size()));
    return platform::CloseSettingsKey(key);
}

TEST(SettingsKill, KilledWriterLeavesTheOldOrTheNewStore) {
    char name[] = "/tmp/halvora-kill-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    setenv("XDG_CONFIG_HOME", name, 1);
    ASSERT_TRUE(WriteStore(0x11));
    const std::string file = platform::SettingsLocation();
    const std::string first = ReadAll(file);
    ASSERT_TRUE(WriteStore(0x22));
    const std::string second = ReadAll(file);
    for (int delay_us : {0, 500, 2000, 8000, 30000}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint8_t i = 0;; ++i) WriteStore(i & 1 ? 0x11 : 0x22);
        }
        usleep(static_cast<useconds_t>(delay_us));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = ReadAll(file);
        EXPECT_TRUE(now == first || now == second) << delay_us << ": " << now.size();
    }
    ASSERT_TRUE(WriteStore(0x33));
    platform::SettingsKey* key = platform::OpenSettingsKey("Software\\Kill", false);
    ASSERT_NE(key, nullptr);
    uint8_t byte = 0;
    uint32_t size = 1;
    EXPECT_FALSE(platform::ReadSettingBinary(key, "Blob", &byte, &size));  // 300000 bytes
    std::vector<uint8_t> all(300000);
    size = static_cast<uint32_t>(all.size());
    ASSERT_TRUE(platform::ReadSettingBinary(key, "Blob", all.data(), &size));
    EXPECT_EQ(all.front(), 0x33);
    EXPECT_EQ(all.back(), 0x33);
    platform::CloseSettingsKey(key);
    fs::remove_all(name);
}

}  // namespace

#endif  // _WIN32
