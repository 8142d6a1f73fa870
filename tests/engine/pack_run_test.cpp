// The shipped preset library against the built effect pack: the plug-in's start-up in small.
// Loads "qorb.psl" with the engine started in the pack's folder, finds the five presets, makes
// instances, prepares them at 44100 Hz and runs one request through each.
#include <cmath>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

using namespace enginetest;

namespace {

// Fixture for the shipped pack: SetUp starts the engine in the pack's folder, and TearDown frees
// what the test made. A test must push every instance it creates into instances_, or the instance
// is never destroyed.
class PackRun : public EngineTest {
  protected:
    void SetUp() override { ASSERT_EQ(Start(TUVO_DIR), FX_OK); }
    void TearDown() override {
        // Instances are destroyed first, then the library their presets came from, then the base
        // fixture's state.
        for (Preset* p : instances_) DestroyPresetInstance(p);
        if (library_) FreePresetLibrary(library_);
        EngineTest::TearDown();
    }
    PresetLibrary* library_ = nullptr;
    std::vector<Preset*> instances_;
};

}  // namespace

TEST_F(PackRun, ShippedLibraryLoadsAndEveryPresetProcesses) {
    // The pack is expected to register exactly eleven effect interfaces once the engine has
    // started in its folder.
    EXPECT_EQ(EngineInterfaceCount(), 11u);
    ASSERT_EQ(LoadPresetLibrary(&library_, QORB_PSL), FX_OK);
    ASSERT_NE(library_, nullptr);
    EXPECT_STREQ(library_->description, "Zentrova Preset Library");
    EXPECT_STREQ(library_->author, "Unnamed");
    // The uint32_t{} copies are needed because gtest binds its arguments by reference, which a
    // packed field cannot give. The library takes mono in and gives stereo out.
    EXPECT_EQ(uint32_t{library_->input_format.channels}, 1u);
    EXPECT_EQ(uint32_t{library_->output_format.channels}, 2u);

    // One row per shipped preset: the interface id of its first node, how many leading control
    // slots are defined, and the channel count GetOutputChannels must report.
    struct Row {
        const char* name;
        uint32_t id;
        uint32_t controls;
        uint32_t out_channels;
    } rows[] = {{"Position", 32101, 3, 2},
                {"XCancel", 32100, 3, 2},
                {"LP2 Filter", 32025, 2, 2},
                {"HP2 Filter", 32026, 2, 2},
                {"Low Shelf", 32023, 3, 2}};

    SampleFormat mono16{}, stereo16{};
    SetSampleFormat(&mono16, 44100, 16, 1);
    SetSampleFormat(&stereo16, 44100, 16, 2);
    const uint32_t frames = 1024;
    // The buffer holds 1024 stereo frames with both channels equal. A mono request reads only the
    // first 1024 samples, so it sees each sine value twice.
    std::vector<int16_t> in(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        // An amplitude of 8000 keeps the 440 Hz sine well inside the 16-bit range, so any clipping
        // in the output comes from the effect.
        const double s = 8000.0 * std::sin(2.0 * testsupport::kPi * 440.0 * i / 44100.0);
        in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(s);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Preset* preset = nullptr;
        ASSERT_EQ(FindPreset(library_, row.name, &preset), FX_OK);
        ASSERT_NE(preset->chain, nullptr);
        EXPECT_EQ(preset->chain->iface->id, row.id);
        // The defined slots must be exactly the first row.controls, and each defined control must
        // be bound to the chain's first node.
        for (uint32_t s = 0; s < PRESET_CONTROL_SLOTS; ++s) {
            const bool defined = preset->controls[s].flags & CTRL_DEFINED;
            EXPECT_EQ(defined, s < row.controls) << s;
            if (defined) {
                EXPECT_EQ(preset->controls[s].node, preset->chain) << s;
            }
        }
        uint32_t channels = 0;
        ASSERT_EQ(GetOutputChannels(preset, &channels), FX_OK);
        EXPECT_EQ(channels, row.out_channels);

        Preset* instance = nullptr;
        ASSERT_EQ(CreatePresetInstance(preset, &instance), FX_OK);
        // The instance is recorded before any further ASSERT can return, so TearDown still
        // destroys it if preparing fails.
        instances_.push_back(instance);
        ASSERT_EQ(PreparePreset(instance), FX_OK);
        // 8820 frames is 200 ms at the library's 44100 Hz.
        EXPECT_EQ(instance->block_frames, 8820u);

        // Position renders the mono input; the others take and give stereo.
        const bool position = row.id == 32101;
        // 0x5A5A fills the output so that samples the engine never wrote can be counted
        // afterwards.
        std::vector<int16_t> out(2 * frames, 0x5A5A);
        ProcessRequest r{};
        r.flags = REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FORMAT;
        r.target = instance;
        r.input = in.data();
        // input_size is in bytes: a 16-bit mono frame takes 2 bytes and a stereo frame 4. With the
        // budget equal to the input, no extra output is allowed.
        r.input_size = frames * (position ? 2u : 4u);
        r.budget = r.input_size;
        r.output = out.data();
        r.input_format = position ? &mono16 : &stereo16;
        r.output_format = &stereo16;
        ASSERT_EQ(RunRequest(&r), FX_OK);
        // 1024 stereo 16-bit frames make 4096 bytes.
        EXPECT_EQ(r.output_size, frames * 4);
        // Every output sample was written (the marker is gone from all but a rare few).
        uint32_t untouched = 0;
        for (int16_t v : out) untouched += v == 0x5A5A;
        // A few real samples may happen to equal the marker, so up to three are tolerated.
        EXPECT_LT(untouched, 4u);
    }
}
