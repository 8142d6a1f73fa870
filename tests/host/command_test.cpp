// The halvora command end to end: files, pipes, settings that persist, resampling, errors.
#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

TEST_F(Command, HelpAndVersion) {
    Result r = Run("$H --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("halvora render [options] IN OUT"), std::string::npos);
    EXPECT_NE(r.out.find("--speakers"), std::string::npos);
    r = Run("$H --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("halvora ", 0), 0u);
}

TEST_F(Command, ErrorsNameTheFileAndTheProblem) {
    const struct {
        const char* line;
        int status;
        const char* message;
    } cases[] = {
        {"$H render missing.wav out.wav", 1, "cannot read 'missing.wav'"},
        {"$H render in.wav out.xyz", 1, "unknown format 'xyz'"},
        {"$H render in.wav out", 1, "cannot tell the format"},
        {"$H render in.wav nofolder/out.wav", 1, "cannot write"},
        {"$H render in.wav in.wav", 1, "refusing to write over the input"},
        {"$H render --plugin /nonexistent.so in.wav out.wav", 1, "cannot load the plug-in"},
        {"echo not audio | $H render - out.wav", 1, "cannot read standard input"},
        {"$H render --angle 200 in.wav out.wav", 2, "10 to 120"},
        {"$H frobnicate", 2, "unknown command"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    EXPECT_FALSE(fs::exists(Path("out.wav.partial")));
}

TEST_F(Command, RendersAFileAtItsRateAndLength) {
    const Result r = Run("$H render in.wav out.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio in = Read(In());
    const Audio out = Read(Path("out.flac"));
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames(), in.frames());
    EXPECT_NE(out.samples, in.samples);  // the surround rendering changed it
}

TEST_F(Command, WorksInAPipe) {
    ASSERT_EQ(Run("$H render -q in.wav file.wav").status, 0);
    const Result r = Run("cat in.wav | $H render -q - - > piped.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("piped.wav")).samples, Read(Path("file.wav")).samples);
    const Result au = Run("$H render -q in.wav - --type au | cat > streamed.au");
    ASSERT_EQ(au.status, 0) << au.err;
    EXPECT_EQ(Read(Path("streamed.au")).samples, Read(Path("file.wav")).samples);
}

TEST_F(Command, SettingsPersistForTheNextRun) {
    // Options of a render are that render's alone; the stored settings stay as they were.
    Result r =
        Run("$H render -q --angle 60 --quality low --speakers headphones --pad in.wav "
            "a.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/config/halvora/settings"));
    r = Run("$H settings --angle 60 --quality low --speakers headphones --pad");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("angle           60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("low (8 taps)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("headphones"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pad             on"), std::string::npos) << r.out;
    ASSERT_EQ(Run("$H render -q in.wav b.wav").status, 0);  // remembered
    EXPECT_EQ(Read(Path("a.wav")).samples, Read(Path("b.wav")).samples);
    ASSERT_EQ(Run("$H render -q --angle 30 in.wav c.wav").status, 0);
    EXPECT_NE(Read(Path("a.wav")).samples, Read(Path("c.wav")).samples);

    r = Run("$H settings --reset");
    EXPECT_NE(r.out.find("angle           90"), std::string::npos) << r.out;
}

TEST_F(Command, EffectOffPassesTheAudioUnchanged) {
    ASSERT_EQ(Run("$H render -q --off in.wav out.wav").status, 0);
    EXPECT_EQ(Read(Path("out.wav")).samples, Read(In()).samples);
}

TEST_F(Command, MonoPassesUnlessUpmixed) {
    Write(Path("mono.wav"), 44100, 1);
    Result r = Run("$H render mono.wav out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mono"), std::string::npos);
    const Audio in = Read(Path("mono.wav"));
    EXPECT_EQ(Read(Path("out.wav")).samples, in.samples);

    r = Run("$H render -q --upmix mono.wav up.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio up = Read(Path("up.wav"));
    ASSERT_EQ(up.channels, 2);
    ASSERT_EQ(up.frames(), in.frames());
    size_t differing = 0;
    for (size_t i = 0; i < in.frames(); ++i) differing += up.samples[2 * i] != in.samples[i];
    EXPECT_GT(differing, in.frames() / 2);
}

TEST_F(Command, OtherRatesAreResampledForTheEffect) {
    Write(Path("in48.wav"), 48000, 2);
    Result r = Run("$H render in48.wav out48.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("44100"), std::string::npos) << r.err;
    const Audio in = Read(Path("in48.wav"));
    const Audio out = Read(Path("out48.wav"));
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.frames(), in.frames());
    EXPECT_NE(out.samples, in.samples);

    r = Run("$H render --no-resample in48.wav kept.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("passes unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(Read(Path("kept.wav")).samples, in.samples);
}

}  // namespace
