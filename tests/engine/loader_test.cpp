// The preset library loader on small fixture files: what is read into the library, presets,
// nodes and control slots, where lists end, and the failures.
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

struct Param {
    float value;
    FxStatus status;
};

Param GetParamOf(EffectNode* node, uint32_t index) {
    Param p{0.0f, 0};
    uint32_t kind = 0;
    p.status = node->iface->GetParam(node, index, &p.value, &kind);
    return p;
}

uint32_t ChainLength(const Preset* p) {
    uint32_t n = 0;
    for (EffectNode* node = p->chain; node; node = node->next) ++n;
    return n;
}

class LoaderTest : public LibraryTest {
  protected:
    FxStatus Load(const char* fixture) {
        return LoadPresetLibrary(&library_, EngineFixture(fixture).c_str());
    }
};

}  // namespace

TEST(FormatIndexedKey, FourDigitsWithLeadingZeros) {
    struct Case {
        uint32_t number;
        const char* text;
    } cases[] = {{0, "Effect0000"},   {7, "Effect0007"},    {42, "Effect0042"},
                 {999, "Effect0999"}, {1000, "Effect1000"}, {9999, "Effect9999"}};
    for (const Case& c : cases) {
        char key[16] = {};
        FormatIndexedKey(key, "Effect", c.number);
        EXPECT_STREQ(key, c.text);
    }
    char key[16] = "untouched";
    FormatIndexedKey(key, "Effect", 10000);
    EXPECT_STREQ(key, "untouched");
}

TEST_F(LoaderTest, LibraryHeaderAndSharedFormats) {
    ASSERT_EQ(Load("controls.psl"), FX_OK);
    EXPECT_STREQ(library_->description, "Test Library");
    EXPECT_STREQ(library_->author, "Tester");
    // Copied out of the packed records before comparing.
    const SampleFormat in = library_->input_format;
    const SampleFormat out = library_->output_format;
    EXPECT_EQ(uint32_t{in.format_tag}, 1u);
    EXPECT_EQ(uint32_t{in.rate}, 44100u);
    EXPECT_EQ(uint32_t{in.bits}, 16u);
    EXPECT_EQ(uint32_t{in.channels}, 1u);
    EXPECT_EQ(uint32_t{in.block_align}, 2u);
    EXPECT_EQ(uint32_t{in.bytes_per_second}, 88200u);
    EXPECT_EQ(uint32_t{out.block_align}, 4u);
    EXPECT_EQ(uint32_t{out.bytes_per_second}, 176400u);
    for (Preset* p = library_->presets; p; p = p->next) {
        EXPECT_EQ(p->input_format, &library_->input_format);
        EXPECT_EQ(p->output_format, &library_->output_format);
        EXPECT_EQ(p->block_ms, 200u);
    }
}

TEST_F(LoaderTest, PresetListEndsAtTheFirstMissingNumberAndRunsBackwards) {
    ASSERT_EQ(Load("controls.psl"), FX_OK);
    // PRESET0004 is behind the gap at 0003 and is not loaded; the list starts with the last.
    std::vector<std::string> names;
    for (Preset* p = library_->presets; p; p = p->next) names.emplace_back(p->description);
    EXPECT_EQ(names, (std::vector<std::string>{"Spread", "The Flags preset", "Twice"}));
    Preset* p = nullptr;
    EXPECT_EQ(FindPreset(library_, "Unreachable", &p), FX_ERR_NO_SUCH_PRESET);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FindPreset(library_, "twice", &p), FX_OK);  // letters in any case
    EXPECT_STREQ(p->description, "Twice");
    PresetLibrary empty{};
    EXPECT_EQ(FindPreset(&empty, "Twice", &p), FX_ERR_NO_PRESETS);
    EXPECT_EQ(FindPreset(nullptr, "Twice", &p), FX_ERR_NO_PRESETS);
}

TEST_F(LoaderTest, FlagsEffectsAndParameters) {
    ASSERT_EQ(Load("controls.psl"), FX_OK);
    Preset* twice = Find("Twice");
    EXPECT_EQ(twice->flags, 16u);  // "0x10"
    ASSERT_EQ(ChainLength(twice), 2u);
    EXPECT_FLOAT_EQ(GetParamOf(twice->chain, 0).value, 2.0f);
    EXPECT_FLOAT_EQ(GetParamOf(twice->chain->next, 0).value, 3.0f);
    EXPECT_EQ(twice->chain->iface->id, kGainId);
    EXPECT_EQ(twice->block_frames, 8820u);

    // The Description holds the word Flags: the key search stops there, finds no "=" and
    // the flags stay 0 although a Flags line follows.
    Preset* flagged = Find("The Flags preset");
    EXPECT_EQ(flagged->flags, 0u);
    // Effect0002 without Effect0001: only the first effect is built.
    ASSERT_EQ(ChainLength(flagged), 1u);
    EffectNode* node = flagged->chain;
    EXPECT_EQ(node->line_value2, 7);
    EXPECT_EQ(node->mode, MODE_STEREO);
    EXPECT_EQ(node->line_value4, -1);
    // The empty sixth field ends the values: 9.00 behind it is not applied.
    EXPECT_FLOAT_EQ(GetParamOf(node, 0).value, 20.0f);
    EXPECT_FLOAT_EQ(GetParamOf(node, 2).value, 0.0f);
}

