// The listener's own HRTF sets through the built command: importing, listing, choosing and
// removing them, what a render does with one, and files and names that are refused without
// leaving anything behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command_fixture.h"

namespace halvora_test {
namespace {

constexpr const char* kKemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

double Rms(const Audio& a) {
    double sum = 0;
    for (int16_t v : a.samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(a.samples.size(), 1)));
}

class HrtfCommand : public Command {
  protected:
    void SetUp() override {
        Command::SetUp();
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    }
    std::string Store() const { return dir_ + "/data/halvora/hrtf"; }
    // Everything in the store folder, hidden entries included.
    std::vector<std::string> StoreEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Store(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Import(const std::string& name) {
        const Result r = Run("$H hrtf import -q " + std::string(kKemar) + " --name " + name);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// The KEMAR measurements the built-in set was made from give the built-in set again: the same
// pipeline, so the coefficient blocks and every line of data are the same bytes; only the
// caption naming the source differs.
TEST_F(HrtfCommand, ImportingKemarReproducesTheBuiltInSet) {
    const Result r = Run("$H hrtf import " + std::string(kKemar));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'MIT_KEMAR_normal_pinna'"), std::string::npos) << r.out;
    const std::string set = Store() + "/MIT_KEMAR_normal_pinna/";
    for (int rate : {11025, 22050, 44100, 48000, 88200, 96000}) {
        SCOPED_TRACE(rate);
        const std::string base = "hrtf" + std::to_string(rate);
        const std::string built_in = HALVORA_SOURCE_DIR "/effects/data/" + base;
        EXPECT_EQ(ReadBytes(set + base + ".bin"), ReadBytes(built_in + ".bin"));
        std::vector<std::string> mine = Lines(ReadBytes(set + base + ".txt"));
        std::vector<std::string> theirs = Lines(ReadBytes(built_in + ".txt"));
        ASSERT_EQ(mine.size(), theirs.size());
        ASSERT_GT(mine.size(), 3u);
        EXPECT_EQ(mine[1], "% Measured: MIT, KEMAR, normal pinna");
        EXPECT_EQ(mine[2].rfind("% Imported from MIT_KEMAR_normal_pinna.sofa: 710 measured", 0), 0u)
            << mine[2];
        for (size_t i = 0; i < mine.size(); ++i)
            if (i != 1 && i != 2) {
                EXPECT_EQ(mine[i], theirs[i]) << "line " << i + 1;
            }
    }
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"MIT_KEMAR_normal_pinna"});
}

TEST_F(HrtfCommand, ListShowsEverySetWithItsCues) {
    Import("mine");
    const Result r = Run("$H hrtf list");
    ASSERT_EQ(r.status, 0) << r.err;
    // The built-in set first, the one in use marked; KEMAR's cues at 30 and 90 degrees.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[1].rfind("* kemar", 0), 0u) << r.out;
    EXPECT_NE(lines[1].find("304 us  +9.8 dB   709 us +15.4 dB"), std::string::npos) << r.out;
    EXPECT_EQ(lines[3].rfind("  mine", 0), 0u) << r.out;
    EXPECT_NE(lines[3].find("304 us  +9.8 dB   709 us +15.4 dB  Measured: MIT, KEMAR"),
              std::string::npos)
        << r.out;
    EXPECT_NE(lines[4].find("710 directions, left/right symmetric, 0 interpolated"),
              std::string::npos)
        << r.out;
}

// The stored setting names the set's folder; the plug-in reads it. Removing the set in use
// puts the settings back on the built-in set.
TEST_F(HrtfCommand, ChoosingAndRemovingASet) {
    Import("mine");
    Result r = Run("$H settings --hrtf mine");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hrtf            mine (" + Store() + "/mine)"), std::string::npos)
        << r.out;
    EXPECT_NE(Run("$H hrtf list").out.find("* mine"), std::string::npos);
    r = Run("$H hrtf remove mine");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("now use the built-in set"), std::string::npos) << r.out;
    EXPECT_NE(Run("$H settings").out.find("hrtf            kemar (the built-in set)"),
              std::string::npos);
    EXPECT_TRUE(StoreEntries().empty());
    r = Run("$H hrtf remove mine");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("there is no HRTF set named 'mine'"), std::string::npos) << r.err;
}

