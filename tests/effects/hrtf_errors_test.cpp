// What the HRTF parser hands back when it refuses a set: the set's name, the line of the info
// text the problem is on, and the problem; the pack's last-error text only from callers that
// keep no error of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/hrtf.h"
#include "effects/hrtf_cache.h"

namespace {

using tuvo::HrtfError;

struct Case {
    const char* what;
    std::string info;
    size_t words;  // coefficient block size in 32-bit words
    int32_t line;
    const char* problem;
};

TEST(HrtfErrors, SetLineAndProblemGoToTheCaller) {
    // A small symmetric set: rings -20, 0, 40 with 4, 8, 1 azimuths (9 positions), 2 taps.
    const std::string grid = "-20 0 40\n4 8 1\n";
    std::string itds;
    for (int p = 0; p < 9; ++p) itds += "0.5\n";
    const Case cases[] = {
        {"empty text", "", 36, 1, "Can't read info line of 'left set'\n"},
        {"comments only", "% a\r\n% b\r\n", 36, 3, "Can't read info line of 'left set'\n"},
        {"bad info line after a comment", "% set\n11025 0 9 3 2 0\n" + grid + itds, 36, 2,
         "Bad info line of 'left set'\n"},
        {"too few elevations", "11025 3 9 3 2 0\n% rings\n-20 0\n4 8 1\n" + itds, 36, 3,
         "Can't parse elevs(1,:) line of 'left set'\n"},
        {"no azimuth line", "11025 3 9 3 2 0\n-20 0 40\n", 36, 3,
         "Can't read elevs(2,:) line of 'left set'\n"},
        {"ring without azimuths", "11025 3 9 3 2 0\n-20 0 40\n4 8 0\n" + itds, 36, 3,
         "Bad azimuth count in 'left set'\n"},
        {"grid and positions disagree", "% a\n11025 3 8 3 2 0\n" + grid + itds, 32, 2,
         "Grid of 'left set' has 9 positions, info line says 8\n"},
        {"ITD not a number on the fifth ITD line",
         "11025 3 9 3 2 0\n" + grid + "0\n0\n0\n0\nx\n0\n0\n0\n0\n", 36, 8,
         "Error parsing ITD data in 'left set'\n"},
        {"ITD lines missing", "11025 3 9 3 2 0\n" + grid + "0.5\n0.5\n", 36, 6,
         "Error reading ITD data in 'left set'\n"},
        {"block one word short", "11025 3 9 3 2 0\n" + grid + itds, 35, 0,
         "File 'left set' is wrong size (140 bytes, expected 144)\n"},
    };
    tuvo::HrtfSetParse("memory", "", 0, nullptr, 0);  // the last-error text has a known value
    const std::string last = tuvo::HrtfLastError();
    for (const Case& c : cases) {
        std::vector<uint32_t> block(c.words, 0);
        HrtfError error{};
        tuvo::HrtfSet* set = tuvo::HrtfSetParse("left set", c.info.data(), c.info.size(),
                                                block.data(), block.size() * 4, &error);
        EXPECT_EQ(set, nullptr) << c.what;
        tuvo::HrtfSetFree(set);
        EXPECT_STREQ(error.set, "left set") << c.what;
        EXPECT_EQ(error.line, c.line) << c.what;
        EXPECT_STREQ(error.problem, c.problem) << c.what;
        EXPECT_EQ(tuvo::HrtfLastError(), last) << c.what;  // the caller got it, not the pack
    }
}

TEST(HrtfErrors, DescriptionIsOneLineForPeople) {
    HrtfError error{"memory", 3, "Can't parse elevs(1,:) line of 'memory'\n"};
    char text[128];
    tuvo::HrtfDescribeError(error, text, sizeof text);
    EXPECT_STREQ(text, "memory, line 3: Can't parse elevs(1,:) line of 'memory'");
    error.line = 0;
    tuvo::HrtfDescribeError(error, text, sizeof text);
    EXPECT_STREQ(text, "memory: Can't parse elevs(1,:) line of 'memory'");
    char small[8];
    tuvo::HrtfDescribeError(error, small, sizeof small);  // cut, never overrun
    EXPECT_STREQ(small, "memory:");
}

TEST(HrtfErrors, RateWithoutASetIsReportedToTheCallerOnly) {
    tuvo::HrtfSetParse("memory", "", 0, nullptr, 0);
    const std::string last = tuvo::HrtfLastError();
    HrtfError error{};
    EXPECT_EQ(tuvo::HrtfSetForRate(48000, &error), nullptr);
    EXPECT_STREQ(error.problem, "No HRTF set for 48000 Hz\n");
    EXPECT_EQ(error.line, 0);
    EXPECT_EQ(tuvo::HrtfLastError(), last);
}

}  // namespace
