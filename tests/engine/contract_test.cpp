// Engine contracts that hosts rely on: PreparePreset tells whether the chain opened, a preset
// library may ask for a streaming preset, an allocated output with float output, and the
// loader's own words when a library cannot be loaded.
#include <cstring>
#include <vector>

#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

class ContractTest : public LibraryTest {
  protected:
    Preset* Load(const std::string& path, const char* name) {
        EXPECT_EQ(LoadPresetLibrary(&library_, path.c_str()), FX_OK);
        return Find(name);
    }
};

}  // namespace

TEST_F(ContractTest, PrepareReportsAnEffectThatDidNotOpen) {
    Preset* chain = Load(EngineFixture("requests.psl"), "Chain");
    ASSERT_NE(chain, nullptr);
    const struct {
        uint32_t rate;
        FxStatus status;
    } cases[] = {{44100, FX_OK}, {kFxTestUnsupportedRate, FX_ERR_NOMEM}, {48000, FX_OK}};
    for (const auto& c : cases) {
        SampleFormat in{}, out{};
        SetSampleFormat(&in, c.rate, 16, 1);
        SetSampleFormat(&out, c.rate, 16, 1);
        ASSERT_EQ(SetLibraryFormats(library_, &in, &out), FX_OK);
        EXPECT_EQ(PreparePreset(chain), c.status) << c.rate;
    }
}

TEST_F(ContractTest, FileFlagsMayAskForAStreamingPreset) {
    const std::string path = WritePsl("contract_flags.psl",
                                      "[INPUTFMT]\nRate = 44100\nBitsPerSample = 16\nChannels = 1\n"
                                      "[PRESET0000]\nDescription = Streaming\nFlags = 0x80000010\n"
                                      "Effect0000 = 9002, 0, 1, -1\n"
                                      "[PRESET0001]\nDescription = State\nFlags = 0x70000001\n"
                                      "Effect0000 = 9002, 0, 1, -1\n");
    Preset* streaming = Load(path, "Streaming");
    Preset* state = nullptr;
    ASSERT_EQ(FindPreset(library_, "State", &state), FX_OK);
    ASSERT_NE(streaming, nullptr);
    EXPECT_EQ(streaming->flags, PRESET_STREAMING | 0x10u);
    // Flushing and started are a request's state, and ownership is no flag at all.
    EXPECT_EQ(state->flags, 1u);
    EXPECT_EQ(state->engine_state, 0u);
    // A streaming preset owns its block; freeing the library releases it (the leak checker
    // of the sanitizer build sees it otherwise).
    EXPECT_TRUE(streaming->engine_state & PRESET_OWNS_BUFFERS);
    ASSERT_EQ(PreparePreset(streaming), FX_OK);
    EXPECT_TRUE(streaming->engine_state & PRESET_OWNS_BUFFERS);
    EXPECT_FALSE(state->engine_state & PRESET_OWNS_BUFFERS);
}

TEST_F(ContractTest, AllocatedOutputWithFloatOutput) {
    Preset* gain = Load(EngineFixture("requests.psl"), "Gain");
    ASSERT_NE(gain, nullptr);
    SampleFormat mono16{};
    SetSampleFormat(&mono16, 44100, 16, 1);
    std::vector<int16_t> in(100, 9);
    std::vector<float> left(100, -1.0f);
    ProcessRequest r{};
    r.flags = REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FORMAT | REQ_FLOAT_OUT | REQ_ALLOC_OUTPUT;
    r.target = gain;
    r.input = in.data();
    r.input_size = 200;
    r.budget = 200;
    r.float_out_left = left.data();
    r.input_format = &mono16;
    r.output_format = &mono16;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 200u);
    ASSERT_NE(r.output, nullptr);
    EXPECT_FLOAT_EQ(left[99], 9.0f);
    EngineFree(r.output);
}

#ifndef _WIN32
TEST_F(EngineTest, ALibraryThatCannotLoadIsReportedInTheLoadersWords) {
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Start(FxFolder("noexport")), FX_OK);  // holds broken.so, a text file
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("broken.so"), std::string::npos) << said;
    EXPECT_EQ(said.find("GetLastError"), std::string::npos) << said;
}
#endif  // _WIN32
