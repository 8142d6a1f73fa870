// Process requests and sample conversion: block splitting, latency tails in one-shot and
// streaming mode, float input and output, the conversions and their rounding and clipping.
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

// Each test loads its own copy of requests.psl from the main fixture folder. It provides the
// Chain, Gain, Latent, Spread and Empty presets used below, and three formats at 44100 Hz that the
// requests point to.
class RequestTest : public EngineTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(Start(FxFolder("main")), FX_OK);
        ASSERT_EQ(LoadPresetLibrary(&library_, EngineFixture("requests.psl").c_str()), FX_OK);
        log_ = Log();
        ASSERT_NE(log_, nullptr);
        SetSampleFormat(&mono16_, 44100, 16, 1);
        SetSampleFormat(&stereo16_, 44100, 16, 2);
        SetSampleFormat(&stereo_float_, 44100, 32, 2);
    }
    void TearDown() override {
        // Streaming instances are destroyed before the library whose presets they were made from.
        for (Preset* p : instances_) DestroyPresetInstance(p);
        FreePresetLibrary(library_);
        EngineTest::TearDown();
    }
    // A failed lookup is only an EXPECT failure, so the test continues with a null preset and
    // fails later at the call that uses it.
    Preset* Get(const char* name) {
        Preset* p = nullptr;
        EXPECT_EQ(FindPreset(library_, name, &p), FX_OK) << name;
        return p;
    }
    // Library presets run one-shot in the arena. This helper makes a streaming copy with a block
    // of its own and prepares it; teardown destroys the copy.
    Preset* Instance(const char* name) {
        Preset* p = nullptr;
        EXPECT_EQ(CreatePresetInstance(Get(name), &p), FX_OK);
        EXPECT_EQ(PreparePreset(p), FX_OK);
        instances_.push_back(p);
        return p;
    }
    // A PCM request (flags 0x19) of 16-bit frames in the given formats.
    ProcessRequest Pcm(Preset* p, const std::vector<int16_t>& in, std::vector<int16_t>* out,
                       SampleFormat* in_format, SampleFormat* out_format) {
        ProcessRequest r{};
        r.flags = REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FORMAT;
        r.target = p;
        r.input = in.data();
        // Sizes are in bytes, two per int16 sample, whatever the channel count. The budget equals
        // the input, so a plain request adds no extra output.
        r.input_size = static_cast<uint32_t>(in.size() * 2);
        r.budget = r.input_size;
        r.output = out->data();
        r.input_format = in_format;
        r.output_format = out_format;
        return r;
    }
    // Clears only the counters these tests compare; the opens and closes counts are left as they
    // are.
    void ResetLog() { log_->starts = log_->processes = log_->block_count = 0; }

    PresetLibrary* library_ = nullptr;
    FxTestLog* log_ = nullptr;
    SampleFormat mono16_{}, stereo16_{}, stereo_float_{};
    std::vector<Preset*> instances_;
};

// A sawtooth from -1000 up to 999 with a period of 2000 samples. It stays far from the 16-bit
// limits, so gains and conversions never clip it.
std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i % 2000) - 1000);
    return v;
}

}  // namespace

// With no input, every node of the three-node chain is still started but none processes.
// output_size is overwritten with 0 and the output buffer is not touched.
TEST_F(RequestTest, EmptyInputStartsEveryNodeAndProducesNothing) {
    Preset* chain = Get("Chain");
    ResetLog();
    std::vector<int16_t> in, out(1, 77);
    ProcessRequest r = Pcm(chain, in, &out, &stereo16_, &stereo16_);
    r.output_size = 12345;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 0u);
    EXPECT_EQ(log_->starts, 3u);
    EXPECT_EQ(log_->processes, 0u);
    EXPECT_EQ(out[0], 77);
}

// 20000 mono frames run as 8820 + 8820 + 2360. Gain has no latency, so the hint is 8820 + 0 +
// 20000 = 28820, and the output is 20000 * 2 = 40000 bytes.
TEST_F(RequestTest, LongRequestRunsInBlocksOfTheBlockLength) {
    Preset* gain = Get("Gain");
    ResetLog();
    const std::vector<int16_t> in = Ramp(20000);
    std::vector<int16_t> out(20000);
    ProcessRequest r = Pcm(gain, in, &out, &mono16_, &mono16_);
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 40000u);
    ASSERT_EQ(log_->block_count, 3u);
    EXPECT_EQ(log_->blocks[0], 8820u);
    EXPECT_EQ(log_->blocks[1], 8820u);
    EXPECT_EQ(log_->blocks[2], 2360u);
    EXPECT_EQ(log_->last_hint, 8820u + 0 + 20000);  // block + tail + request frames
    EXPECT_EQ(out, in);                             // gain 1
}