// The player plug-in renders with the chosen set: a copy of KEMAR whose 44100 Hz records are
// all halved renders the binaural path 6 dB lower. A set that cannot be read is reported and
// the built-in one renders instead, so the sound never goes.
TEST_F(HrtfCommand, ARenderUsesTheChosenSet) {
    Import("half");
    const std::string block = Store() + "/half/hrtf44100.bin";
    std::string bytes = ReadBytes(block);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | static_cast<uint8_t>(bytes[at + i]);
        float v;
        std::memcpy(&v, &bits, 4);
        v *= 0.5f;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(bits >> (24 - 8 * i));
    }
    std::ofstream(block, std::ios::binary | std::ios::trunc) << bytes;

    const std::string plain = " --speakers headphones --no-smooth -q";
    ASSERT_EQ(Run("$H render in.wav built-in.wav" + plain).status, 0);
    const Result own = Run("$H render in.wav own.wav --hrtf half" + plain);
    ASSERT_EQ(own.status, 0) << own.err;
    const double ratio = Rms(Read(Path("own.wav"))) / Rms(Read(Path("built-in.wav")));
    EXPECT_NEAR(20 * std::log10(ratio), -6.02, 0.1);

    std::ofstream(block, std::ios::binary | std::ios::trunc) << "damaged";
    const Result damaged = Run("$H render in.wav fallback.wav --hrtf half" + plain);
    ASSERT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_NE(damaged.err.find("Your own HRTF set cannot be read"), std::string::npos)
        << damaged.err;
    EXPECT_EQ(Read(Path("fallback.wav")).samples, Read(Path("built-in.wav")).samples);
}

// Refusals: each names the file or the name and what is wrong, exits non-zero, and leaves the
// store as it was (no set, no hidden folder half-written).
TEST_F(HrtfCommand, BadInputIsRefusedAndLeavesNothing) {
    Import("taken");
    std::ofstream(Path("text.sofa")) << "this is not a SOFA file\n";
    std::ofstream empty(Path("empty.sofa"));
    const std::string kemar = ReadBytes(kKemar);
    std::ofstream(Path("cut.sofa"), std::ios::binary) << kemar.substr(0, kemar.size() / 3);
    fs::create_directory(Path("folder.sofa"));
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"missing.sofa", 1, "missing.sofa does not exist"},
        {"folder.sofa", 1, "folder.sofa is not a file"},
        {"text.sofa", 1, "text.sofa is not a SOFA file"},
        {"empty.sofa", 1, "empty.sofa is not a SOFA file"},
        {"cut.sofa", 1, "cut.sofa cannot be read as SOFA: it is damaged or cut short"},
        {"cut.sofa --name ../escape", 2, "a set's name cannot hold a path ('../escape')"},
        {"cut.sofa --name /tmp/x", 2, "a set's name cannot hold a path"},
        {"cut.sofa --name .hidden", 2, "'.hidden' cannot name a set"},
        {"cut.sofa --name 'two words'", 2, "'two words' cannot name a set"},
        {"cut.sofa --name kemar", 2, "'kemar' is the built-in set's name"},
        {std::string(kKemar) + " --name taken", 1, "there is a set named 'taken' already"},
        {"", 2, "import wants one SOFA file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = Run("$H hrtf import " + c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(StoreEntries(), std::vector<std::string>{"taken"});
    }
    // --replace puts a new set in place of the old in one step.
    const Result r = Run("$H hrtf import -q " + std::string(kKemar) + " --name taken --replace");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StoreEntries(), std::vector<std::string>{"taken"});
}

TEST_F(HrtfCommand, CommandLineMistakes) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"$H hrtf", "hrtf wants import, list or remove"},
        {"$H hrtf frobnicate", "unknown hrtf command 'frobnicate'"},
        {"$H hrtf list extra", "list takes no arguments"},
        {"$H hrtf remove", "remove wants one set's name"},
        {"$H hrtf import a.sofa --speed", "unknown option --speed"},
        {"$H render in.wav out.wav --hrtf nosuch", "there is no HRTF set named 'nosuch'"},
        {"$H render in.wav out.wav --hrtf ''", "--hrtf wants a set's name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.wav")));
}

}  // namespace
}  // namespace halvora_test
