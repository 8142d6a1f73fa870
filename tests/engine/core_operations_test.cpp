// The engine operations the plug-in core uses instead of touching engine records: the float to
// PCM conversion, a control's name, starting a chain's effects, the library's shared formats.
#include <cstring>
#include <vector>

#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

// Each test starts on the main folder, loads controls.psl and looks up the "Twice" preset. It also
// takes the call log of the library offering the Gain interface, so later checks can read its
// counters.
class CoreOperations : public EngineTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(Start(FxFolder("main")), FX_OK);
        ASSERT_EQ(LoadPresetLibrary(&library_, EngineFixture("controls.psl").c_str()), FX_OK);
        ASSERT_EQ(FindPreset(library_, "Twice", &twice_), FX_OK);
        log_ = Log();
        ASSERT_NE(log_, nullptr);
    }
    // The preset library is freed before EngineTest::TearDown shuts the engine down, so its
    // presets are released while the engine that built them still runs.
    void TearDown() override {
        FreePresetLibrary(library_);
        EngineTest::TearDown();
    }
    PresetLibrary* library_ = nullptr;
    Preset* twice_ = nullptr;
    FxTestLog* log_ = nullptr;
};

// The conversion gives exactly what a preset's output conversion gives, for every depth and
// both clip settings, and touches no preset.
TEST(ConvertFloatsToPcm, SameAsThePresetOutputConversion) {
    // Values beyond the 16-bit range (40000, 1e9) and ones with halves and fractions go through
    // clipping and rounding on every depth.
    const std::vector<float> left = {40000.0f, -40000.0f, 2.5f, 3.5f, -0.5f, 127.9f, -128.0f};
    const std::vector<float> right = {-1.5f, 0.5f, 32767.4f, -32767.6f, 1e9f, 0.0f, -2.5f};
    const uint32_t frames = static_cast<uint32_t>(left.size());
    for (uint16_t bits : {8, 16, 32}) {
        for (uint16_t channels : {1, 2}) {
            for (uint32_t clip : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, " << channels << " ch, clip " << clip);
                SampleFormat format{};
                SetSampleFormat(&format, 44100, bits, channels);
                // The preset is zero-initialised with only its two output channels and output
                // format set, so ConvertOutput has nothing else to draw on.
                Preset preset{};
                preset.out_left = const_cast<float*>(left.data());
                preset.out_right = const_cast<float*>(right.data());
                preset.output_format = &format;
                // Both buffers start as 0xAA bytes. Any byte one conversion leaves unwritten must
                // also be left alone by the other, or the vectors differ.
                std::vector<uint8_t> expected(frames * format.block_align, 0xAA);
                std::vector<uint8_t> got(expected.size(), 0xAA);
                ASSERT_EQ(ConvertOutput(&preset, expected.data(), frames, clip), FX_OK);
                ASSERT_EQ(ConvertFloatsToPcm(left.data(), right.data(), &format, got.data(), frames,
                                             clip),
                          FX_OK);
                EXPECT_EQ(got, expected);
            }
        }
    }
    // Without a format the call fails with FX_ERR_NOT_READY before writing, so out[0] keeps its 7.
    int16_t out[2] = {7, 7};
    const float one = 1.0f;
    EXPECT_EQ(ConvertFloatsToPcm(&one, &one, nullptr, out, 1, 1), FX_ERR_NOT_READY);
    EXPECT_EQ(out[0], 7);
}

TEST_F(CoreOperations, ControlNamesAsTheLibraryGivesThem) {
    const char* name = nullptr;
    EXPECT_EQ(GetControlName(twice_, 0, &name), FX_OK);
    EXPECT_STREQ(name, "Second Gain");
    EXPECT_EQ(GetControlName(twice_, 4, &name), FX_OK);  // defined, though not bound
    EXPECT_STREQ(name, "Unbound");
    EXPECT_EQ(GetControlName(twice_, 3, &name), FX_OK);  // cut to the slot's 31 characters
    EXPECT_EQ(std::strlen(name), 31u);
    name = "kept";
    // Slot 2 holds no control and PRESET_CONTROL_SLOTS is one past the last slot. Both fail and
    // leave the caller's pointer as it was, as the later "kept" check shows.
    EXPECT_EQ(GetControlName(twice_, 2, &name), FX_ERR_NO_CONTROL);
    EXPECT_EQ(GetControlName(twice_, PRESET_CONTROL_SLOTS, &name), FX_ERR_NO_CONTROL);
    EXPECT_STREQ(name, "kept");
    // A null preset or a null place for the name is refused before any slot is read.
    EXPECT_EQ(GetControlName(nullptr, 0, &name), FX_ERR_NOT_READY);
    EXPECT_EQ(GetControlName(twice_, 0, nullptr), FX_ERR_NOT_READY);
}

TEST_F(CoreOperations, StartingTheEffectsOfAChain) {
    // The counter is zeroed so the count reflects only this call.
    log_->starts = 0;
    EXPECT_EQ(StartPresetEffects(twice_), FX_OK);
    EXPECT_EQ(log_->starts, 2u);  // both effects of the chain
    // A zero-initialised preset has no chain, which is reported apart from a null preset.
    Preset empty{};
    EXPECT_EQ(StartPresetEffects(&empty), FX_ERR_EMPTY_CHAIN);
    EXPECT_EQ(StartPresetEffects(nullptr), FX_ERR_NOT_READY);
}

TEST_F(CoreOperations, LibraryFormatsReachEveryPreset) {
    SampleFormat in{}, out{};
    SetSampleFormat(&in, 22050, 16, 1);
    SetSampleFormat(&out, 22050, 16, 2);
    EXPECT_EQ(SetLibraryFormats(library_, &in, &out), FX_OK);
    // Copies of the packed fields: gtest takes its arguments by reference.
    for (Preset* p = library_->presets; p; p = p->next) {
        const uint32_t rate = p->input_format->rate;
        const uint16_t channels = p->output_format->channels;
        EXPECT_EQ(rate, 22050u);
        EXPECT_EQ(channels, 2u);
    }
    SetSampleFormat(&in, 11025, 8, 1);
    EXPECT_EQ(SetLibraryFormats(library_, &in, nullptr), FX_OK);  // only the input changes
    const uint32_t in_rate = twice_->input_format->rate;
    const uint32_t out_rate = twice_->output_format->rate;
    EXPECT_EQ(in_rate, 11025u);
    EXPECT_EQ(out_rate, 22050u);
    // A null library is reported as having no presets.
    EXPECT_EQ(SetLibraryFormats(nullptr, &in, &out), FX_ERR_NO_PRESETS);
}

}  // namespace