TEST_F(RequestTest, ChainOfThreeExchangesItsBuffers) {
    // out = ((x * 2 + 1) copied) * 3 on both channels, over more than one block.
    Preset* chain = Get("Chain");
    // 10000 stereo frames span two blocks of at most 8820. The inputs stay below 200 in magnitude,
    // so the results lie between -1191 and 1197 and never clip.
    std::vector<int16_t> in(2 * 10000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>((i % 200) * (i % 2 ? -1 : 1));
    std::vector<int16_t> out(in.size());
    ProcessRequest r = Pcm(chain, in, &out, &stereo16_, &stereo16_);
    ASSERT_EQ(RunRequest(&r), FX_OK);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], (in[i] * 2 + 1) * 3) << i;
}

// A one-shot preset appends its whole tail to every request: 1000 + 441 = 1441 frames. The second
// round shows that no state carries over between requests.
TEST_F(RequestTest, OneShotTailFollowsEveryRequest) {
    // 10 ms of latency at 44100 Hz: 441 frames of tail, from silence.
    Preset* latent = Get("Latent");
    const std::vector<int16_t> in(1000, 500);
    std::vector<int16_t> out(1441, -1);
    for (int round = 0; round < 2; ++round) {
        ProcessRequest r = Pcm(latent, in, &out, &mono16_, &mono16_);
        ASSERT_EQ(RunRequest(&r), FX_OK);
        EXPECT_EQ(r.output_size, 1441u * 2);
        for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 500) << i;
        for (size_t i = 1000; i < 1441; ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

// A streaming instance appends no tail to a plain request, so 100 frames give 200 bytes. Its
// effects are started on the first request only.
TEST_F(RequestTest, StreamingTailIsDeliveredOnFlushWithinTheBudget) {
    Preset* latent = Instance("Latent");
    ResetLog();
    // An ordinary streaming request: no tail; the effects start once.
    const std::vector<int16_t> in(100, 300);
    std::vector<int16_t> out(600, -1);
    ProcessRequest r = Pcm(latent, in, &out, &mono16_, &mono16_);
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 200u);
    EXPECT_EQ(log_->starts, 1u);
    EXPECT_TRUE(latent->flags & PRESET_STARTED);

    // Flush: 100 input frames and a budget of 300 frames give 100 + 200 tail frames.
    r = Pcm(latent, in, &out, &mono16_, &mono16_);
    r.flags |= REQ_FLUSH;
    r.budget = 300 * 2;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 300u * 2);
    EXPECT_TRUE(latent->flags & PRESET_FLUSHING);
    EXPECT_EQ(latent->tail_left, 241u);
    EXPECT_EQ(log_->starts, 1u);

    // No input, a budget of 500 frames: the remaining 241.
    const std::vector<int16_t> none;
    // The preset is still flushing, so a request without input and without the flush flag delivers
    // the remaining 241 frames. The budget of 500 is not filled up.
    r = Pcm(latent, none, &out, &mono16_, &mono16_);
    r.budget = 500 * 2;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 241u * 2);

    // Everything delivered: refused, and the request is left alone.
    r = Pcm(latent, none, &out, &mono16_, &mono16_);
    r.output_size = 999;
    // Once the tail is used up, the request is refused before output_size is written.
    EXPECT_EQ(RunRequest(&r), FX_ERR_FLUSHED);
    EXPECT_EQ(r.output_size, 999u);
    // Preparing again does not clear the flushed state.
    ASSERT_EQ(PreparePreset(latent), FX_OK);
    EXPECT_EQ(RunRequest(&r), FX_ERR_FLUSHED);
}

// When the budget is below the input frames, it does not cap the tail: 100 input frames plus the
// full 441-frame tail give 541 frames in one request.
TEST_F(RequestTest, FlushWithABudgetBelowTheInputGivesTheWholeTail) {
    Preset* latent = Instance("Latent");
    const std::vector<int16_t> in(100, 1);
    std::vector<int16_t> out(541);
    ProcessRequest r = Pcm(latent, in, &out, &mono16_, &mono16_);
    r.flags |= REQ_FLUSH;
    r.budget = 50 * 2;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 541u * 2);
    EXPECT_EQ(latent->tail_left, 0u);
    EXPECT_EQ(RunRequest(&r), FX_ERR_FLUSHED);
}

