// Tests of the HRTF sets: parsing and its refusals, loading from the caller's bytes, the
// per-rate cache, grid navigation with mirrored positions, and the shipped sets' left/right
// conventions.
#include "effects/hrtf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "effects/hrtf_cache.h"
#include "effects/hrtf_carry.h"
#include "effects/hrtf_grid.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace {

using tuvo::HrtfCursor;
using tuvo::HrtfSet;

// A coefficient block in the stored form (big-endian floats) in float-aligned memory.
std::vector<uint32_t> BigEndianBlock(const std::vector<float>& values) {
    std::vector<uint32_t> words(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        unsigned char bytes[4] = {
            static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
            static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        std::memcpy(&words[i], bytes, 4);
    }
    return words;
}

// A small symmetric set at 11025 Hz: rings -20, 0, 40 with 4, 8 and 1 azimuths (3 + 5 + 1 = 9
// stored positions), 2 taps per ear. Tap t of ear `ear` (0 left, 1 right) of position p holds
// 100 p + 10 ear + t + 1, and position p's ITD is p / 2 samples.
float SmallValue(int p, int ear, int t) {
    return 100.0f * p + 10.0f * ear + t + 1.0f;
}

std::string SmallInfo() {
    std::string info = "11025 3 9 3 2 0\n-20 0 40\n4 8 1\n";
    for (int p = 0; p < 9; ++p) info += std::to_string(p * 0.5) + "\n";
    return info;
}

std::vector<float> SmallValues() {
    std::vector<float> v;
    for (int p = 0; p < 9; ++p)
        for (int ear = 0; ear < 2; ++ear)
            for (int t = 0; t < 2; ++t) v.push_back(SmallValue(p, ear, t));
    return v;
}

// Parses an info text with a block; keeps the block alive as long as the set.
struct Parsed {
    std::vector<uint32_t> block;
    HrtfSet* set = nullptr;
    Parsed(const std::string& info, std::vector<uint32_t> words) : block(std::move(words)) {
        set =
            tuvo::HrtfSetParse("memory", info.data(), info.size(), block.data(), block.size() * 4);
    }
    ~Parsed() { tuvo::HrtfSetFree(set); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

TEST(HrtfParse, SmallSetReadsGridDelaysAndHostOrderValues) {
    Parsed parsed(SmallInfo(), BigEndianBlock(SmallValues()));
    const HrtfSet* s = parsed.set;
    ASSERT_NE(s, nullptr) << tuvo::HrtfLastError();
    EXPECT_STREQ(s->name, "memory");
    EXPECT_EQ(s->rate, 11025);
    EXPECT_EQ(s->rings, 3);
    EXPECT_EQ(s->positions, 9);
    EXPECT_EQ(s->format_flags, 3);
    EXPECT_EQ(s->stored_taps, 2);
    EXPECT_EQ(s->extra_length, 0);
    EXPECT_EQ(s->values_per_position, 4);
    EXPECT_EQ(s->ownership, 0u);
    const int elevations[] = {-20, 0, 40}, counts[] = {4, 8, 1}, stored[] = {3, 5, 1};
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(s->ring_elevations[e], elevations[e]);
        EXPECT_EQ(s->azimuth_counts[e], counts[e]);
        EXPECT_EQ(s->stored_azimuth_counts[e], stored[e]);
    }
    ASSERT_NE(s->itd, nullptr);
    for (int p = 0; p < 9; ++p) EXPECT_FLOAT_EQ(s->itd[p], p * 0.5f);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(s->coefficients[i], SmallValues()[i]) << i;
}

TEST(HrtfParse, CommentsCrLfAndCutLongLinesReadLikePlainText) {
    // Comment lines first, CR LF line ends, a CR inside a line, and a comment of exactly 255
    // characters whose continuation is the info line itself.
    std::string info = "% a set\r\n%% another comment\r\n" + std::string(255, '%') +
                       "11025 3 9 3 2 0\r\n-20 0\r 40\r\n% between\r\n4 8 1\r\n";
    for (int p = 0; p < 9; ++p) info += std::to_string(p * 0.5) + "\r\n";
    Parsed parsed(info, BigEndianBlock(SmallValues()));
    ASSERT_NE(parsed.set, nullptr) << tuvo::HrtfLastError();
    EXPECT_EQ(parsed.set->rings, 3);
    EXPECT_EQ(parsed.set->ring_elevations[2], 40);
    EXPECT_FLOAT_EQ(parsed.set->itd[8], 4.0f);
}

TEST(HrtfParse, SetWithoutItdLinesHasZeroDelayEverywhere) {
    Parsed parsed("11025 3 9 1 2 0\n-20 0 40\n4 8 1\n", BigEndianBlock(SmallValues()));
    ASSERT_NE(parsed.set, nullptr) << tuvo::HrtfLastError();
    EXPECT_EQ(parsed.set->itd, nullptr);
    for (float az : {0.0f, 90.0f, -90.0f, 180.0f})
        EXPECT_EQ(tuvo::HrtfCursorItd(tuvo::HrtfCursorFind(parsed.set, 0.0f, az)), 0.0f);
}

// Every refusal names the set, and a refused set is never built.
TEST(HrtfParse, MalformedSetsAreRefusedWithTheirMessage) {
    const std::string grid = "-20 0 40\n4 8 1\n";
    std::string itds;
    for (int p = 0; p < 9; ++p) itds += "0.5\n";
    struct Case {
        const char* what;
        std::string info;
        size_t words;  // block size in 32-bit words
        const char* message;
    };
    const Case cases[] = {
        {"empty text", "", 36, "Can't read info line of 'memory'\n"},
        {"comments only", "% nothing\n%\n", 36, "Can't read info line of 'memory'\n"},
        {"no elevation line", "11025 3 9 3 2 0\n", 36, "Can't read elevs(1,:) line of 'memory'\n"},
        {"too few elevations", "11025 3 9 3 2 0\n-20 0\n4 8 1\n", 36,
         "Can't parse elevs(1,:) line of 'memory'\n"},
        {"no azimuth line", "11025 3 9 3 2 0\n-20 0 40\n", 36,
         "Can't read elevs(2,:) line of 'memory'\n"},
        {"too few azimuth counts", "11025 3 9 3 2 0\n-20 0 40\n4 8\n", 36,
         "Can't parse elevs(2,:) line of 'memory'\n"},
        {"ITD lines missing", "11025 3 9 3 2 0\n" + grid + "0.5\n0.5\n", 36,
         "Error reading ITD data in 'memory'\n"},
        {"ITD not a number", "11025 3 9 3 2 0\n" + grid + "x\n" + itds, 36,
         "Error parsing ITD data in 'memory'\n"},
        {"block one word short", "11025 3 9 3 2 0\n" + grid + itds, 35,
         "File 'memory' is wrong size (140 bytes, expected 144)\n"},
        {"block one word long", "11025 3 9 3 2 0\n" + grid + itds, 37,
         "File 'memory' is wrong size (148 bytes, expected 144)\n"},
        {"no rings", "11025 0 9 3 2 0\n" + grid + itds, 36, "Bad info line of 'memory'\n"},
        {"missing values", "11025 3\n" + grid + itds, 36, "Bad info line of 'memory'\n"},
        {"negative taps", "11025 3 9 3 -2 0\n" + grid + itds, 36, "Bad info line of 'memory'\n"},
        {"elevations descending", "11025 3 9 3 2 0\n-20 40 0\n4 8 1\n" + itds, 36,
         "Elevations not ascending in 'memory'\n"},
        {"elevations repeated", "11025 3 9 3 2 0\n-20 0 0\n4 8 1\n" + itds, 36,
         "Elevations not ascending in 'memory'\n"},
        {"ring without azimuths", "11025 3 9 3 2 0\n-20 0 40\n4 8 0\n" + itds, 36,
         "Bad azimuth count in 'memory'\n"},
        {"more positions than the grid", "11025 3 10 3 2 0\n" + grid + itds + "0\n", 40,
         "Grid of 'memory' has 9 positions, info line says 10\n"},
        {"fewer positions than the grid", "11025 3 8 3 2 0\n" + grid + itds, 32,
         "Grid of 'memory' has 9 positions, info line says 8\n"},
        {"ITD beyond the delay line (8 samples at 11025 Hz)",
         "11025 3 9 3 2 0\n" + grid + "8.01\n" + itds, 36, "ITD out of range in 'memory'\n"},
        {"ITD not finite", "11025 3 9 3 2 0\n" + grid + "1e999\n" + itds, 36,
         "ITD out of range in 'memory'\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> block(c.words, 0);
        Parsed parsed(c.info, block);
        EXPECT_EQ(parsed.set, nullptr) << c.what;
        EXPECT_STREQ(tuvo::HrtfLastError(), c.message) << c.what;
    }
}

TEST(HrtfParse, ItdAtTheDelayCapacityIsAccepted) {
    std::string info = "11025 3 9 3 2 0\n-20 0 40\n4 8 1\n-8\n8\n";
    for (int p = 2; p < 9; ++p) info += "1e0\n";
    Parsed parsed(info, BigEndianBlock(SmallValues()));
    ASSERT_NE(parsed.set, nullptr) << tuvo::HrtfLastError();
    EXPECT_EQ(parsed.set->itd[0], -8.0f);
    EXPECT_EQ(parsed.set->itd[1], 8.0f);
    EXPECT_EQ(parsed.set->itd[2], 1.0f);
}

// ---- grid navigation on the small set ------------------------------------------------------

class SmallSetCursor : public ::testing::Test {
  protected:
    Parsed parsed{SmallInfo(), BigEndianBlock(SmallValues())};
    const HrtfSet* set() const { return parsed.set; }
};

TEST_F(SmallSetCursor, FindTakesTheNearestRingAndAzimuth) {
    ASSERT_NE(set(), nullptr);
    struct Case {
        float elevation, azimuth;
        int ring, index, position;
        bool mirrored;
        float cursor_azimuth;
    };
    // Ring 1 (0 degrees) has 8 azimuths 45 degrees apart; positions 3 .. 7 are its 0 .. 180.
    const Case cases[] = {
        {0, 0, 1, 0, 3, false, 0},
        {0, 90, 1, 2, 5, false, 90},
        {0, 180, 1, 4, 7, false, -180},
        {0, -180, 1, 4, 7, false, -180},
        {0, 270, 1, 2, 5, true, -90},
        {0, -90, 1, 2, 5, true, -90},
        {0, 22.5f, 1, 1, 4, false, 45},  // halfway rounds away from zero
        {0, 22.4f, 1, 0, 3, false, 0},
        {0, 359, 1, 0, 3, false, 0},
        {0, 340, 1, 0, 3, false, 0},
        {0, 315, 1, 1, 4, true, -45},
        {0, 720 + 45, 1, 1, 4, false, 45},
        {0, -720 - 45, 1, 1, 4, true, -45},
        {-20, 90, 0, 1, 1, false, 90},
        {-90, 180, 0, 2, 2, false, -180},  // below: lowest
        {-11, 0, 0, 0, 0, false, 0},
        {-10, 0, 1, 0, 3, false, 0},  // a tie takes the upper
        {-1, 0, 1, 0, 3, false, 0},
        // Above the second highest ring the scan ends at the top ring, even when closer below.
        {19, 0, 2, 0, 8, false, 0},
        {21, 0, 2, 0, 8, false, 0},
        {90, 123, 2, 0, 8, false, 0},  // above: the top ring, a pole
    };
    for (const Case& c : cases) {
        HrtfCursor cur = tuvo::HrtfCursorFind(set(), c.elevation, c.azimuth);
        SCOPED_TRACE(testing::Message() << "elevation " << c.elevation << " azimuth " << c.azimuth);
        EXPECT_EQ(cur.ring, c.ring);
        EXPECT_EQ(cur.index, c.index);
        EXPECT_EQ(cur.position, c.position);
        EXPECT_EQ(cur.mirrored != 0, c.mirrored);
        EXPECT_EQ(tuvo::HrtfCursorAzimuth(cur), c.cursor_azimuth);
    }
}

TEST_F(SmallSetCursor, OnRingMatchesFindOnThatRing) {
    ASSERT_NE(set(), nullptr);
    for (float az : {-90.0f, 0.0f, 44.0f, 200.0f, 359.9f}) {
        HrtfCursor a = tuvo::HrtfCursorOnRing(set(), 1, az);
        HrtfCursor b = tuvo::HrtfCursorFind(set(), 0.0f, az);
        EXPECT_EQ(a.position, b.position) << az;
        EXPECT_EQ(a.mirrored, b.mirrored) << az;
    }
}

TEST_F(SmallSetCursor, OnRingHoldsARingOutsideTheGridToItsEdge) {
    ASSERT_NE(set(), nullptr);
    const int32_t top = set()->rings - 1;
    const struct {
        int32_t ring, expected;
    } cases[] = {{-1, 0}, {-1000, 0}, {top + 1, top}, {INT32_MAX, top}};
    for (const auto& c : cases) {
        const HrtfCursor cur = tuvo::HrtfCursorOnRing(set(), c.ring, 30.0f);
        EXPECT_EQ(cur.ring, c.expected) << c.ring;
        EXPECT_EQ(cur.position, tuvo::HrtfCursorOnRing(set(), c.expected, 30.0f).position);
    }
}

TEST_F(SmallSetCursor, StepWalksTheFullCircleThroughMirroredPoints) {
    ASSERT_NE(set(), nullptr);
    HrtfCursor cur = tuvo::HrtfCursorFind(set(), 0.0f, 0.0f);
    const float up[] = {45, 90, 135, -180, -135, -90, -45, 0};
    for (float expected : up) {
        tuvo::HrtfCursorStep(&cur, +1);
        EXPECT_EQ(tuvo::HrtfCursorAzimuth(cur), expected);
    }
    const float down[] = {-45, -90, -135, -180, 135, 90, 45, 0};
    for (float expected : down) {
        tuvo::HrtfCursorStep(&cur, -1);
        EXPECT_EQ(tuvo::HrtfCursorAzimuth(cur), expected);
    }
    HrtfCursor pole = tuvo::HrtfCursorFind(set(), 40.0f, 0.0f);
    tuvo::HrtfCursorStep(&pole, +1);
    EXPECT_EQ(pole.position, 8);
    EXPECT_EQ(pole.mirrored, 0u);
}

TEST_F(SmallSetCursor, MirroredPointExchangesEarsAndNegatesTheDelay) {
    ASSERT_NE(set(), nullptr);
    const float* l;
    const float* r;
    HrtfCursor right_side = tuvo::HrtfCursorFind(set(), 0.0f, 90.0f);
    tuvo::HrtfCursorPair(right_side, &l, &r);
    EXPECT_EQ(l[0], SmallValue(5, 0, 0));
    EXPECT_EQ(r[1], SmallValue(5, 1, 1));
    EXPECT_EQ(tuvo::HrtfCursorItd(right_side), 2.5f);

    HrtfCursor left_side = tuvo::HrtfCursorFind(set(), 0.0f, -90.0f);
    tuvo::HrtfCursorPair(left_side, &l, &r);
    EXPECT_EQ(l[0], SmallValue(5, 1, 0));
    EXPECT_EQ(l[1], SmallValue(5, 1, 1));
    EXPECT_EQ(r[0], SmallValue(5, 0, 0));
    EXPECT_EQ(tuvo::HrtfCursorItd(left_side), -2.5f);
}

// ---- loading from the caller's bytes -----------------------------------------------------------

// The loader reads the caller's bytes and never writes them: the set converts and owns a copy.
TEST(HrtfLoad, SetOwnsItsCopyAndTheCallersBytesStayAsTheyWere) {
    const std::string info = SmallInfo();
    const std::vector<uint32_t> words = BigEndianBlock(SmallValues());
    // The record the caller's bytes are compared with after the load.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::vector<uint32_t> before = words;
    const std::span<const char> block(reinterpret_cast<const char*>(words.data()),
                                      words.size() * 4);
    tuvo::HrtfError error{};
    HrtfSet* s = tuvo::HrtfSetLoad("small", info, block, 11025, &error);
    ASSERT_NE(s, nullptr) << error.problem;
    EXPECT_STREQ(s->name, "small");
    EXPECT_EQ(s->ownership, tuvo::HRTF_OWNS_COEFFICIENTS);
    EXPECT_NE(static_cast<const void*>(s->coefficients), static_cast<const void*>(words.data()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->coefficients) % alignof(float), 0u);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(s->coefficients[i], SmallValues()[i]) << i;
    EXPECT_EQ(words, before);
    tuvo::HrtfSetFree(s);  // frees the block with the set (checked by the sanitizer builds)
}

// A refusal is null with its reason in the caller's error: a set made for another rate, and a
// block that is cut short.
TEST(HrtfLoad, RefusesAnotherRateAndATruncatedBlock) {
    const std::string info = SmallInfo();
    const std::vector<uint32_t> words = BigEndianBlock(SmallValues());
    const std::span<const char> whole(reinterpret_cast<const char*>(words.data()),
                                      words.size() * 4);
    struct Case {
        const char* what;
        int32_t rate;
        size_t block_bytes;
        const char* problem;
    } cases[] = {
        {"rate", 44100, whole.size(), "Set 'small' is for 11025 Hz, not 44100 Hz\n"},
        {"truncated", 11025, whole.size() - 4,
         "File 'small' is wrong size (140 bytes, expected 144)\n"},
        {"empty block", 11025, 0, "File 'small' is wrong size (0 bytes, expected 144)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tuvo::HrtfError error{};
        EXPECT_EQ(tuvo::HrtfSetLoad("small", info, whole.first(c.block_bytes), c.rate, &error),
                  nullptr);
        EXPECT_STREQ(error.set, "small");
        EXPECT_STREQ(error.problem, c.problem);
    }
    EXPECT_EQ(tuvo::HrtfSetLoad("small", info, whole.first(4), 11025, nullptr), nullptr);
}

// ---- the shipped sets ----------------------------------------------------------------------

class ShippedSets : public ::testing::Test {
  protected:
    void SetUp() override { tuvo::HrtfReleaseCache(); }
    void TearDown() override { tuvo::HrtfReleaseCache(); }
};

TEST_F(ShippedSets, EachRateLoadsItsMeasuredGrid) {
    const int elevations[] = {-40, -30, -20, -10, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    const int counts[] = {56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
    for (int rate : {44100, 22050, 11025}) {
        SCOPED_TRACE(rate);
        const HrtfSet* s = tuvo::HrtfSetForRate(rate);
        ASSERT_NE(s, nullptr) << tuvo::HrtfLastError();
        EXPECT_STREQ(s->name, "memory");
        EXPECT_EQ(s->rate, rate);
        EXPECT_EQ(s->rings, 14);
        EXPECT_EQ(s->format_flags, tuvo::HRTF_SYMMETRIC | tuvo::HRTF_HAS_ITD);
        EXPECT_EQ(s->stored_taps, 64);
        EXPECT_EQ(s->extra_length, 0);
        EXPECT_EQ(s->positions, 368);
        for (int e = 0; e < 14; ++e) {
            EXPECT_EQ(s->ring_elevations[e], elevations[e]);
            EXPECT_EQ(s->azimuth_counts[e], counts[e]);
        }
    }
    for (int rate : {0, 8000, 32000, 44099, 48000, 96000})
        EXPECT_EQ(tuvo::HrtfSetForRate(rate), nullptr);
}

TEST_F(ShippedSets, TwoRequestsAtOneRateLoadTheResourcesOnce) {
    const uint32_t before = tuvo::HrtfResourceLoadCount();
    HrtfSet* first = tuvo::HrtfSetForRate(44100);
    HrtfSet* second = tuvo::HrtfSetForRate(44100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(tuvo::HrtfResourceLoadCount(), before + 1);
    tuvo::HrtfReleaseCache();
    ASSERT_NE(tuvo::HrtfSetForRate(44100), nullptr);
    EXPECT_EQ(tuvo::HrtfResourceLoadCount(), before + 2);
}

// A set kept as files: the cache reads the folder's set in place of the built-in one, and a
// rate whose files are missing or damaged falls back to the built-in set with the problem
// (naming the file) kept as the last error.
TEST_F(ShippedSets, AFoldersSetStandsInForTheBuiltInOne) {
    const void* info;
    const void* block;
    uint32_t info_size, block_size;
    ASSERT_TRUE(platform::FindModuleResource(nullptr, "#300", "#101", &info, &info_size));
    ASSERT_TRUE(platform::FindModuleResource(nullptr, "#300", "#102", &block, &block_size));
    testsupport::TempFolder folder;
    // The 44100 Hz set with its first tap doubled; no files for 22050 Hz.
    std::string bytes(static_cast<const char*>(block), block_size);
    float first;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | static_cast<uint8_t>(bytes[i]);
    std::memcpy(&first, &bits, 4);
    first *= 2;
    std::memcpy(&bits, &first, 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(bits >> (24 - 8 * i));
    std::FILE* f = platform::OpenFile((folder.path() + "/hrtf44100.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(info, 1, info_size, f);
    std::fclose(f);
    f = platform::OpenFile((folder.path() + "/hrtf44100.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    const float built_in = tuvo::HrtfSetForRate(44100)->coefficients[0];
    const float built_in_low = tuvo::HrtfSetForRate(22050)->coefficients[0];
    tuvo::HrtfUseFolder(folder.path().c_str());
    EXPECT_STREQ(tuvo::HrtfFolder(), folder.path().c_str());
    ASSERT_NE(tuvo::HrtfSetForRate(44100), nullptr);
    EXPECT_EQ(tuvo::HrtfSetForRate(44100)->coefficients[0], 2 * built_in);
    ASSERT_NE(tuvo::HrtfSetForRate(22050), nullptr);
    EXPECT_EQ(tuvo::HrtfSetForRate(22050)->coefficients[0], built_in_low);
    EXPECT_NE(std::string(tuvo::HrtfLastError()).find("cannot be opened"), std::string::npos)
        << tuvo::HrtfLastError();

    tuvo::HrtfError error{};
    EXPECT_EQ(tuvo::HrtfSetFromFolder(folder.path().c_str(), 22050, &error), nullptr);
    EXPECT_STREQ(error.set, "hrtf22050.txt");
    EXPECT_EQ(tuvo::HrtfSetFromFolder((folder.path() + "/none").c_str(), 44100, &error), nullptr);
    EXPECT_STREQ(error.set, "hrtf44100.txt");

    tuvo::HrtfUseFolder(nullptr);
    EXPECT_EQ(tuvo::HrtfSetForRate(44100)->coefficients[0], built_in);
}

TEST_F(ShippedSets, BlockOneWordShortGivesTheWrongSizeMessage) {
    const void* info;
    const void* block;
    uint32_t info_size, block_size;
    ASSERT_TRUE(platform::FindModuleResource(nullptr, "#300", "#101", &info, &info_size));
    ASSERT_TRUE(platform::FindModuleResource(nullptr, "#300", "#102", &block, &block_size));
    ASSERT_EQ(block_size, 368u * 64 * 8);
    std::vector<uint32_t> copy(block_size / 4 - 1);
    std::memcpy(copy.data(), block, copy.size() * 4);
    HrtfSet* s = tuvo::HrtfSetParse("memory", static_cast<const char*>(info), info_size,
                                    copy.data(), copy.size() * 4);
    EXPECT_EQ(s, nullptr);
    EXPECT_STREQ(tuvo::HrtfLastError(),
                 "File 'memory' is wrong size (188412 bytes, expected 188416)\n");
}

double Energy(const float* h, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += double(h[i]) * h[i];
    return e;
}

// A source on the listener's right (positive azimuth) is louder in the right ear and reaches
// it first (a positive ITD delays the left ear); on the left it is the other way round; straight
// ahead and behind, the ears are alike.
TEST_F(ShippedSets, RightSourcesAreLouderAndEarlierInTheRightEar) {
    for (int rate : {44100, 22050, 11025}) {
        const HrtfSet* s = tuvo::HrtfSetForRate(rate);
        ASSERT_NE(s, nullptr);
        const int taps = s->stored_taps;
        for (float az : {30.0f, 60.0f, 90.0f, 120.0f, 150.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, azimuth " << az);
            const float* l;
            const float* r;
            HrtfCursor right = tuvo::HrtfCursorFind(s, 0.0f, az);
            tuvo::HrtfCursorPair(right, &l, &r);
            EXPECT_GT(Energy(r, taps), 2.0 * Energy(l, taps));
            EXPECT_GT(tuvo::HrtfCursorItd(right), 0.0f);
            HrtfCursor left = tuvo::HrtfCursorFind(s, 0.0f, -az);
            tuvo::HrtfCursorPair(left, &l, &r);
            EXPECT_GT(Energy(l, taps), 2.0 * Energy(r, taps));
            EXPECT_LT(tuvo::HrtfCursorItd(left), 0.0f);
        }
        for (float az : {0.0f, 180.0f}) {
            const float* l;
            const float* r;
            HrtfCursor c = tuvo::HrtfCursorFind(s, 0.0f, az);
            tuvo::HrtfCursorPair(c, &l, &r);
            EXPECT_NEAR(Energy(l, taps), Energy(r, taps), 1e-3 * Energy(l, taps));
            EXPECT_NEAR(tuvo::HrtfCursorItd(c), 0.0f, 0.05f);
        }
        // At 90 degrees a head like KEMAR's delays the far ear by about 0.6 to 0.7 ms.
        const float itd90 = tuvo::HrtfCursorItd(tuvo::HrtfCursorFind(s, 0.0f, 90.0f));
        EXPECT_GT(itd90 / rate, 0.0006f);
        EXPECT_LT(itd90 / rate, 0.0007f);
    }
}

// The ear records carry their energy at their start (minimum phase): the first quarter of the
// stored taps holds over half of it, and the first tap is not a silent onset.
TEST_F(ShippedSets, EarRecordsStartAtOnce) {
    const HrtfSet* s = tuvo::HrtfSetForRate(44100);
    ASSERT_NE(s, nullptr);
    const int taps = s->stored_taps;
    for (int p = 0; p < s->positions; ++p) {
        for (int ear = 0; ear < 2; ++ear) {
            const float* h = s->coefficients + p * s->values_per_position + ear * taps;
            EXPECT_GT(Energy(h, taps / 4), 0.5 * Energy(h, taps)) << p << " " << ear;
            EXPECT_GT(std::fabs(h[0]), 1e-3f) << p << " " << ear;
        }
    }
}

// ---- carrying a set to a higher rate ---------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

std::complex<double> ResponseAt(const float* h, int taps, double hz, double rate) {
    std::complex<double> sum = 0.0;
    for (int t = 0; t < taps; ++t)
        sum += double(h[t]) * std::polar(1.0, -2.0 * kPi * hz * t / rate);
    return sum;
}

// Each carried record plays the windowed reference record's response, magnitude and phase, over
// the matched band (here up to 4 kHz of 5 kHz: two taps at 11025 Hz leave little room for the
// band's top; the chain's rate test measures the 44100 Hz sets up to 20 kHz); the grid stays and
// the interaural delays keep their time.
TEST(HrtfCarry, CarriedRecordsKeepTheReferenceResponseAndDelays) {
    Parsed small(SmallInfo(), BigEndianBlock(SmallValues()));
    ASSERT_NE(small.set, nullptr);
    const float window[2] = {1.0f, 0.5f};
    HrtfSet* carried = tuvo::HrtfCarrySet(*small.set, 2, window, 22050, 16);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->rate, 22050);
    EXPECT_EQ(carried->stored_taps, 16);
    EXPECT_EQ(carried->positions, small.set->positions);
    EXPECT_EQ(carried->format_flags, small.set->format_flags);
    for (int p = 0; p < carried->positions; ++p) {
        EXPECT_FLOAT_EQ(carried->itd[p], 2.0f * small.set->itd[p]) << p;
        for (int ear = 0; ear < 2; ++ear) {
            float reference[2];
            for (int t = 0; t < 2; ++t) reference[t] = SmallValue(p, ear, t) * window[t];
            const float* h = carried->coefficients + p * carried->values_per_position + ear * 16;
            for (int step = 0; step <= 16; ++step) {
                const double hz = 250.0 * step;  // 0 to 4 kHz
                const auto want = ResponseAt(reference, 2, hz, 11025.0);
                const auto got = ResponseAt(h, 16, hz, 22050.0);
                EXPECT_LT(std::abs(got - want), 0.02 * std::max(1.0, std::abs(want)))
                    << "position " << p << ", ear " << ear << ", " << hz << " Hz";
            }
        }
    }
    tuvo::HrtfSetFree(carried);
}

TEST(HrtfCarry, RefusesWhatItCannotCarry) {
    Parsed small(SmallInfo(), BigEndianBlock(SmallValues()));
    ASSERT_NE(small.set, nullptr);
    const float window[2] = {1.0f, 1.0f};
    struct Case {
        const char* what;
        int32_t reference_taps, rate, taps;
    };
    for (const Case& c :
         {Case{"to the same rate", 2, 11025, 4}, Case{"to a lower rate", 2, 8000, 4},
          Case{"more reference taps than stored", 3, 22050, 4},
          Case{"longer than a filter holds", 2, 22050, tuvo::kHrirMaxTaps + 1},
          Case{"a single tap", 2, 22050, 1}}) {
        EXPECT_EQ(tuvo::HrtfCarrySet(*small.set, c.reference_taps, window, c.rate, c.taps), nullptr)
            << c.what;
    }
}

}  // namespace
