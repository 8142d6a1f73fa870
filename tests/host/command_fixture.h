// command_fixture.h - running the built halvora command in a folder of its own, with audio
// files to give it and to read back.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace halvora_test {

namespace fs = std::filesystem;

// Holds a file read as interleaved 16-bit samples, with its rate, channel count and SF_FORMAT
// bits. frames() divides by the channel count and gives 0 for a default Audio, whose channels is
// 0, as after a failed read.
struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// An unreadable file gives back the empty Audio, so a test compares against empty samples instead
// of crashing. The samples are sized frames × channels before sf_readf_short fills them, and
// libsndfile converts whatever format is stored to 16-bit.
inline Audio Read(const std::string& path) {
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
inline void Write(const std::string& path, int rate, int channels, int seconds = 2) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion here returns from Write only; the calling test goes on running, marked as
    // failed.
    ASSERT_NE(f, nullptr) << path;
    // Holds rate × seconds × channels interleaved values, e.g. 44100 × 2 × 2 = 176400 for the
    // stereo in.wav.
    std::vector<int16_t> s(static_cast<size_t>(rate) * seconds * channels);
    for (size_t i = 0; i < s.size() / channels; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channel 0 gets 440 Hz and every other channel 660 Hz; the amplitude of 10000 stays
            // inside the int16 range.
            const double hz = c == 0 ? 440.0 : 660.0;
            s[i * channels + c] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * i / rate));
        }
    }
    sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size() / channels));
    sf_close(f);
}

// Interleaved float frames, full scale 1.0: two tones (one for mono) at `amplitude`.
inline std::vector<float> Tones(int rate, int channels, double seconds, double amplitude = 0.3) {
    // rate * seconds is cut to whole frames before it is multiplied by channels, e.g. 44100 × 0.5
    // gives 22050 frames.
    std::vector<float> s(static_cast<size_t>(rate * seconds) * channels);
    for (size_t i = 0; i < s.size() / channels; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double hz = c == 0 ? 440.0 : 660.0;
            s[i * channels + c] =
                static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
        }
    }
    return s;
}

// A file of any format libsndfile writes (SF_FORMAT_* bits) holding `samples`.
inline void WriteFile(const std::string& path, int format, int rate, int channels,
                      const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // sf_strerror(nullptr) reports why the last open failed.
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    // The frame count is samples.size() / channels, so trailing values that do not fill a whole
    // frame are not written.
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
}

// A file's bytes, whole.
inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's samples as floats, full scale 1.0, with its format.
struct FloatAudio {
    SF_INFO info{};
    std::vector<float> samples;
};

// Like Read, but it keeps the whole SF_INFO and reads floats; a failed open leaves info zeroed and
// samples empty.
inline FloatAudio ReadFloats(const std::string& path) {
    FloatAudio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return a;
    a.samples.resize(static_cast<size_t>(a.info.frames) * a.info.channels);
    sf_readf_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return a;
}

struct Result {
    int status = -1;
    std::string out;  // standard output (text commands)
    std::string err;
};

class Command : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
        char name[] = "/tmp/halvora-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Pointing the XDG config and cache homes inside the folder keeps each run's stored
        // settings and caches in this test's folder, which TearDown removes; the settings test
        // looks for config/halvora/settings here.
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        // Every test starts with in.wav, two seconds of 44100 Hz stereo tones.
        Write(In(), 44100, 2);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string In() const { return dir_ + "/in.wav"; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell line with halvora standing for the built command.
    Result Run(const std::string& line) {
        const std::string err = dir_ + "/stderr.txt";
        // HALVORA_PATH is a string literal pasted into the line, so test lines write $H for the
        // command, and cd makes relative names land in dir_. Only stderr goes to stderr.txt;
        // stdout comes back through the pipe.
        const std::string command =
            "cd " + dir_ + " && H=" HALVORA_PATH " && " + line + " 2>" + err;
        Result r;
        FILE* p = popen(command.c_str(), "r");
        // If popen fails, the status stays -1 and out and err stay empty.
        if (!p) return r;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        // pclose waits for the shell, so stderr.txt is complete before it is read below.
        const int status = pclose(p);
        // The status as a shell reports it: the exit code, or 128 plus the signal number when a
        // signal ended the process.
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

}  // namespace halvora_test