// A size-only request computes 4096 bytes / block align 4 = 1024 frames, giving 1024 * 4 output
// bytes. No effect starts or processes, and no output buffer is needed.
TEST_F(RequestTest, SizeOnlyComputesTheOutputSize) {
    Preset* gain = Get("Gain");
    ResetLog();
    std::vector<int16_t> in(2048), out;
    ProcessRequest r = Pcm(gain, in, &out, &stereo16_, &stereo16_);  // block align 4
    r.flags |= REQ_SIZE_ONLY;
    r.output = nullptr;
    ASSERT_EQ(r.input_size, 4096u);
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, 1024u * 4);
    EXPECT_EQ(log_->starts, 0u);
    EXPECT_EQ(log_->processes, 0u);
}

// REQ_LOOKUP_ONLY is refused by RunRequest. Without REQ_TARGET the target field is ignored even
// when it is set. A chain without nodes and a null target are refused too. In every case
// output_size is left alone.
TEST_F(RequestTest, RefusedRequests) {
    Preset* gain = Get("Gain");
    std::vector<int16_t> in(10, 1), out(10);
    struct Case {
        uint32_t flags;
        Preset* target;
        FxStatus status;
    } cases[] = {
        {REQ_TARGET | REQ_LOOKUP_ONLY, gain, FX_ERR_NOT_READY},
        {REQ_IN_FORMAT | REQ_OUT_FORMAT, gain, FX_ERR_NO_TARGET},
        {REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FORMAT, Get("Empty"), FX_ERR_EMPTY_CHAIN},
        {REQ_TARGET, nullptr, FX_ERR_NO_TARGET},
    };
    for (const Case& c : cases) {
        ProcessRequest r = Pcm(gain, in, &out, &mono16_, &mono16_);
        r.flags = c.flags;
        r.target = c.target;
        r.output_size = 4321;
        EXPECT_EQ(RunRequest(&r), c.status) << c.flags;
        EXPECT_EQ(r.output_size, 4321u);
    }
    EXPECT_EQ(RunRequest(nullptr), FX_ERR_NOT_READY);
    // A missing output buffer is refused rather than written through.
    ProcessRequest r = Pcm(gain, in, &out, &mono16_, &mono16_);
    r.output = nullptr;
    // The output pointer is checked before anything is processed.
    EXPECT_EQ(RunRequest(&r), FX_ERR_NOT_READY);
}

// At 4 Hz a 200 ms block holds no frames, so the request is refused before any effect starts. The
// preset's own block length is left unchanged.
TEST_F(RequestTest, RateGivingNoBlockFramesIsRefused) {
    Preset* gain = Get("Gain");
    ResetLog();
    SampleFormat slow{};
    SetSampleFormat(&slow, 4, 16, 1);  // 200 ms at 4 Hz: no frame per block
    std::vector<int16_t> in(10, 1), out(10);
    ProcessRequest r = Pcm(gain, in, &out, &slow, &slow);
    r.output_size = 4321;
    EXPECT_EQ(RunRequest(&r), FX_ERR_NOT_READY);
    EXPECT_EQ(r.output_size, 4321u);
    EXPECT_EQ(log_->starts, 0u);
    EXPECT_EQ(gain->block_frames, 8820u);

    // A higher rate than the buffers were made for runs in blocks the buffers hold.
    SampleFormat fast{};
    SetSampleFormat(&fast, 96000, 16, 1);
    std::vector<int16_t> many(20000, 3), many_out(20000);
    r = Pcm(gain, many, &many_out, &fast, &fast);
    ResetLog();
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(log_->blocks[0], 8820u);
    EXPECT_EQ(many_out, many);
}

