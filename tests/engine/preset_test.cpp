// Presets, preset instances, their buffers and controls.
#include <cstring>

#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

// Reads a parameter through the node's own interface. The status and kind are ignored, so -999
// comes back if GetParam leaves the value unwritten.
float ParamOf(EffectNode* node, uint32_t index) {
    float v = -999.0f;
    uint32_t kind = 0;
    node->iface->GetParam(node, index, &v, &kind);
    return v;
}

// Each test loads its own copy of controls.psl, so changes made to its presets or nodes do not
// reach other tests. twice_ points into that library and is never freed separately.
class PresetTest : public EngineTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(Start(FxFolder("main")), FX_OK);
        ASSERT_EQ(LoadPresetLibrary(&library_, EngineFixture("controls.psl").c_str()), FX_OK);
        ASSERT_EQ(FindPreset(library_, "Twice", &twice_), FX_OK);
        // The log is shared with the engine and counts opens, closes, starts and processes. Tests
        // read differences from a saved value, because loading the library already counted some.
        log_ = Log();
        ASSERT_NE(log_, nullptr);
    }
    void TearDown() override {
        // Freeing the library also releases twice_, which FindPreset returned as a pointer into
        // it.
        FreePresetLibrary(library_);
        EngineTest::TearDown();
    }
    PresetLibrary* library_ = nullptr;
    Preset* twice_ = nullptr;
    FxTestLog* log_ = nullptr;
};

}  // namespace

TEST_F(PresetTest, BuffersAt44100Hz) {
    EXPECT_EQ(twice_->block_frames, 8820u);
    // A one-shot preset's buffers start at the arena block given to the engine in setup.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(twice_->buffers[0]);
    EXPECT_EQ(base, setup_.arena_block);  // one-shot presets use the arena
    for (int i = 1; i < PRESET_BUFFERS; ++i) {
        // The buffers sit 36304 bytes apart, more than the 35280 bytes that 8820 floats take.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(twice_->buffers[i]) - base, 36304 * i);
    }
    // Input and output buffers alternate: input left 0, output left 1, input right 2, output right
    // 3.
    EXPECT_EQ(twice_->in_left, twice_->buffers[0]);
    EXPECT_EQ(twice_->in_right, twice_->buffers[2]);
    EXPECT_EQ(twice_->out_left, twice_->buffers[1]);
    EXPECT_EQ(twice_->out_right, twice_->buffers[3]);
}

// PreparePreset sizes the block from the library's shared input format, which every preset points
// to, so changing that format is enough.
TEST_F(PresetTest, PrepareFollowsTheSharedFormat) {
    const uint32_t opens = log_->opens;
    // SetSampleFormat derives block_align = 16 / 8 * 1 = 2 and bytes_per_second = 48000 * 2 =
    // 96000.
    SetSampleFormat(&library_->input_format, 48000, 16, 1);
    EXPECT_EQ(uint32_t{library_->input_format.block_align}, 2u);
    EXPECT_EQ(uint32_t{library_->input_format.bytes_per_second}, 96000u);
    ASSERT_EQ(PreparePreset(twice_), FX_OK);
    // A 200 ms block at 48000 Hz is 9600 frames.
    EXPECT_EQ(twice_->block_frames, 9600u);
    // Re-preparing closes and reopens both nodes of the chain at the new rate, and the chain stays
    // in place.
    EXPECT_EQ(log_->opens - opens, 2u);  // both nodes closed and opened again
    EXPECT_EQ(log_->last_open_rate, 48000u);
    EXPECT_NE(twice_->chain, nullptr);

    // Below 5 Hz a block would hold no frames: refused, the preset left as it was.
    SetSampleFormat(&library_->input_format, 4, 16, 1);
    float* before = twice_->buffers[0];
    EXPECT_EQ(PreparePreset(twice_), FX_ERR_NOT_READY);
    EXPECT_EQ(twice_->block_frames, 9600u);
    EXPECT_EQ(twice_->buffers[0], before);
    EXPECT_EQ(log_->opens - opens, 2u);
    EXPECT_EQ(PreparePreset(nullptr), FX_ERR_NOT_READY);
}

// Slot 0 is a plain control with range 5 to 45. The value is clamped and then written as it is: 50
// becomes 45, 1 becomes 5, and values inside the range pass unchanged.
TEST_F(PresetTest, PlainControlsClampToTheirRange) {
    struct Case {
        float in;
        float param;
    } cases[] = {{30.0f, 30.0f}, {50.0f, 45.0f}, {1.0f, 5.0f}, {45.0f, 45.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetControl(twice_, 0, c.in), FX_OK);
        // Slot 0 targets the second Gain node (occurrence 1); the first keeps its value.
        EXPECT_FLOAT_EQ(ParamOf(twice_->chain->next, 0), c.param) << c.in;
        // The first Gain node keeps the 2.0 it has in the library, which shows that only the bound
        // node is written.
        EXPECT_FLOAT_EQ(ParamOf(twice_->chain, 0), 2.0f);
        float v = 0.0f;
        ASSERT_EQ(GetControl(twice_, 0, &v), FX_OK);
        EXPECT_FLOAT_EQ(v, c.param);
    }
}

