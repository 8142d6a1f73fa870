#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace {

std::string AsText(const void* data, uint32_t size) {
    return std::string(static_cast<const char*>(data), size);
}

TEST(Resources, FoundByTypeAndNameIgnoringCase) {
    struct Case {
        const char* type;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"DATA", "PROGRAM", "hello from the program\n"},
        {"data", "Program", "hello from the program\n"},
        {"#300", "#101", "library bytes"},
    };
    for (const Case& c : cases) {
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(platform::FindModuleResource(nullptr, c.type, c.name, &data, &size))
            << c.type << "/" << c.name;
        EXPECT_EQ(AsText(data, size), c.text);
    }
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "DATA", "MISSING", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "#300", "#102", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, nullptr, "PROGRAM", &data, &size));
}

TEST(Resources, EachModuleSeesItsOwnTable) {
    uint32_t error = 99;
    platform::Module lib = platform::LoadModule(RESOURCE_LIB_PATH, &error);
    ASSERT_NE(lib, nullptr) << platform::LastLoadError();
    EXPECT_EQ(error, 0u);
    using Find = bool (*)(const char*, const char*, const void**, uint32_t*);
    auto find = reinterpret_cast<Find>(platform::FindSymbol(lib, "ResourceLibFind"));
    ASSERT_NE(find, nullptr);
    const void* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(find("DATA", "LIBRARY", &data, &size));
    EXPECT_EQ(AsText(data, size), "library bytes");
    EXPECT_FALSE(find("DATA", "PROGRAM", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "DATA", "LIBRARY", &data, &size));
    platform::UnloadModule(lib);
}

TEST(Libraries, LoadFailureAndMissingSymbol) {
    uint32_t error = 0;
    EXPECT_EQ(platform::LoadModule(FIXTURE_DIR "/program.txt", &error), nullptr);
    EXPECT_NE(error, 0u);
    EXPECT_NE(platform::LastLoadError(), "");
    EXPECT_EQ(platform::LoadModule(FIXTURE_DIR "/no-such-file.so", nullptr), nullptr);
    platform::Module lib = platform::LoadModule(RESOURCE_LIB_PATH, nullptr);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(platform::FindSymbol(lib, "NoSuchExport"), nullptr);
    EXPECT_EQ(platform::FindSymbol(nullptr, "ResourceLibFind"), nullptr);
    platform::UnloadModule(lib);
    platform::UnloadModule(nullptr);  // ignored
    EXPECT_STREQ(platform::kLibrarySuffix, ".so");
}

TEST(Files, FindFilesBySuffixIgnoringCase) {
    auto names = platform::FindFiles(FIXTURE_DIR, ".TXT");
    EXPECT_EQ(names, std::vector<std::string>{"program.txt"});
    names = platform::FindFiles(FIXTURE_DIR, "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"library.bin", "program.txt"}));
    EXPECT_TRUE(platform::FindFiles(FIXTURE_DIR "/missing", ".so").empty());
    EXPECT_FALSE(platform::SelfModulePath().empty());
    EXPECT_NE(platform::SelfModule(), nullptr);
}

TEST(Lock, GuardsACounterAcrossThreadsAndIsReentrant) {
    platform::Lock* lock = platform::CreateLock();
    ASSERT_NE(lock, nullptr);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            platform::EnterLock(lock);
            platform::EnterLock(lock);
            ++counter;
            platform::LeaveLock(lock);
            platform::LeaveLock(lock);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    platform::DestroyLock(lock);
    platform::DestroyLock(nullptr);
}

TEST(Messages, OneLineOnStandardErrorCaptionFirst) {
    testing::internal::CaptureStderr();
    platform::ShowMessage("Halvora", "ERROR: something");
    platform::ShowMessage(nullptr, "GetLastError = 126");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Halvora: ERROR: something\nError: GetLastError = 126\n");
}

}  // namespace
