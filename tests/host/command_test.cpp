// The halvora command end to end: files, pipes, settings that persist, resampling, errors.
#include "tests/host/command_fixture.h"
#include "tools/over_level/loud_master.h"

namespace {

using namespace halvora_test;

TEST_F(Command, HelpAndVersion) {
    Result r = Run("$H --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("halvora render [options] IN OUT"), std::string::npos);
    EXPECT_NE(r.out.find("--speakers"), std::string::npos);
    r = Run("$H --version");
    EXPECT_EQ(r.status, 0);
    // rfind at position 0 matches only at the start, so the version output must begin with
    // "halvora ".
    EXPECT_EQ(r.out.rfind("halvora ", 0), 0u);
}

// Status 1 goes with files that cannot be read, written or loaded, and status 2 with bad options
// or commands, as the cases pair them.
TEST_F(Command, ErrorsNameTheFileAndTheProblem) {
    // Each case is a shell line, the exit status it must give and a piece of the message it must
    // print on stderr.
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
        // A failure prints the line and the whole stderr, so a wrong message can be seen.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
    }
    // After all the refused runs, neither out.wav nor an out.wav.partial may be there.
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    EXPECT_FALSE(fs::exists(Path("out.wav.partial")));
}

// The .flac extension alone chooses FLAC, and the rate, channels and length of in.wav carry over
// to the output.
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

// Writes 16-bit stereo at 44100 Hz.
void WritePcm(const std::string& path, const std::vector<int16_t>& pcm) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size() / 2));
    sf_close(f);
}

// A loud master through the headphone rendering goes past full scale: the render ends with one
// note saying how often the over-level stage acted, the file holds no flat top, and the advice
// works (with Pad the same master leaves no note). A track 6 dB lower leaves none, nor does -q.
TEST_F(Command, SaysAtTheEndHowOftenTheOverLevelStageActed) {
    // A tenth of a second of silence first, as tracks begin: the player's shelf, which makes
    // the Pad, opens from the preset library's flat design and reaches -6 dB within its first
    // ten milliseconds.
    std::vector<int16_t> loud(2 * 4410, 0);
    const std::vector<int16_t> master = overlevel::Master(44100, 2.0, -10.0);
    loud.insert(loud.end(), master.begin(), master.end());
    WritePcm(Path("loud.wav"), loud);
    // quiet.wav is loud.wav at half the amplitude, about 6 dB lower.
    WritePcm(Path("quiet.wav"), overlevel::Scaled(loud, 0.5));
    const std::string note = "over-level stage softened";

    Result r = Run("$H render --speakers headphones loud.wav out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    // The note is searched for again from one past where it was first found, so a second copy
    // fails the test.
    const size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said more than once";
    EXPECT_NE(r.err.find("% of the samples, by at most "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("would have passed full scale"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--pad"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    const Audio out = Read(Path("out.wav"));
    ASSERT_EQ(out.samples.size(), loud.size());
    // Stepping back two values compares each sample with the one before it on the same channel.
    // Two in a row at 32767 or more in magnitude count as a flat top, and the failure message
    // gives the frame, i / 2.
    for (size_t i = 2; i < out.samples.size(); ++i) {
        ASSERT_FALSE(std::abs(out.samples[i - 2]) >= 32767 && std::abs(out.samples[i]) >= 32767)
            << i / 2;
    }

    // The quiet track, --pad and -q must each render without the note.
    const char* const without_note[] = {"$H render --speakers headphones quiet.wav a.wav",
                                        "$H render --speakers headphones --pad loud.wav b.wav",
                                        "$H render -q --speakers headphones loud.wav c.wav"};
    for (const char* line : without_note) {
        r = Run(line);
        ASSERT_EQ(r.status, 0) << line << ": " << r.err;
        EXPECT_EQ(r.err.find(note), std::string::npos) << line << ": " << r.err;
    }
}

TEST_F(Command, WorksInAPipe) {
    ASSERT_EQ(Run("$H render -q in.wav file.wav").status, 0);
    // "-" stands for standard input and output; the piped render must give exactly the samples of
    // the file render.
    const Result r = Run("cat in.wav | $H render -q - - > piped.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("piped.wav")).samples, Read(Path("file.wav")).samples);
    // Output to stdout has no extension to tell the format, so --type au names it; read back as
    // .au, it must match the file render.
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
    // A render with options must not create the settings file.
    EXPECT_FALSE(fs::exists(dir_ + "/config/halvora/settings"));
    // The settings command stores the options and prints them back in aligned columns, which the
    // finds below match.
    r = Run("$H settings --angle 60 --quality low --speakers headphones --pad");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("angle           60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("low (8 taps)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("headphones"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pad             on"), std::string::npos) << r.out;
    // b.wav, rendered with no options, equals a.wav, so the stored settings were used; a one-off
    // --angle 30 then overrides them and changes the output.
    ASSERT_EQ(Run("$H render -q in.wav b.wav").status, 0);  // remembered
    EXPECT_EQ(Read(Path("a.wav")).samples, Read(Path("b.wav")).samples);
    ASSERT_EQ(Run("$H render -q --angle 30 in.wav c.wav").status, 0);
    EXPECT_NE(Read(Path("a.wav")).samples, Read(Path("c.wav")).samples);

    r = Run("$H settings --reset");
    // After --reset, the printed angle is back at 90.
    EXPECT_NE(r.out.find("angle           90"), std::string::npos) << r.out;
}

TEST_F(Command, EffectOffPassesTheAudioUnchanged) {
    ASSERT_EQ(Run("$H render -q --off in.wav out.wav").status, 0);
    EXPECT_EQ(Read(Path("out.wav")).samples, Read(In()).samples);
}

// Without --upmix, a mono file is copied unchanged, with a message on stderr that mentions mono.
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
    // Counts the frames where the upmix's left channel differs from the mono sample; more than
    // half of them must differ.
    for (size_t i = 0; i < in.frames(); ++i) differing += up.samples[2 * i] != in.samples[i];
    EXPECT_GT(differing, in.frames() / 2);
}

// A 48000 Hz input is rendered at 44100, as stderr reports, yet the output keeps 48000 Hz and the
// same length. With --no-resample the file passes unchanged.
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