// Slot 1 is normalised: the input is clamped to 0..1 and mapped onto 5..45. So 0.5 gives 5 + 0.5 *
// 40 = 25, and 1.5 clamps to 1, giving 45. GetControl reads back the clamped normalised value, not
// the parameter.
TEST_F(PresetTest, NormalisedControlsMapZeroToOneOntoTheRange) {
    struct Case {
        float in;
        float param;
        float read_back;
    } cases[] = {{1.5f, 45.0f, 1.0f}, {-0.2f, 5.0f, 0.0f}, {0.5f, 25.0f, 0.5f}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetControl(twice_, 1, c.in), FX_OK);
        EXPECT_FLOAT_EQ(ParamOf(twice_->chain, 0), c.param) << c.in;
        float v = -1.0f;
        ASSERT_EQ(GetControl(twice_, 1, &v), FX_OK);
        EXPECT_FLOAT_EQ(v, c.read_back);
    }
}

// kind 1 is a plain control and kind 2 a normalised one. The initial value of the normalised slot,
// 0.375, maps to 5 + 0.375 * 40 = 20, the same as slot 0's initial value.
TEST_F(PresetTest, ControlInfo) {
    float mn = 0, mx = 0, init = 0;
    uint32_t kind = 0;
    ASSERT_EQ(GetControlInfo(twice_, 0, &mn, &mx, &init, &kind), FX_OK);
    EXPECT_FLOAT_EQ(mn, 5.0f);
    EXPECT_FLOAT_EQ(mx, 45.0f);
    EXPECT_FLOAT_EQ(init, 20.0f);
    EXPECT_EQ(kind, 1u);
    ASSERT_EQ(GetControlInfo(twice_, 1, &mn, &mx, &init, &kind), FX_OK);
    EXPECT_FLOAT_EQ(mn, 0.0f);
    EXPECT_FLOAT_EQ(mx, 1.0f);
    EXPECT_FLOAT_EQ(init, 0.375f);
    EXPECT_EQ(kind, 2u);
    // All four out pointers are optional; with every one null the call still succeeds.
    EXPECT_EQ(GetControlInfo(twice_, 1, nullptr, nullptr, nullptr, nullptr), FX_OK);
}