// 9000 stereo float frames exceed one 8820-frame block. input_size counts 8 bytes per frame, two
// floats, and the samples come from the separate left and right float arrays instead of r.input.
TEST_F(RequestTest, FloatInputAndOutput) {
    Preset* chain = Get("Chain");
    const size_t n = 9000;
    std::vector<float> in_l(n), in_r(n), out_l(n, -1.0f), out_r(n, -1.0f);
    for (size_t i = 0; i < n; ++i) {
        in_l[i] = static_cast<float>(i) * 0.25f;
        in_r[i] = -static_cast<float>(i);
    }
    ProcessRequest r{};
    // 0x19 as in Pcm plus both float bits. The 0x819 case below shows that 0x800 selects float
    // input, so 0x1000 selects float output.
    r.flags = 0x1819;  // target, formats, float in and out
    r.target = chain;
    r.input_size = static_cast<uint32_t>(n * 8);
    r.budget = r.input_size;
    r.float_in_left = in_l.data();
    r.float_in_right = in_r.data();
    r.float_out_left = out_l.data();
    r.float_out_right = out_r.data();
    r.input_format = &stereo_float_;
    r.output_format = &stereo_float_;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, n * 8);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_FLOAT_EQ(out_l[i], (in_l[i] * 2 + 1) * 3) << i;
        ASSERT_FLOAT_EQ(out_r[i], (in_r[i] * 2 + 1) * 3) << i;
    }

    // Float in, PCM out with clipping (0x819).
    std::vector<int16_t> pcm(2 * n);
    // The float input is unchanged, but the output is converted to 16-bit stereo with clipping, 4
    // bytes per frame.
    r.flags = 0x819;
    r.output = pcm.data();
    r.output_format = &stereo16_;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(r.output_size, n * 4);
    // Frame 100 on the left: 100 * 0.25 = 25, and (25 * 2 + 1) * 3 = 153.
    EXPECT_EQ(pcm[2 * 100], static_cast<int16_t>((25.0f * 2 + 1) * 3));
    // The last right sample is (-8999 * 2 + 1) * 3 = -53991. It clips to -32767, not -32768,
    // matching the clipped conversion tested below.
    EXPECT_EQ(pcm[2 * 8999 + 1], -32767);  // (-8999 * 2 + 1) * 3 clips

    // The PCM variant ignores the float buffers: PCM in, PCM out.
    std::vector<int16_t> pcm_in(2 * 10, 10), pcm_out(2 * 10);
    ProcessRequest p = Pcm(chain, pcm_in, &pcm_out, &stereo16_, &stereo16_);
    p.flags |= REQ_FLOAT_IN | REQ_FLOAT_OUT;
    // RunRequestPcm reads r.input despite the float flags: (10 * 2 + 1) * 3 = 63.
    ASSERT_EQ(RunRequestPcm(&p), FX_OK);
    EXPECT_EQ(pcm_out[0], 63);
}

TEST_F(RequestTest, FloatOutputCarriesTheTailToo) {
    Preset* latent = Get("Latent");
    std::vector<int16_t> in(100, 7);
    std::vector<float> out_l(541, -1.0f), out_r(541, -1.0f);
    ProcessRequest r{};
    // 0x1019 reads PCM from r.input (the float-in bit 0x800 is off) and writes float output.
    r.flags = 0x1019;
    r.target = latent;
    r.input = in.data();
    r.input_size = 200;
    r.budget = 200;
    r.float_out_left = out_l.data();
    r.float_out_right = out_r.data();
    r.input_format = &mono16_;
    r.output_format = &mono16_;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    // 100 frames plus the 441-frame one-shot tail give 541 frames. output_size is in bytes of the
    // request's mono 16-bit output format, not in floats.
    EXPECT_EQ(r.output_size, 541u * 2);
    EXPECT_FLOAT_EQ(out_l[99], 7.0f);
    EXPECT_FLOAT_EQ(out_l[100], 0.0f);
    EXPECT_FLOAT_EQ(out_l[540], 0.0f);
}