TEST_F(LoaderTest, ControlSlots) {
    ASSERT_EQ(Load("controls.psl"), FX_OK);
    Preset* twice = Find("Twice");
    const ControlSlot* c = twice->controls;
    EXPECT_EQ(c[0].flags, CTRL_DEFINED);
    EXPECT_EQ(c[0].iface_id, kGainId);
    EXPECT_EQ(c[0].occurrence, 1u);
    EXPECT_STREQ(c[0].name, "Second Gain");
    EXPECT_EQ(c[0].node, twice->chain->next);  // occurrence 1: the second Gain node
    EXPECT_EQ(c[1].flags, CTRL_DEFINED | CTRL_NORMALIZED);
    EXPECT_EQ(c[1].node, twice->chain);
    EXPECT_EQ(c[2].flags, 0u);  // a gap: Ctrl0002 is absent
    // A 40-character name keeps its first 31 characters; the fields behind it are read right.
    EXPECT_STREQ(c[3].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
    EXPECT_FLOAT_EQ(c[3].minimum, -100.0f);
    EXPECT_FLOAT_EQ(c[3].maximum, 100.0f);
    EXPECT_FLOAT_EQ(c[3].initial, 0.0f);
    EXPECT_EQ(c[3].param_index, 1u);
    // A control whose effect is not in the chain stays unbound.
    EXPECT_EQ(c[4].flags, CTRL_DEFINED);
    EXPECT_EQ(c[4].node, nullptr);
    for (int s = 5; s < PRESET_CONTROL_SLOTS; ++s) EXPECT_EQ(c[s].flags, 0u);
}

TEST_F(LoaderTest, LowerCaseSectionIsNotAPreset) {
    EXPECT_EQ(Load("lowercase.psl"), FX_ERR_NO_PRESETS);
    ASSERT_NE(library_, nullptr);  // handed out all the same
    EXPECT_EQ(library_->presets, nullptr);
}

TEST_F(LoaderTest, UnknownInterfaceIdStopsTheLoadAndKeepsWhatWasBuilt) {
    EXPECT_EQ(Load("unknown_id.psl"), FX_ERR_NO_INTERFACE);
    ASSERT_NE(library_, nullptr);
    Preset* bad = Find("Bad");
    Preset* good = Find("Good");
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(ChainLength(bad), 1u);
    EXPECT_EQ(ChainLength(good), 1u);
    // Without [INPUTFMT] the rate is 0: the presets have no buffers yet.
    EXPECT_EQ(good->block_frames, 0u);
    EXPECT_EQ(good->buffers[0], nullptr);
}

TEST_F(LoaderTest, FailingOpenStopsTheLoadWithTheEffectsStatus) {
    FxTestLog* log = Log();
    ASSERT_NE(log, nullptr);
    const uint32_t opens = log->opens;
    EXPECT_EQ(Load("failing_open.psl"), FX_ERR_NOT_READY);
    ASSERT_NE(library_, nullptr);
    Preset* p = Find("Fails");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ChainLength(p), 1u);  // the failing node is not appended
    EXPECT_EQ(log->opens, opens + 1);
}

TEST_F(LoaderTest, MissingFileHandsOutNothing) {
    library_ = reinterpret_cast<PresetLibrary*>(&setup_);  // must be cleared
    EXPECT_EQ(LoadPresetLibrary(&library_, "/nonexistent/qorb.psl"), FX_ERR_NOT_FOUND);
    EXPECT_EQ(library_, nullptr);
    EXPECT_EQ(FreePresetLibrary(nullptr), FX_ERR_NO_PRESETS);
}

TEST_F(LoaderTest, EveryNodeIsClosedWhenTheLibraryIsFreed) {
    FxTestLog* log = Log();
    ASSERT_NE(log, nullptr);
    const uint32_t opens = log->opens;
    const uint32_t closes = log->closes;
    ASSERT_EQ(Load("controls.psl"), FX_OK);
    EXPECT_EQ(log->opens - opens, 4u);
    EXPECT_EQ(FreePresetLibrary(library_), FX_OK);
    library_ = nullptr;
    EXPECT_EQ(log->closes - closes, 4u);
}

// The preset library the plug-in ships: its text form.
TEST(ShippedPresetLibrary, TextForm) {
    std::ifstream in(QORB_PSL, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Every LF belongs to a CR LF and every CR to one.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
        }
    }
    // Within a section every "=" stands in the same column, followed by two spaces; every
    // number with a fraction has two decimals.
    std::istringstream lines(text);
    std::string line;
    size_t column = std::string::npos;
    int sections = 0;
    while (std::getline(lines, line)) {
        line.pop_back();  // the CR
        if (line.empty()) {
            column = std::string::npos;
            continue;
        }
        if (line[0] == '[') {
            ++sections;
            continue;
        }
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        if (column == std::string::npos) column = eq;
        EXPECT_EQ(eq, column) << line;
        EXPECT_EQ(line.compare(eq, 3, "=  "), 0) << line;
        EXPECT_NE(line[eq + 3], ' ') << line;
        // Digits behind every decimal point: exactly two.
        for (size_t i = 1; i + 1 < line.size(); ++i) {
            if (line[i] != '.' || !std::isdigit(static_cast<unsigned char>(line[i - 1]))) continue;
            size_t digits = 0;
            while (i + 1 + digits < line.size() &&
                   std::isdigit(static_cast<unsigned char>(line[i + 1 + digits]))) {
                ++digits;
            }
            EXPECT_EQ(digits, 2u) << line;
        }
    }
    EXPECT_EQ(sections, 8);
}

