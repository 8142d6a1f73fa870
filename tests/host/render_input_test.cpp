// The halvora command with input that is not plain 16-bit PCM of a sane rate: float files,
// damaged files, cut pipes, rates the resampler cannot take, and repeated renders.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

// Interleaved samples of a sine at the given peak (full scale 1.0), 440 Hz left, 660 Hz right.
std::vector<float> Sine(int rate, int channels, sf_count_t frames, double peak) {
    std::vector<float> s(static_cast<size_t>(frames) * channels);
    for (sf_count_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double hz = c == 0 ? 440.0 : 660.0;
            s[i * channels + c] = static_cast<float>(peak * std::sin(2 * M_PI * hz * i / rate));
        }
    }
    return s;
}

int Peak(const Audio& a) {
    int peak = 0;
    for (int16_t s : a.samples) peak = std::max(peak, std::abs(int{s}));
    return peak;
}

TEST_F(Command, FloatFilesKeepTheirLevel) {
    // Full scale of a float file is 1.0: a quiet file stays quiet, a loud one is clipped.
    const struct {
        const char* name;
        int format;
        double peak;   // of the file, full scale 1.0
        int expected;  // peak of the 16-bit output
        int tolerance;
    } cases[] = {
        {"quiet.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.01, 328, 1},  // -40 dBFS
        {"half.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.5, 16384, 1},
        {"over.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1.5, 32768, 1},  // -32768 at the bottom
        {"quiet.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.01, 328, 33},
    };
    for (const auto& c : cases) {
        WriteFile(Path(c.name), c.format, 44100, 2, Sine(44100, 2, 22050, c.peak));
        const Result r = Run(std::string("$H render -q --off ") + c.name + " out.wav");
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NEAR(Peak(Read(Path("out.wav"))), c.expected, c.tolerance) << c.name;
    }
}

TEST_F(Command, SamplesThatAreNotNumbersBecomeSilence) {
    std::vector<float> s = Sine(44100, 2, 4410, 0.25);
    s[100] = INFINITY;
    s[201] = -INFINITY;
    s[302] = NAN;
    WriteFile(Path("odd.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, s);
    const Result r = Run("$H render -q --off odd.wav out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 samples that are not finite"), std::string::npos) << r.err;
    const Audio out = Read(Path("out.wav"));
    ASSERT_EQ(out.samples.size(), s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const int expected =
            std::isfinite(s[i]) ? static_cast<int>(std::nearbyint(s[i] * 32768)) : 0;
        ASSERT_EQ(out.samples[i], expected) << i;
    }
}

TEST_F(Command, ReadErrorsFailTheRender) {
    ASSERT_EQ(Run("$H render -q --off in.wav whole.flac").status, 0);
    const std::string flac = Bytes(Path("whole.flac"));
    std::ofstream(Path("cut.flac"), std::ios::binary) << flac.substr(0, flac.size() / 2);
    std::string damaged = flac;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 2000; ++i) {
        damaged[i] = static_cast<char>(i * 7919 % 251);
    }
    std::ofstream(Path("damaged.flac"), std::ios::binary) << damaged;

    const struct {
        const char* line;
        const char* names;  // the input, as the message names it
    } cases[] = {
        {"$H render -q cut.flac out.wav", "'cut.flac'"},
        {"$H render -q damaged.flac out.wav", "'damaged.flac'"},
        {"head -c 100000 in.wav | $H render -q - out.wav", "standard input"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, 1) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot read " + std::string(c.names)), std::string::npos)
            << c.line << "\n"
            << r.err;
        EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.line;
    }
    // Nothing left behind: no output, no temporary file.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 5u);  // in.wav, whole.flac, cut.flac, damaged.flac, stderr.txt
}

TEST_F(Command, RatesTheResamplerCannotTakeAreRefused) {
    const int rates[] = {1, 999, 768001, 2147483647};
    for (int rate : rates) {
        WriteFile(Path("odd.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2,
                  Sine(44100, 2, 300, 0.3));
        Result r = Run("$H render -q odd.wav out.wav");
        EXPECT_EQ(r.status, 1) << rate << "\n" << r.err;
        EXPECT_NE(r.err.find("resamples 1000 to 768000 Hz only"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("out.wav")));
        r = Run("$H render -q --no-resample odd.wav kept.wav");
        ASSERT_EQ(r.status, 0) << rate << "\n" << r.err;
        EXPECT_EQ(Read(Path("kept.wav")).samples, Read(Path("odd.wav")).samples) << rate;
    }
}

TEST_F(Command, ResampledOutputIsAsLongAsTheInput) {
    const int rates[] = {1000, 8000, 32000, 48000, 96000, 192000};
    for (int rate : rates) {
        const sf_count_t frames = rate / 4 + 7;
        WriteFile(Path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2,
                  Sine(rate, 2, frames, 0.3));
        const Result r = Run("$H render -q in.wav out.wav");
        ASSERT_EQ(r.status, 0) << rate << "\n" << r.err;
        const Audio out = Read(Path("out.wav"));
        EXPECT_EQ(out.rate, rate);
        EXPECT_EQ(out.frames(), static_cast<size_t>(frames)) << rate;
    }
}

TEST_F(Command, ResampledRendersAreTheSameEveryTime) {
    Write(Path("in48.wav"), 48000, 2, 1);
    ASSERT_EQ(Run("$H render -q in48.wav one.wav").status, 0);
    ASSERT_EQ(Run("$H render -q in48.wav two.wav").status, 0);
    const std::string one = Bytes(Path("one.wav"));
    EXPECT_GT(one.size(), 48000u * 4);
    EXPECT_EQ(one, Bytes(Path("two.wav")));
}

}  // namespace

namespace {

// The bytes of a 16-bit stereo WAV header announcing `data_bytes` of audio.
std::string WavHeader(uint32_t data_bytes) {
    std::string h = "RIFF";
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&h](uint32_t v) {
        for (int i = 0; i < 2; ++i) h += static_cast<char>(v >> (8 * i));
    };
    u32(36 + data_bytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    h += "data";
    u32(data_bytes);
    return h;
}

}  // namespace

TEST_F(Command, DamagedHeadersFailTheRenderAndLeaveTheOldOutput) {
    // Cut AIFF and Wave64 files read quietly as shorter ones; a WAV whose header announces no
    // audio before its samples reads as empty. Each is damaged.
    const std::string wav = Bytes(In());
    const std::string samples = wav.substr(44);
    for (const char* type : {"aiff", "w64"}) {
        ASSERT_EQ(Run(std::string("$H render -q --off in.wav whole.") + type).status, 0);
        const std::string whole = Bytes(Path(std::string("whole.") + type));
        std::ofstream(Path(std::string("cut.") + type), std::ios::binary)
            << whole.substr(0, whole.size() * 6 / 10);
    }
    std::ofstream(Path("nothing.wav"), std::ios::binary) << WavHeader(0) + samples;
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"$H render -q cut.aiff out.wav",
         "cannot read 'cut.aiff': it ends before the audio its header announces"},
        {"$H render -q cut.w64 out.wav",
         "cannot read 'cut.w64': it ends before the audio its header announces"},
        {"$H render -q nothing.wav out.wav",
         "cannot read 'nothing.wav': its header announces no audio, yet 352800 bytes"},
        {"cat nothing.wav | $H render -q - out.wav",
         "cannot read standard input: its header announces no audio, yet 352800 bytes"},
        {"$H render -q - out.wav < nothing.wav",
         "cannot read standard input: its header announces no audio, yet 352800 bytes"},
    };
    for (const auto& c : cases) {
        std::ofstream(Path("out.wav"), std::ios::binary) << "the old output";
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, 1) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
        EXPECT_TRUE(Bytes(Path("out.wav")) == "the old output") << c.line;
    }
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    // A header with no audio and nothing after it is an empty file: an empty render.
    std::ofstream(Path("empty.wav"), std::ios::binary) << WavHeader(0);
    const Result r = Run("$H render -q empty.wav out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("out.wav")).frames(), 0u);
}

TEST_F(Command, QuietFailurePrintsOnlyTheError) {
    // The read fails half-way through, after blocks were rendered: no progress line was shown
    // and none is ended.
    ASSERT_EQ(Run("$H render -q --off in.wav whole.flac").status, 0);
    const std::string flac = Bytes(Path("whole.flac"));
    std::ofstream(Path("cut.flac"), std::ios::binary) << flac.substr(0, flac.size() * 3 / 4);
    for (const char* options : {"-q", "-q --float"}) {
        const Result r = Run(std::string("$H render ") + options + " cut.flac out.wav");
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_EQ(r.err.rfind("halvora: cannot read 'cut.flac': ", 0), 0u) << options << "\n"
                                                                           << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << options << "\n" << r.err;
    }
}

TEST_F(Command, DeepSamplesAreRoundedToTheNearest16BitStep) {
    // 24-bit samples (value / 2^23) against the 16-bit ones the player's path passes on: to
    // the nearest step (a tie to the even one), full scale held at the top. Cutting the low
    // byte off would give 1, 1, -1, -2, 2, 3 and 32767 for the first seven.
    const struct {
        int sample24;
        int expected16;
    } cases[] = {
        {0x0001C0, 2},   {0x000181, 2},     {-0x000001, 0},      {-0x000170, -1},
        {0x000280, 2},   {0x000380, 4},     {0x7FFFFF, 32767},   {-0x800000, -32768},
        {-0x000180, -2}, {0x7FFF7F, 32767}, {-0x7FFF81, -32768}, {0, 0},
    };
    for (int channels : {1, 3}) {  // both pass the plug-in unchanged
        std::vector<int> samples;
        for (const auto& c : cases)
            for (int ch = 0; ch < channels; ++ch) samples.push_back(c.sample24 * 256);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(Path("deep.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_int(f, samples.data(), static_cast<sf_count_t>(std::size(cases)));
        sf_close(f);
        const Result r = Run("$H render -q deep.wav out.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = Read(Path("out.wav"));
        ASSERT_EQ(out.frames(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ(out.samples[i * channels + ch], cases[i].expected16)
                    << channels << " channels, 24-bit " << cases[i].sample24;
    }
}