// Spread writes x to the left channel and -x to the right. REQ_OUT_FROM_CHAIN fills the caller's
// format from the chain, and REQ_ALLOC_OUTPUT has the engine allocate the output, which the caller
// releases with EngineFree.
TEST_F(RequestTest, AllocatedOutputAndFormatFromTheChain) {
    Preset* spread = Get("Spread");  // mono in, two channels out
    std::vector<int16_t> in = {100, -200, 300};
    SampleFormat from_chain{};
    ProcessRequest r{};
    r.flags = REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FROM_CHAIN | REQ_ALLOC_OUTPUT;
    r.target = spread;
    r.input = in.data();
    r.input_size = 6;
    r.input_format = &mono16_;
    r.output_format = &from_chain;
    ASSERT_EQ(RunRequest(&r), FX_OK);
    EXPECT_EQ(uint32_t{from_chain.rate}, 44100u);
    EXPECT_EQ(uint32_t{from_chain.bits}, 16u);
    EXPECT_EQ(uint32_t{from_chain.channels}, 2u);
    EXPECT_EQ(uint32_t{from_chain.block_align}, 4u);
    // 3 frames of 16-bit stereo make 12 bytes.
    ASSERT_EQ(r.output_size, 12u);
    ASSERT_NE(r.output, nullptr);
    const int16_t* out = static_cast<const int16_t*>(r.output);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], -100);
    EXPECT_EQ(out[4], 300);
    EXPECT_EQ(out[5], -300);
    EngineFree(r.output);
    // The preset's own formats are back.
    EXPECT_EQ(spread->output_format, &library_->output_format);
    EXPECT_EQ(spread->input_format, &library_->input_format);
}

TEST_F(RequestTest, ByName) {
    std::vector<int16_t> in(10, 5), out(10 + 441);
    ProcessRequest r = Pcm(nullptr, in, &out, &mono16_, &mono16_);
    // A lookup-only request resolves the name and sets r.target without processing. The lowercase
    // "latent" finds the preset named "Latent".
    r.flags = REQ_LOOKUP_ONLY;
    r.name = "latent";
    ASSERT_EQ(RunRequestByName(library_, &r), FX_OK);
    EXPECT_EQ(r.target, Get("Latent"));
    r.name = "nothing";
    EXPECT_EQ(RunRequestByName(library_, &r), FX_ERR_NO_SUCH_PRESET);
    // Without REQ_TARGET or REQ_BY_NAME, no target counts, so FX_ERR_NO_TARGET is returned.
    r.flags = REQ_IN_FORMAT | REQ_OUT_FORMAT;
    EXPECT_EQ(RunRequestByName(library_, &r), FX_ERR_NO_TARGET);
    // With REQ_BY_NAME the name is looked up, the target is set and the request runs: 10 frames
    // give 20 bytes.
    r.flags = REQ_BY_NAME | REQ_IN_FORMAT | REQ_OUT_FORMAT;
    r.name = "Gain";
    r.target = nullptr;
    ASSERT_EQ(RunRequestByName(library_, &r), FX_OK);
    EXPECT_EQ(r.target, Get("Gain"));
    EXPECT_EQ(r.output_size, 20u);

    // A streaming preset gets its whole tail with every flush, and never runs dry.
    Preset* latent = Instance("Latent");
    for (int round = 0; round < 3; ++round) {
        r = Pcm(latent, in, &out, &mono16_, &mono16_);
        r.flags |= REQ_FLUSH;
        ASSERT_EQ(RunRequestByName(library_, &r), FX_OK);
        EXPECT_EQ(r.output_size, (10u + 441) * 2);
    }
    EXPECT_FALSE(latent->flags & PRESET_FLUSHING);
    r = Pcm(latent, in, &out, &mono16_, &mono16_);
    ASSERT_EQ(RunRequestByName(library_, &r), FX_OK);
    EXPECT_EQ(r.output_size, 20u);
}

// ---- conversions on a preset record with formats and buffers of the test's own ------------

namespace {

// A bare Preset with formats of its own and 16-float buffers. The input and output pointers share
// the same arrays, so ConvertInput writes where ConvertOutput reads, and -999 marks samples that
// were never written.
struct ConversionPreset {
    ConversionPreset(uint16_t in_bits, uint16_t in_channels, uint16_t out_bits,
                     uint16_t out_channels) {
        SetSampleFormat(&in, 44100, in_bits, in_channels);
        SetSampleFormat(&out, 44100, out_bits, out_channels);
        p.input_format = &in;
        p.output_format = &out;
        p.in_left = left.data();
        p.in_right = right.data();
        p.out_left = left.data();
        p.out_right = right.data();
    }
    Preset p{};
    SampleFormat in{}, out{};
    std::vector<float> left = std::vector<float>(16, -999.0f);
    std::vector<float> right = std::vector<float>(16, -999.0f);
};

}  // namespace

