// The halvora command as a process among others: stopped by signals at any moment, and fed and
// read through pipes in bounded memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

// The built command run with its standard input and output on pipes of the test's, every
// signal at its default (as a terminal starts it), TMPDIR in the test's folder.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::string& dir) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            std::vector<char*> argv = {const_cast<char*>(HALVORA_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(HALVORA_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        CloseInput();
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !waited_) Wait();
    }
    bool Send(const void* data, size_t size) const {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = write(in_, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    int out() const { return out_; }
    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal for a process a signal ended), and its peak memory.
    int Wait() {
        int status = 0;
        rusage usage{};
        wait4(pid_, &status, 0, &usage);
        waited_ = true;
        peak_kib_ = usage.ru_maxrss;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    long peak_kib() const { return peak_kib_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool waited_ = false;
    long peak_kib_ = 0;
};

// A 16-bit stereo WAV header announcing `frames` frames.
std::string WavHeader(uint32_t frames) {
    std::string h = "RIFF";
    auto put = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h += static_cast<char>(v >> (8 * i));
    };
    put(36 + frames * 4, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    h += "data";
    put(frames * 4, 4);
    return h;
}

// Sample bytes that every run makes alike: block `index` of a slow pattern, kept quiet.
std::vector<char> Block(size_t index, size_t size) {
    std::vector<char> b(size);
    for (size_t i = 0; i < size; i += 2) {
        const int16_t v =
            static_cast<int16_t>((static_cast<int>((index * size + i) / 2) % 2001) - 1000);
        std::memcpy(&b[i], &v, 2);
    }
    return b;
}

class Signals : public Command {
  protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directory(Path("tmp"));
        setenv("TMPDIR", Path("tmp").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        Command::TearDown();
    }
    // What a render left in the folder of its output and in TMPDIR, besides the named files.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename();
            if (name != "in.wav" && name != "out.wav" && name != "tmp" && name != "config" &&
                name != "stderr.txt")
                left.push_back(name);
        }
        for (const auto& e : fs::directory_iterator(dir_ + "/tmp"))
            left.push_back("tmp/" + e.path().filename().string());
        return left;
    }
    bool OutputStarted() const {
        bool hidden = false;
        for (const auto& e : fs::directory_iterator(dir_))
            hidden = hidden || e.path().filename().string().rfind(".out.wav.", 0) == 0;
        return hidden && !fs::is_empty(dir_ + "/tmp");
    }
};

TEST_F(Signals, EverySignalThatStopsARenderRemovesWhatItMade) {
    // The input comes through a pipe, so the signal falls at a known moment: before the input's
    // first byte (the private settings exist, the output not yet), or half-way through (the
    // hidden output is being written). An old output stays as it was.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    constexpr uint32_t kFrames = 44100 * 4;
    const std::string header = WavHeader(kFrames);
    for (int signal : signals) {
        for (bool half_way : {false, true}) {
            const std::string what =
                std::string(strsignal(signal)) + (half_way ? ", half-way" : ", before the input");
            std::ofstream(Path("out.wav"), std::ios::binary) << "the old output";
            Child child({"render", "-q", "-", "out.wav"}, dir_);
            ASSERT_GT(child.pid(), 0);
            if (half_way) {
                ASSERT_TRUE(child.Send(header.data(), header.size()));
                const std::vector<char> half = Block(0, kFrames * 2);
                ASSERT_TRUE(child.Send(half.data(), half.size()));
            }
            // Until the render has made its private settings (and, half-way, its hidden output).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(half_way ? OutputStarted() : !fs::is_empty(dir_ + "/tmp")) &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            kill(child.pid(), signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            child.CloseInput();
            EXPECT_EQ(child.Wait(), 128 + signal) << what;
            EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << what;
            EXPECT_TRUE(Bytes(Path("out.wav")) == "the old output") << what;
        }
    }
}

