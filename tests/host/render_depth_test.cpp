// Depth: the player's 16-bit path says so for deeper input; --float renders through the float
// chain with the player's settings and keeps the input's depth.
#include <cmath>

#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

// A file's samples at libsndfile's 32-bit integer scale, and its format.
struct Ints {
    int format = 0;
    std::vector<int> samples;
};

Ints ReadInts(const std::string& path) {
    Ints a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_int(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Command, FloatKeepsTheInputsDepth) {
    const struct {
        const char* in;
        int format;
        const char* out;
        int expected;  // the output's sample format
    } cases[] = {
        {"deep.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", SF_FORMAT_PCM_24},
        {"deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", SF_FORMAT_PCM_24},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "outf.wav", SF_FORMAT_FLOAT},
        // FLAC holds no floats: the deepest it holds.
        {"float2.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "outf.flac", SF_FORMAT_PCM_24},
        {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out16.wav", SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        WriteFile(Path(c.in), c.format, 44100, 2, Tones(44100, 2, 2.0));
        const Result r = Run(std::string("$H render -q --float ") + c.in + " " + c.out);
        ASSERT_EQ(r.status, 0) << r.err;
        const Ints in = ReadInts(Path(c.in));
        const Ints out = ReadInts(Path(c.out));
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.expected);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        EXPECT_NE(out.samples, in.samples);  // rendered
        // A 24-bit or float output uses the steps below 16 bits: it did not pass through 16
        // bits.
        size_t below_16_bits = 0;
        for (float v : ReadFloats(Path(c.out)).samples)
            below_16_bits += std::fabs(v * 32768.0f - std::nearbyint(v * 32768.0f)) > 1e-3f;
        if (c.expected == SF_FORMAT_PCM_16) {
            EXPECT_EQ(below_16_bits, 0u);
        } else {
            EXPECT_GT(below_16_bits, out.samples.size() / 2);
        }
    }
    // With the effect off, 24 bits pass exactly.
    ASSERT_EQ(Run("$H render -q --float --off deep.flac off.flac").status, 0);
    EXPECT_EQ(ReadInts(Path("off.flac")).samples, ReadInts(Path("deep.flac")).samples);
}

TEST_F(Command, FloatChainRendersThePlayersSettings) {
    // The float chain carries every value as a float where the player rounds to 16 bits: the
    // same settings give the same sound within rounding, while other settings sound otherwise.
    WriteFile(Path("music.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
              Tones(44100, 2, 2.0, 0.25));
    const char* settings[] = {"", "--angle 30 --quality high", "--speakers 10 --no-smooth",
                              "--speakers headphones --quality low",
                              "--canceller designed --speakers 25"};
    std::vector<Audio> renders;
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        ASSERT_EQ(Run(std::string("$H render -q ") + s + " music.wav player.wav").status, 0);
        ASSERT_EQ(Run(std::string("$H render -q --float ") + s + " music.wav float.wav").status, 0);
        const Audio player = Read(Path("player.wav"));
        const Audio floats = Read(Path("float.wav"));
        ASSERT_EQ(player.samples.size(), floats.samples.size());
        double signal = 0.0;
        double difference = 0.0;
        for (size_t i = 0; i < player.samples.size(); ++i) {
            signal += static_cast<double>(player.samples[i]) * player.samples[i];
            const double d = static_cast<double>(player.samples[i]) - floats.samples[i];
            difference += d * d;
        }
        EXPECT_LT(10 * std::log10(difference / signal), -40.0);
        renders.push_back(floats);
    }
    for (size_t i = 1; i < renders.size(); ++i) EXPECT_NE(renders[i].samples, renders[0].samples);
}

TEST_F(Command, FloatChainKeepsTheDesignedCancellerInStep) {
    // A click: through the designed canceller it comes out where it went in, as on the
    // player's path, not the canceller's delay later.
    std::vector<float> click(44100 * 2, 0.0f);
    click[2 * 10000] = click[2 * 10000 + 1] = 0.5f;
    WriteFile(Path("click.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, click);
    auto loudest = [&](const std::string& name) {
        const FloatAudio a = ReadFloats(Path(name));
        size_t at = 0;
        for (size_t i = 0; i < a.samples.size(); ++i)
            if (std::fabs(a.samples[i]) > std::fabs(a.samples[at])) at = i;
        return static_cast<long>(at / 2);
    };
    for (const char* rate : {"", "48000"}) {
        SCOPED_TRACE(rate);
        const std::string in = *rate ? std::string("click") + rate + ".wav" : "click.wav";
        if (*rate) {
            std::vector<float> c(48000 * 2, 0.0f);
            c[2 * 10000] = c[2 * 10000 + 1] = 0.5f;
            WriteFile(Path(in), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, c);
        }
        const std::string options = " --canceller designed --speakers 20 --no-smooth " + in;
        ASSERT_EQ(Run("$H render -q --float" + options + " f.wav").status, 0);
        ASSERT_EQ(Run("$H render -q" + options + " p.wav").status, 0);
        EXPECT_NEAR(loudest("f.wav"), 10000, 40);
        EXPECT_NEAR(loudest("f.wav"), loudest("p.wav"), 40);
        EXPECT_EQ(ReadFloats(Path("f.wav")).info.frames, ReadFloats(Path(in)).info.frames);
    }
}

TEST_F(Command, PlayersPathSaysOnceThatItRendersIn16Bits) {
    WriteFile(Path("deep.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, Tones(44100, 2, 1.0));
    WriteFile(Path("deep2.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, Tones(44100, 2, 1.0));
    Result r = Run("$H render deep.flac out.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "--float keeps"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("24-bit"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--float"), std::string::npos) << r.err;
    EXPECT_EQ(ReadInts(Path("out.flac")).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);

    const struct {
        const char* line;
        size_t notes;
    } cases[] = {
        {"$H render in.wav out.wav", 0},                      // 16 bits: nothing to say
        {"$H render -q deep.flac q.flac", 0},                 // quiet
        {"$H render --float deep.flac f.flac", 0},            // the depth is kept
        {"$H render deep.flac deep2.wav --output-dir o", 1},  // a batch says it once
    };
    for (const auto& c : cases) {
        r = Run(c.line);
        ASSERT_EQ(r.status, 0) << c.line << "\n" << r.err;
        EXPECT_EQ(Count(r.err, "--float keeps"), c.notes) << c.line << "\n" << r.err;
    }
}

}  // namespace