// 16-bit output rounds half to even (2.5 to 2, 3.5 to 4, 0.5 to 0). With clipping the range is
// -32767..32767. Without it, anything that rounds out of range gives -32768: 32767.6 rounds to
// 32768 and -32767.5 rounds to -32768.
TEST(Conversion, SixteenBitOutputRoundsToEvenAndClips) {
    struct Case {
        float v;
        int16_t clipped;
        int16_t unclipped;
    } cases[] = {
        {40000.0f, 32767, -32768},
        {-40000.0f, -32767, -32768},
        {2.5f, 2, 2},
        {3.5f, 4, 4},
        {-2.5f, -2, -2},
        {32767.0f, 32767, 32767},
        {-32768.0f, -32767, -32768},
        {32767.6f, 32767, -32768},
        {0.49f, 0, 0},
        {0.5f, 0, 0},
        {-0.5f, 0, 0},
        {0.49999997f, 0, 0},
        {32766.5f, 32766, 32766},
        {-32767.5f, -32767, -32768},
        {-32768.5f, -32767, -32768},
    };
    for (const Case& c : cases) {
        ConversionPreset cp(16, 1, 16, 1);
        cp.left[0] = c.v;
        // The second element guards against a write past the single mono sample.
        int16_t out[2] = {11, 11};
        ConvertOutput(&cp.p, out, 1, 1);
        EXPECT_EQ(out[0], c.clipped) << c.v;
        EXPECT_EQ(out[1], 11);
        // A clip argument of 0 turns clipping off.
        ConvertOutput(&cp.p, out, 1, 0);
        EXPECT_EQ(out[0], c.unclipped) << c.v;
    }
}

// Stereo 16-bit blocks of every length around the vector widths (four and eight frames) give
// the samples of the same frames converted one at a time, in both directions; the values
// include the rounding ties, the clipping edges and values that are not numbers.
TEST(Conversion, StereoBlocksGiveTheSamplesOfSingleFrames) {
    const float values[] = {40000.0f,
                            -40000.0f,
                            2.5f,
                            3.5f,
                            -2.5f,
                            32767.0f,
                            -32768.0f,
                            32767.6f,
                            0.5f,
                            -0.5f,
                            32766.5f,
                            -32767.5f,
                            1e30f,
                            -0.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -123.25f};
    const size_t count = std::size(values);
    // The lengths sit below, at and above the four- and eight-frame widths, so both full groups
    // and leftover frames are covered.
    for (const uint32_t frames : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        ConversionPreset block(16, 2, 16, 2), one(16, 2, 16, 2);
        for (uint32_t i = 0; i < frames; ++i) {
            // Strides 3 and 5 pair different values on the left and right of each frame.
            block.left[i] = values[(3 * i) % count];
            block.right[i] = values[(5 * i + 1) % count];
        }
        // Both outputs carry two extra 77s, so an overrun by either path would make them differ.
        std::vector<int16_t> whole(2 * frames + 2, 77), single(2 * frames + 2, 77);
        ConvertOutput(&block.p, whole.data(), frames, 1);
        for (uint32_t i = 0; i < frames; ++i) {
            one.left[0] = block.left[i];
            one.right[0] = block.right[i];
            ConvertOutput(&one.p, single.data() + 2 * i, 1, 1);
        }
        EXPECT_EQ(whole, single);

        std::vector<int16_t> pcm(2 * frames);
        for (uint32_t i = 0; i < 2 * frames; ++i)
            pcm[i] = static_cast<int16_t>(i % 3 == 0 ? -32768 : 32767 - 4099 * static_cast<int>(i));
        // Each single-frame call overwrites one.left[0] and one.right[0], which are compared right
        // away.
        ConvertInput(&block.p, pcm.data(), frames);
        for (uint32_t i = 0; i < frames; ++i) {
            ConvertInput(&one.p, pcm.data() + 2 * i, 1);
            EXPECT_EQ(block.left[i], one.left[0]) << i;
            EXPECT_EQ(block.right[i], one.right[0]) << i;
        }
    }
}