TEST_F(Signals, ASignalAtAnyEarlyMomentLeavesNothing) {
    // A file render stopped at every moment of its first milliseconds: before, during and after
    // it makes its private settings and its hidden output.
    Write(In(), 44100, 2, 20);
    for (int signal : {SIGINT, SIGHUP, SIGPIPE}) {
        for (int micros = 0; micros <= 6000; micros += 500) {
            std::ofstream(Path("out.wav"), std::ios::binary) << "the old output";
            Child child({"render", "-q", "in.wav", "out.wav"}, dir_);
            ASSERT_GT(child.pid(), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
            kill(child.pid(), signal);
            const int status = child.Wait();
            EXPECT_EQ(status, 128 + signal) << strsignal(signal) << " at " << micros << " us";
            EXPECT_EQ(Leftovers(), std::vector<std::string>{})
                << strsignal(signal) << " at " << micros << " us";
            EXPECT_TRUE(Bytes(Path("out.wav")) == "the old output")
                << strsignal(signal) << " at " << micros << " us";
        }
    }
}

TEST_F(Command, PipesAreStreamedInBoundedMemory) {
    // 256 MiB of WAV through standard input and output: with the effect off the samples come
    // out as they went in, and the command holds only blocks of them. The stream is made and
    // checked on the fly, never stored.
    constexpr size_t kBlock = 1 << 20;
    constexpr size_t kBlocks = 256;
    constexpr uint32_t kFrames = kBlock * kBlocks / 4;
    Child child({"render", "-q", "--off", "-", "-"}, dir_);
    ASSERT_GT(child.pid(), 0);
    std::thread feeder([&child] {
        const std::string header = WavHeader(kFrames);
        bool ok = child.Send(header.data(), header.size());
        for (size_t b = 0; ok && b < kBlocks; ++b) {
            const std::vector<char> block = Block(b, kBlock);
            ok = child.Send(block.data(), block.size());
        }
        child.CloseInput();
    });
    const std::string header = WavHeader(kFrames);
    std::vector<char> expected;
    std::vector<char> got(kBlock);
    size_t received = 0;
    size_t differing = 0;
    size_t next_block = 0;
    std::string head;
    for (;;) {
        const ssize_t n = read(child.out(), got.data(), got.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i, ++received) {
            if (received < header.size()) {
                head += got[i];
                continue;
            }
            const size_t at = received - header.size();
            if (at / kBlock >= next_block) expected = Block(next_block++, kBlock);
            if (at / kBlock >= kBlocks || got[i] != expected[at % kBlock]) ++differing;
        }
    }
    feeder.join();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(head, header);  // the length announced up front
    EXPECT_EQ(received, header.size() + kBlock * kBlocks);
    EXPECT_EQ(differing, 0u);
    // The whole stream would be 256 MiB in memory, twice over when built as well.
    EXPECT_LT(child.peak_kib(), 64 * 1024) << "peak memory " << child.peak_kib() << " KiB";
}

TEST_F(Command, PipedRendersEqualFileRenders) {
    // Standard input to standard output gives the samples of the file-to-file render, through
    // the plug-in and the float chain, for a format read as it comes (WAV) and one copied
    // first (FLAC), at 16 and 24 bits.
    WriteFile(Path("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, Tones(48000, 2, 1.5));
    ASSERT_EQ(Run("$H render -q --off in.wav in.flac").status, 0);
    for (const char* input : {"in.wav", "in24.wav", "in.flac"}) {
        for (const char* path : {"", " --float"}) {
            const std::string what = std::string(input) + path;
            ASSERT_EQ(Run(std::string("$H render -q") + path + " " + input + " file.wav").status, 0)
                << what;
            const Result r = Run(std::string("cat ") + input + " | $H render -q" + path +
                                 " - - | cat > piped.wav");
            ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
            const FloatAudio file = ReadFloats(Path("file.wav"));
            const FloatAudio piped = ReadFloats(Path("piped.wav"));
            EXPECT_EQ(piped.info.format, file.info.format) << what;
            EXPECT_EQ(piped.info.samplerate, file.info.samplerate) << what;
            EXPECT_EQ(piped.info.frames, file.info.frames) << what;
            EXPECT_TRUE(piped.samples == file.samples) << what;
        }
    }
}

}  // namespace
