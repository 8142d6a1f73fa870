// The halvora command end to end: files, pipes, settings that persist, resampling, errors.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Audio Read(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_short(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// Two seconds of two different tones (or one, for mono).
void Write(const std::string& path, int rate, int channels, int seconds = 2) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    std::vector<int16_t> s(static_cast<size_t>(rate) * seconds * channels);
    for (size_t i = 0; i < s.size() / channels; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double hz = c == 0 ? 440.0 : 660.0;
            s[i * channels + c] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * i / rate));
        }
    }
    sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
    sf_close(f);
}

struct Result {
    int status = -1;
    std::string out;  // standard output (text commands)
    std::string err;
};

class Command : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/halvora-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        Write(In(), 44100, 2);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string In() const { return dir_ + "/in.wav"; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell line with halvora standing for the built command.
    Result Run(const std::string& line) {
        const std::string err = dir_ + "/stderr.txt";
        const std::string command =
            "cd " + dir_ + " && H=" HALVORA_PATH " && " + line + " 2>" + err;
        Result r;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        FILE* e = std::fopen(err.c_str(), "r");
        if (e) {
            while ((n = fread(buffer, 1, sizeof buffer, e)) > 0) r.err.append(buffer, n);
            std::fclose(e);
        }
        return r;
    }
    std::string dir_;
};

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
    Result r =
        Run("$H render -q --angle 60 --quality low --speakers headphones --pad in.wav "
            "a.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run("$H settings");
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