// The shipped file read with the profile functions gives exactly the documented table.
TEST(ShippedPresetLibrary, PresetTable) {
    ProfileFile h;
    ASSERT_EQ(ProfileOpen(&h, QORB_PSL), 1);
    char text[64];
    ASSERT_EQ(ProfileFindSection(&h, "LIBRARY"), 1);
    ASSERT_EQ(ProfileGetString(&h, "Description", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "Zentrova Preset Library");
    ASSERT_EQ(ProfileGetString(&h, "Author", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "Unnamed");
    for (const char* section : {"INPUTFMT", "OUTPUTFMT"}) {
        ASSERT_EQ(ProfileFindSection(&h, section), 1);
        int32_t rate = 0, bits = 0, channels = 0;
        ASSERT_EQ(ProfileGetInt(&h, "Rate", &rate), 1);
        ASSERT_EQ(ProfileGetInt(&h, "BitsPerSample", &bits), 1);
        ASSERT_EQ(ProfileGetInt(&h, "Channels", &channels), 1);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(channels, std::strcmp(section, "INPUTFMT") == 0 ? 1 : 2);
    }
    struct Row {
        const char* description;
        const char* effect;
        std::vector<const char*> controls;
    } rows[] = {
        {"XCancel",
         "32100, 0, 8, -1, 20.00, 1.00, 0.00",
         {"1, 32100, 0, 0, Speaker Angle, 5.00, 45.00, 20.00",
          "1, 32100, 0, 1, Equalization, 0.00, 2.00, 1.00",
          "1, 32100, 0, 2, Quality, 0.00, 1.00, 0.00"}},
        {"Position",
         "32101, 0, 2, -1, 0.00, 0.00, 64.00",
         {"1, 32101, 0, 0, Azimuth, -180.00, 180.00, 0.00",
          "1, 32101, 0, 1, Elevation, -40.00, 90.00, 0.00",
          "1, 32101, 0, 2, FIR Length, 8.00, 64.00, 64.00"}},
        {"Low Shelf",
         "32023, 0, 8, -1, 836.83, 0.00, 0.00",
         {"1, 32023, 0, 0, Freq, 20.00, 20000.00, 1000.00",
          "1, 32023, 0, 1, Height, -20.00, 20.00, -6.00",
          "1, 32023, 0, 2, Gain, -20.00, 20.00, 0.00"}},
        {"LP2 Filter",
         "32025, 0, 8, -1, 1000.00, 0.00, 0.00, 0.00",
         {"1, 32025, 0, 0, Freq, 20.00, 20000.00, 1000.00",
          "1, 32025, 0, 1, Gain, -20.00, 20.00, 0.00"}},
        {"HP2 Filter",
         "32026, 0, 8, -1, 1000.00, 0.00, 0.00, 0.00",
         {"1, 32026, 0, 0, Freq, 20.00, 20000.00, 1000.00",
          "1, 32026, 0, 1, Gain, -20.00, 20.00, 0.00"}},
    };
    for (uint32_t k = 0; k < 5; ++k) {
        char section[16];
        FormatIndexedKey(section, "PRESET", k);
        ASSERT_EQ(ProfileFindSection(&h, section), 1) << section;
        ASSERT_EQ(ProfileGetString(&h, "Description", text, sizeof(text)), 1);
        EXPECT_STREQ(text, rows[k].description);
        int32_t flags = -1;
        ASSERT_EQ(ProfileGetInt(&h, "Flags", &flags), 1);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(ProfileFindKey(&h, "Effect0001"), 0);  // one effect per preset
        // Read the value text behind "=  " of the effect and control lines.
        auto value_of = [&](const char* key) {
            EXPECT_EQ(ProfileFindKey(&h, key), 1) << key;
            std::string v(h.text + h.value, h.length - h.value);
            v = v.substr(0, v.find('\r'));
            return v.substr(v.find_first_not_of(' '));
        };
        EXPECT_EQ(value_of("Effect0000"), rows[k].effect);
        for (uint32_t s = 0; s < PRESET_CONTROL_SLOTS; ++s) {
            char key[16];
            FormatIndexedKey(key, "Ctrl", s);
            if (s < rows[k].controls.size()) {
                EXPECT_EQ(value_of(key), rows[k].controls[s]);
            } else {
                EXPECT_EQ(ProfileFindKey(&h, key), 0) << key;
            }
        }
    }
    EXPECT_EQ(ProfileFindSection(&h, "PRESET0005"), 0);
    ProfileClose(&h);
}
