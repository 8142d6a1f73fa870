/*
 * Exercises the platform layer through its public calls: resource lookup by type and name, the
 * separate resource table of each loaded module, library loading and symbol lookup with their
 * error reports, file search by suffix, a reentrant lock shared by two threads, message output,
 * and UTF-8 paths. The fixtures are FIXTURE_DIR, which holds program.txt and library.bin, and
 * RESOURCE_LIB_PATH, a library that exports ResourceLibFind. Tests that need folders of their own
 * build them in a testsupport::TempFolder. Each test restores what it changes, such as the current
 * folder.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/test_env.h"

namespace {

// Builds the string from exactly size bytes, so resource data need not end in a null byte and any
// trailing bytes are compared too.
std::string AsText(const void* data, uint32_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// A null module searches the test program's own table; the second case differs only in letter
// case, so a match proves that both type and name ignore case.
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
    // A missing name, a missing "#"-form name and a null type must each return false rather than
    // crash.
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "DATA", "MISSING", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "#300", "#102", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, nullptr, "PROGRAM", &data, &size));
}

TEST(Resources, EachModuleSeesItsOwnTable) {
    // Starting at 99 makes the later check prove that LoadModule writes 0 on success rather than
    // leaving the value alone.
    uint32_t error = 99;
    platform::Module lib = platform::LoadModule(RESOURCE_LIB_PATH, &error);
    ASSERT_NE(lib, nullptr) << platform::LastLoadError();
    EXPECT_EQ(error, 0u);
    using Find = bool (*)(const char*, const char*, const void**, uint32_t*);
    auto find = reinterpret_cast<Find>(platform::FindSymbol(lib, "ResourceLibFind"));
    ASSERT_NE(find, nullptr);
    const void* data = nullptr;
    uint32_t size = 0;
    // The library's lookup sees only its own LIBRARY entry, and the program's lookup at 473 does
    // not see it, so each module's table stays separate.
    ASSERT_TRUE(find("DATA", "LIBRARY", &data, &size));
    EXPECT_EQ(AsText(data, size), "library bytes");
    EXPECT_FALSE(find("DATA", "PROGRAM", &data, &size));
    EXPECT_FALSE(platform::FindModuleResource(nullptr, "DATA", "LIBRARY", &data, &size));
    platform::UnloadModule(lib);
}

TEST(Libraries, LoadFailureAndMissingSymbol) {
    uint32_t error = 0;
    // A text file is not a loadable library: the call must return null, set a nonzero error code
    // and leave a message for LastLoadError.
    EXPECT_EQ(platform::LoadModule(FIXTURE_DIR "/program.txt", &error), nullptr);
    EXPECT_NE(error, 0u);
    EXPECT_NE(platform::LastLoadError(), "");
    const std::string missing = std::string(FIXTURE_DIR "/no-such-file") + platform::kLibrarySuffix;
    EXPECT_EQ(platform::LoadModule(missing.c_str(), nullptr), nullptr);
    platform::Module lib = platform::LoadModule(RESOURCE_LIB_PATH, nullptr);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(platform::FindSymbol(lib, "NoSuchExport"), nullptr);
    // A null module and a null unload must both be tolerated without crashing.
    EXPECT_EQ(platform::FindSymbol(nullptr, "ResourceLibFind"), nullptr);
    platform::UnloadModule(lib);
    platform::UnloadModule(nullptr);  // ignored
#ifdef _WIN32
    EXPECT_STREQ(platform::kLibrarySuffix, ".dll");
#else
    EXPECT_STREQ(platform::kLibrarySuffix, ".so");
#endif
}

TEST(Files, FindFilesBySuffixIgnoringCase) {
    // ".TXT" matches "program.txt" case-insensitively, and an empty suffix at 500 matches every
    // file; the search returns no set order, so the result is sorted before comparing.
    auto names = platform::FindFiles(FIXTURE_DIR, ".TXT");
    EXPECT_EQ(names, std::vector<std::string>{"program.txt"});
    names = platform::FindFiles(FIXTURE_DIR, "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"library.bin", "program.txt"}));
    EXPECT_TRUE(platform::FindFiles(FIXTURE_DIR "/missing", platform::kLibrarySuffix).empty());
    EXPECT_FALSE(platform::SelfModulePath().empty());
    EXPECT_NE(platform::SelfModule(), nullptr);
}

TEST(Lock, GuardsACounterAcrossThreadsAndIsReentrant) {
    platform::Lock* lock = platform::CreateLock();
    ASSERT_NE(lock, nullptr);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            // Each thread enters twice before leaving, so a non-reentrant lock would deadlock
            // here; 2 threads × 20000 increments give 40000 only if no increment is lost to a
            // race.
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

// Linux: one line on standard error, caption first. Windows: a message box with the caption
// (the system's "Error" when none is given), the text and the icon asked for.
TEST(Messages, CaptionTextAndIcon) {
    testsupport::MessageCatcher catcher;
    platform::ShowMessage("Halvora", "ERROR: something", platform::MessageIcon::kError);
    platform::ShowMessage(nullptr, "GetLastError = 126");
    EXPECT_EQ(catcher.Stop(), "Halvora: ERROR: something\nError: GetLastError = 126\n");
#ifdef _WIN32
    const auto shown = catcher.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].icon_known && shown[1].icon_known);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::kError);
    // The call at 534 passes no icon, so the default is kNone.
    EXPECT_EQ(shown[1].icon, platform::MessageIcon::kNone);
#endif
}

// Names that only a short 8.3 name makes match, and case: the search keeps the real suffix.
TEST(Files, FindFilesMatchesTheRealSuffixOnly) {
    testsupport::TempFolder folder;
    // Only "real.dll" and "UPPER.DLL" end in ".dll"; "d.dllx", "name.dll_old", "dll" with no dot
    // and "x.dl" must all be rejected.
    for (const char* name : {"real.dll", "UPPER.DLL", "d.dllx", "name.dll_old", "dll", "x.dl"}) {
        std::ofstream(folder.path() + "/" + name) << "x";
    }
    auto names = platform::FindFiles(folder.path().c_str(), ".dll");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"UPPER.DLL", "real.dll"}));
}

// A folder whose name the ANSI code page cannot spell (on Windows): paths are UTF-8 and reach
// the system in their wide form, so files, the current folder, the file search and the
// library loader all work there.
TEST(Files, PathsOutsideTheCodePage) {
    testsupport::TempFolder base;
    // The folder name is written as raw UTF-8 bytes, and PathOf converts it for std::filesystem.
    const std::string folder = base.path() + "/Kl\xC3\xA4nge \xE6\xBC\xA2\xD0\x96";  // "Klänge 漢Ж"
    ASSERT_TRUE(std::filesystem::create_directory(testsupport::PathOf(folder)));
    const std::string file = folder + "/qorb.psl";
    ASSERT_TRUE(platform::WriteWholeFile(file, "abc", 3));
    std::FILE* f = platform::OpenFile(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Four zeroed bytes leave a terminator after the three bytes read, so EXPECT_STREQ can compare
    // them.
    char text[4] = {};
    EXPECT_EQ(std::fread(text, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_STREQ(text, "abc");
    EXPECT_TRUE(platform::FolderIsWritable(folder));

    const std::string library = folder + "/lib" + platform::kLibrarySuffix;
    // A copy of the resource library gives the file search and the loader a real library inside
    // the UTF-8 folder.
    std::filesystem::copy_file(RESOURCE_LIB_PATH, testsupport::PathOf(library));
    EXPECT_EQ(platform::FindFiles(folder.c_str(), platform::kLibrarySuffix),
              std::vector<std::string>{"lib" + std::string(platform::kLibrarySuffix)});
    platform::Module lib = platform::LoadModule(library.c_str(), nullptr);
    EXPECT_NE(lib, nullptr) << platform::LastLoadError();
    platform::UnloadModule(lib);

    const auto previous = std::filesystem::current_path();
    ASSERT_TRUE(platform::SetCurrentFolder(folder));
    EXPECT_EQ(std::filesystem::current_path(), testsupport::PathOf(folder));
    // Restoring the previous folder keeps later tests from running inside the temporary folder.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(platform::RemoveFile(file.c_str()));
    // The second removal must fail because the file is already gone.
    EXPECT_FALSE(platform::RemoveFile(file.c_str()));
}

}  // namespace
