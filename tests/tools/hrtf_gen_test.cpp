// The committed HRTF sets (effects/data/) must be exactly what the generator makes from the
// measured data, so that anyone can rebuild and review them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The Debian package libmysofa1 ships the measurements here.
constexpr const char* kSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

// Bytes are read unchanged; a file that cannot be opened yields an empty string. The attribute is
// there because the only caller is compiled out when the tool is not built.
[[maybe_unused]] std::string ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(HrtfGen, ReproducesTheCommittedSetsByteForByte) {
#ifndef HALVORA_TOOL_hrtf_gen
    GTEST_SKIP() << "hrtf_gen is not built";
#else
    if (!fs::exists(kSofa)) GTEST_SKIP() << kSofa << " is not installed";
    // The process id keeps concurrent test runs from writing into the same folder.
    const fs::path out =
        fs::temp_directory_path() / ("hrtf_gen_test_" + std::to_string(::getpid()));
    fs::create_directories(out);
    const std::string command = std::string("\"") + HALVORA_TOOL_hrtf_gen + "\" \"" + kSofa +
                                "\" \"" + out.string() + "\" > /dev/null";
    // The generator's standard output is discarded; a nonzero exit ends the test before any
    // comparison.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path committed = fs::path(HALVORA_SOURCE_DIR) / "effects" / "data";
    // Each of the six rates has a text and a binary set, so twelve files are compared.
    for (const char* rate : {"44100", "22050", "11025", "48000", "88200", "96000"}) {
        for (const char* kind : {".txt", ".bin"}) {
            const std::string name = std::string("hrtf") + rate + kind;
            const std::string made = ReadAll(out / name);
            // An empty result means the generator did not write this file.
            ASSERT_FALSE(made.empty()) << name;
            // A committed file that is missing reads as empty and so compares unequal.
            EXPECT_TRUE(made == ReadAll(committed / name))
                << name << " differs from the generator's output; regenerate with the "
                << "hrtf_sets target and review the change";
        }
    }
    // This line runs only when no ASSERT above returned early.
    fs::remove_all(out);
#endif
}

}  // namespace