TEST(Conversion, EightBit) {
    ConversionPreset mono(8, 1, 8, 1);
    const uint8_t bytes[3] = {128, 0, 255};
    // 8-bit samples are unsigned with 128 as zero: 128 gives 0, 0 gives -128, and 255 gives 127.
    ConvertInput(&mono.p, bytes, 3);
    EXPECT_FLOAT_EQ(mono.left[0], 0.0f);
    EXPECT_FLOAT_EQ(mono.left[1], -128.0f);
    EXPECT_FLOAT_EQ(mono.left[2], 127.0f);
    EXPECT_FLOAT_EQ(mono.right[0], -999.0f);  // one channel fills the left buffer only

    struct Case {
        float v;
        uint8_t mono;
        uint8_t stereo;
    } cases[] = {{-0.5f, 127, 128}, {127.5f, 255, 255}, {-128.0f, 0, 0},
                 {-127.5f, 0, 1},   {0.0f, 128, 128},   {1.9f, 129, 129}};
    for (const Case& c : cases) {
        ConversionPreset m(8, 1, 8, 1);
        m.left[0] = c.v;
        uint8_t out1[2] = {9, 9};
        ConvertOutput(&m.p, out1, 1, 1);
        EXPECT_EQ(out1[0], c.mono) << c.v;
        EXPECT_EQ(out1[1], 9);
        ConversionPreset s(8, 2, 8, 2);
        s.left[0] = c.v;
        s.right[0] = c.v;
        uint8_t out2[2] = {9, 9};
        ConvertOutput(&s.p, out2, 1, 1);
        EXPECT_EQ(out2[0], c.stereo) << c.v;
        EXPECT_EQ(out2[1], c.stereo) << c.v;
    }
}

TEST(Conversion, SixteenBitAndFloatInputInterleaved) {
    ConversionPreset s(16, 2, 32, 2);
    const int16_t pcm[4] = {-32768, 32767, 1000, -1};
    ConvertInput(&s.p, pcm, 2);
    EXPECT_FLOAT_EQ(s.left[0], -32768.0f);
    EXPECT_FLOAT_EQ(s.right[0], 32767.0f);
    EXPECT_FLOAT_EQ(s.left[1], 1000.0f);
    EXPECT_FLOAT_EQ(s.right[1], -1.0f);
    float out[4] = {};
    // The interleaved 16-bit input lands as floats with the same values.
    ConvertOutput(&s.p, out, 2, 1);  // 32-bit: copied unchanged, no clipping
    EXPECT_FLOAT_EQ(out[0], -32768.0f);
    EXPECT_FLOAT_EQ(out[3], -1.0f);

    ConversionPreset f(32, 2, 32, 2);
    const float floats[2] = {40000.5f, -0.25f};
    // 32-bit input is copied as float without scaling or clipping, so 40000.5 is kept.
    ConvertInput(&f.p, floats, 1);
    EXPECT_FLOAT_EQ(f.left[0], 40000.5f);
    EXPECT_FLOAT_EQ(f.right[0], -0.25f);
}

TEST(Conversion, NoFramesAndUnknownDepthsWriteNothing) {
    // No frames means nothing is read or written at any depth. 24-bit has no conversion at all, so
    // even two frames leave both buffers unchanged.
    for (uint16_t bits : {8, 16, 24, 32}) {
        ConversionPreset cp(bits, 2, bits, 2);
        uint8_t bytes[16];
        std::memset(bytes, 0x5A, sizeof(bytes));
        ConvertInput(&cp.p, bytes, 0);
        EXPECT_FLOAT_EQ(cp.left[0], -999.0f) << bits;
        ConvertOutput(&cp.p, bytes, 0, 1);
        for (uint8_t b : bytes) EXPECT_EQ(b, 0x5A) << bits;
        if (bits == 24) {
            ConvertInput(&cp.p, bytes, 2);
            EXPECT_FLOAT_EQ(cp.left[0], -999.0f);
            ConvertOutput(&cp.p, bytes, 2, 1);
            for (uint8_t b : bytes) EXPECT_EQ(b, 0x5A);
        }
    }
}

// The conversion gives exactly what a preset's output conversion gives, for every depth and
// both clip settings, and touches no preset.
TEST(ConvertFloatsToPcm, SameAsThePresetOutputConversion) {
    // The values cover clipping, rounding ties, the 8-bit range edges and a value far out of
    // range.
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
                Preset preset{};
                // The const_cast is needed because the preset's fields are float*. The output
                // conversion reads these arrays.
                preset.out_left = const_cast<float*>(left.data());
                preset.out_right = const_cast<float*>(right.data());
                preset.output_format = &format;
                // Both buffers start as 0xAA, so any bytes neither call writes still compare
                // equal.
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
    int16_t out[2] = {7, 7};
    const float one = 1.0f;
    // Without a format the call is refused, and the output is left untouched.
    EXPECT_EQ(ConvertFloatsToPcm(&one, &one, nullptr, out, 1, 1), FX_ERR_NOT_READY);
    EXPECT_EQ(out[0], 7);
}