TEST_F(PresetTest, UndefinedUnboundAndOutOfRangeSlots) {
    float v = 0.0f;
    // None of these slots is usable: each is either undefined or out of range. All three
    // operations refuse them alike.
    for (uint32_t slot : {2u, 15u, 16u, 1000u}) {
        EXPECT_EQ(SetControl(twice_, slot, 1.0f), FX_ERR_NO_CONTROL) << slot;
        EXPECT_EQ(GetControl(twice_, slot, &v), FX_ERR_NO_CONTROL) << slot;
        EXPECT_EQ(GetControlInfo(twice_, slot, &v, &v, &v, nullptr), FX_ERR_NO_CONTROL) << slot;
    }
    // Slot 4 is defined but its effect is not in the chain: it cannot be set or read, only
    // described.
    EXPECT_EQ(SetControl(twice_, 4, 0.5f), FX_ERR_NO_CONTROL);
    EXPECT_EQ(GetControl(twice_, 4, &v), FX_ERR_NO_CONTROL);
    EXPECT_EQ(GetControlInfo(twice_, 4, &v, nullptr, nullptr, nullptr), FX_OK);
    // A null preset is reported as FX_ERR_NOT_READY, not FX_ERR_NO_CONTROL.
    EXPECT_EQ(SetControl(nullptr, 0, 1.0f), FX_ERR_NOT_READY);
    EXPECT_EQ(GetControl(nullptr, 0, &v), FX_ERR_NOT_READY);
    EXPECT_EQ(GetControlInfo(nullptr, 0, &v, &v, &v, nullptr), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, OutputChannelsFollowTheLastNodesMode) {
    uint32_t channels = 0;
    ASSERT_EQ(GetOutputChannels(twice_, &channels), FX_OK);
    EXPECT_EQ(channels, 1u);
    Preset* p = nullptr;
    ASSERT_EQ(FindPreset(library_, "The Flags preset", &p), FX_OK);
    ASSERT_EQ(GetOutputChannels(p, &channels), FX_OK);
    EXPECT_EQ(channels, 2u);  // mode 8
    ASSERT_EQ(FindPreset(library_, "Spread", &p), FX_OK);
    ASSERT_EQ(GetOutputChannels(p, &channels), FX_OK);
    EXPECT_EQ(channels, 2u);  // mode 2
    EffectNode* node = p->chain;
    // This changes the node record of this test's own library copy, so other tests are not
    // affected.
    node->mode = MODE_MONO | MODE_STEREO;
    ASSERT_EQ(GetOutputChannels(p, &channels), FX_OK);
    EXPECT_EQ(channels, 2u);  // mode 0x9
    Preset empty{};
    // A zero-initialised Preset has no chain to take a mode from.
    EXPECT_EQ(GetOutputChannels(&empty, &channels), FX_ERR_EMPTY_CHAIN);
    EXPECT_EQ(GetOutputChannels(nullptr, &channels), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, InstanceIsAnIndependentStreamingCopy) {
    // 0.25 on the normalised slot gives 5 + 0.25 * 40 = 15.
    ASSERT_EQ(SetControl(twice_, 1, 0.25f), FX_OK);  // first Gain node: 15
    const uint32_t opens = log_->opens;
    Preset* copy = nullptr;
    ASSERT_EQ(CreatePresetInstance(twice_, &copy), FX_OK);
    ASSERT_NE(copy, nullptr);
    // Judging by the flags-zero test below, the instance keeps the source's other flag bits and
    // adds PRESET_STREAMING.
    EXPECT_EQ(copy->flags, PRESET_STREAMING | 0x10u);
    EXPECT_STREQ(copy->description, "Twice");
    // Creating the instance opens two new nodes, one for each node of the source's chain.
    EXPECT_EQ(log_->opens - opens, 2u);
    // Fresh nodes with the source's parameters, and controls bound to them.
    ASSERT_NE(copy->chain, nullptr);
    ASSERT_NE(copy->chain->next, nullptr);
    EXPECT_NE(copy->chain, twice_->chain);
    EXPECT_FLOAT_EQ(ParamOf(copy->chain, 0), 15.0f);
    // The second node's 3.0 is copied from the source along with the first node's 15.
    EXPECT_FLOAT_EQ(ParamOf(copy->chain->next, 0), 3.0f);
    EXPECT_EQ(copy->controls[0].node, copy->chain->next);
    EXPECT_EQ(copy->controls[1].node, copy->chain);
    // Until prepared it borrows the source's buffers.
    EXPECT_EQ(copy->buffers[0], twice_->buffers[0]);
    // The instance also points at the library's shared formats, so SetLibraryFormats would reach
    // it as well.
    EXPECT_EQ(copy->input_format, &library_->input_format);

    ASSERT_EQ(SetControl(copy, 1, 1.0f), FX_OK);
    EXPECT_FLOAT_EQ(ParamOf(copy->chain, 0), 45.0f);
    // The control moves only the instance's node, because the two chains share no nodes.
    EXPECT_FLOAT_EQ(ParamOf(twice_->chain, 0), 15.0f);  // the source is unchanged

    // Prepared, the streaming instance owns a block of its own.
    ASSERT_EQ(PreparePreset(copy), FX_OK);
    EXPECT_NE(copy->buffers[0], twice_->buffers[0]);
    EXPECT_NE(reinterpret_cast<void*>(copy->buffers[0]), setup_.arena_block);
    EXPECT_TRUE(copy->engine_state & PRESET_OWNS_BUFFERS);
    // The owned block is sized from the same 44100 Hz library format, so it has the same length as
    // the source's.
    EXPECT_EQ(copy->block_frames, 8820u);
    // Preparing again replaces the block (the old one is released, which ASan would flag
    // otherwise as a leak).
    ASSERT_EQ(PreparePreset(copy), FX_OK);

    const uint32_t closes = log_->closes;
    EXPECT_EQ(DestroyPresetInstance(copy), FX_OK);
    // Destroying the instance closes only its own two nodes; the source's chain stays open.
    EXPECT_EQ(log_->closes - closes, 2u);
    EXPECT_EQ(DestroyPresetInstance(nullptr), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, InstanceOfAPresetWithFlagsZero) {
    Preset* spread = nullptr;
    ASSERT_EQ(FindPreset(library_, "Spread", &spread), FX_OK);
    Preset* copy = nullptr;
    ASSERT_EQ(CreatePresetInstance(spread, &copy), FX_OK);
    // With no other bits set on the source, the instance's flags are the streaming bit alone.
    EXPECT_EQ(copy->flags, 0x80000000u);
    DestroyPresetInstance(copy);
    EXPECT_EQ(CreatePresetInstance(nullptr, &copy), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, StreamingSwitchNests) {
    // Begin and end calls are counted: two begins and one end leave the count at 1, and the preset
    // is still streaming.
    ASSERT_EQ(BeginStream(twice_), FX_OK);
    ASSERT_EQ(BeginStream(twice_), FX_OK);
    ASSERT_EQ(EndStream(twice_), FX_OK);
    EXPECT_TRUE(twice_->flags & PRESET_STREAMING);
    EXPECT_EQ(twice_->stream_count, 1u);
    // Prepared while streaming, the preset owns its block ...
    ASSERT_EQ(PreparePreset(twice_), FX_OK);
    EXPECT_TRUE(twice_->engine_state & PRESET_OWNS_BUFFERS);
    // ... and back in one-shot mode it returns to the arena, the block released.
    ASSERT_EQ(EndStream(twice_), FX_OK);
    EXPECT_FALSE(twice_->flags & PRESET_STREAMING);
    EXPECT_FALSE(twice_->engine_state & PRESET_OWNS_BUFFERS);
    EXPECT_EQ(twice_->stream_count, 0u);
    EXPECT_EQ(reinterpret_cast<void*>(twice_->buffers[0]), setup_.arena_block);
    EXPECT_NE(twice_->chain, nullptr);
    // An EndStream without a BeginStream changes nothing.
    ASSERT_EQ(EndStream(twice_), FX_OK);
    EXPECT_EQ(twice_->stream_count, 0u);
    EXPECT_EQ(BeginStream(nullptr), FX_ERR_NOT_READY);
    EXPECT_EQ(EndStream(nullptr), FX_ERR_NOT_READY);
}

// Operations the plug-in core uses instead of touching engine records: a control's name,
// starting a chain's effects, the library's shared formats.
TEST_F(PresetTest, ControlNamesAsTheLibraryGivesThem) {
    const char* name = nullptr;
    // The name is the library's own text for the slot. No copy is made for the caller.
    EXPECT_EQ(GetControlName(twice_, 0, &name), FX_OK);
    EXPECT_STREQ(name, "Second Gain");
    EXPECT_EQ(GetControlName(twice_, 4, &name), FX_OK);  // defined, though not bound
    EXPECT_STREQ(name, "Unbound");
    EXPECT_EQ(GetControlName(twice_, 3, &name), FX_OK);  // cut to the slot's 31 characters
    EXPECT_EQ(std::strlen(name), 31u);
    // The sentinel shows that a refused slot leaves *name as it was.
    name = "kept";
    EXPECT_EQ(GetControlName(twice_, 2, &name), FX_ERR_NO_CONTROL);
    EXPECT_EQ(GetControlName(twice_, PRESET_CONTROL_SLOTS, &name), FX_ERR_NO_CONTROL);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(GetControlName(nullptr, 0, &name), FX_ERR_NOT_READY);
    // A null out pointer is refused as FX_ERR_NOT_READY, like a null preset.
    EXPECT_EQ(GetControlName(twice_, 0, nullptr), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, StartingTheEffectsOfAChain) {
    // The counter is cleared so that only the starts made by this call are counted.
    log_->starts = 0;
    EXPECT_EQ(StartPresetEffects(twice_), FX_OK);
    EXPECT_EQ(log_->starts, 2u);  // both effects of the chain
    Preset empty{};
    EXPECT_EQ(StartPresetEffects(&empty), FX_ERR_EMPTY_CHAIN);
    EXPECT_EQ(StartPresetEffects(nullptr), FX_ERR_NOT_READY);
}

TEST_F(PresetTest, LibraryFormatsReachEveryPreset) {
    SampleFormat in{}, out{};
    SetSampleFormat(&in, 22050, 16, 1);
    SetSampleFormat(&out, 22050, 16, 2);
    // The formats are written into the library's shared records, and each preset reaches them
    // through its format pointers.
    EXPECT_EQ(SetLibraryFormats(library_, &in, &out), FX_OK);
    // Copies of the packed fields: gtest takes its arguments by reference.
    for (Preset* p = library_->presets; p; p = p->next) {
        const uint32_t rate = p->input_format->rate;
        const uint16_t channels = p->output_format->channels;
        EXPECT_EQ(rate, 22050u);
        EXPECT_EQ(channels, 2u);
    }
    SetSampleFormat(&in, 11025, 8, 1);
    // A null output format leaves the output as it was, so it stays at 22050 Hz while the input
    // changes.
    EXPECT_EQ(SetLibraryFormats(library_, &in, nullptr), FX_OK);  // only the input changes
    const uint32_t in_rate = twice_->input_format->rate;
    const uint32_t out_rate = twice_->output_format->rate;
    EXPECT_EQ(in_rate, 11025u);
    EXPECT_EQ(out_rate, 22050u);
    // Without a library the call reports FX_ERR_NO_PRESETS rather than FX_ERR_NOT_READY.
    EXPECT_EQ(SetLibraryFormats(nullptr, &in, &out), FX_ERR_NO_PRESETS);
}
