// Where a render writes and what it leaves alone: the temporary file, outputs that are not
// regular files, the stored settings, and renders running at once.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Command, TemporaryFileNeverMeetsAnExistingName) {
    // What a fixed temporary name would destroy or follow.
    std::ofstream(Path("a.wav.partial")) << "keep me";
    std::ofstream(Path("victim.txt")) << "keep me too";
    ASSERT_EQ(symlink("victim.txt", Path("b.wav.partial").c_str()), 0);
    for (const char* out : {"a.wav", "b.wav"}) {
        const Result r = Run(std::string("$H render -q in.wav ") + out);
        ASSERT_EQ(r.status, 0) << out << "\n" << r.err;
        EXPECT_EQ(Read(Path(out)).frames(), 88200u);
    }
    EXPECT_EQ(Bytes(Path("a.wav.partial")), "keep me");
    EXPECT_EQ(Bytes(Path("victim.txt")), "keep me too");
    EXPECT_TRUE(fs::is_symlink(Path("b.wav.partial")));

    // A format that refuses the rate once the file is being made: nothing is left.
    const std::vector<std::string> before = Names(dir_);
    const Result r = Run("$H render -q in.wav out.opus");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Names(dir_), before);
}

TEST_F(Command, OutputsThatAreNotRegularFiles) {
    ASSERT_EQ(Run("$H render -q in.wav plain.wav").status, 0);

    // A FIFO is written to, not replaced: its reader gets the whole file.
    ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
    Result r = Run("(cat fifo.wav > got.wav &) ; $H render -q in.wav fifo.wav; sleep 0.2");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 50 && Read(Path("got.wav")).frames() < 88200; ++i) usleep(100000);
    EXPECT_EQ(Read(Path("got.wav")).samples, Read(Path("plain.wav")).samples);
    struct stat st {};
    ASSERT_EQ(lstat(Path("fifo.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device is written to as well: the full device refuses the bytes, and stays a device.
    // As root (who could replace /dev/full itself) the test makes a node of its own for it.
    std::string full = "/dev/full";
    if (geteuid() == 0 && mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        full = Path("full");
    }
    r = Run("$H render -q in.wav " + full + " --type wav");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write '" + full + "'"), std::string::npos) << r.err;
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Anything else is refused.
    fs::create_directory(Path("folder.wav"));
    r = Run("$H render -q in.wav folder.wav");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("neither a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(Path("folder.wav")));
}

TEST_F(Command, RenderOptionsNeverReachTheStoredSettings) {
    ASSERT_EQ(Run("$H settings --angle 45 --pad").status, 0);
    const std::string store = dir_ + "/config/halvora/settings";
    const std::string stored = Bytes(store);

    // Each render alone, then all of them at once: the same output each time.
    const char* options[] = {"--angle 10",
                             "--angle 30",
                             "--angle 60",
                             "--angle 120",
                             "--off",
                             "--no-pad",
                             "--bass-cut",
                             "--quality low",
                             "--quality high",
                             "--speakers 10",
                             "--speakers 40",
                             "--speakers headphones",
                             "--no-smooth",
                             "--angle 75 --pad",
                             "--angle 15 --quality low",
                             ""};
    std::string together = "true";
    for (size_t i = 0; i < std::size(options); ++i) {
        const std::string n = std::to_string(i);
        const Result r =
            Run("$H render -q " + std::string(options[i]) + " in.wav alone" + n + ".wav");
        ASSERT_EQ(r.status, 0) << options[i] << "\n" << r.err;
        together += " & $H render -q " + std::string(options[i]) + " in.wav together" + n + ".wav";
    }
    // Their private stores go in a folder of this test's own, to see them gone afterwards.
    fs::create_directory(Path("tmp"));
    const Result r = Run("export TMPDIR=" + Path("tmp") + "; { " + together + "; wait; }");
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < std::size(options); ++i) {
        const std::string n = std::to_string(i);
        const Audio together_audio = Read(Path("together" + n + ".wav"));
        EXPECT_EQ(together_audio.frames(), 88200u) << options[i];
        EXPECT_EQ(together_audio.samples, Read(Path("alone" + n + ".wav")).samples) << options[i];
    }
    EXPECT_NE(Read(Path("alone0.wav")).samples, Read(Path("alone2.wav")).samples);
    EXPECT_EQ(Bytes(store), stored);  // the renders never wrote the store
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

TEST_F(Command, KilledRenderLeavesTheOldOutputOrTheNew) {
    Write(Path("long.wav"), 44100, 2, 20);
    ASSERT_EQ(Run("$H render -q --off long.wav old.wav").status, 0);
    ASSERT_EQ(Run("$H render -q long.wav new.wav").status, 0);
    const std::string old_bytes = Bytes(Path("old.wav"));
    const std::string new_bytes = Bytes(Path("new.wav"));
    for (const char* delay : {"0.05", "0.2", "0.5", "1"}) {
        fs::copy_file(Path("old.wav"), Path("out.wav"), fs::copy_options::overwrite_existing);
        const Result r = Run(std::string("$H render -q long.wav out.wav & sleep ") + delay +
                             "; kill -9 $! 2>/dev/null; wait");
        const std::string out = Bytes(Path("out.wav"));
        EXPECT_TRUE(out == old_bytes || out == new_bytes) << delay << ": " << out.size();
    }
    // What a killed render left behind does not disturb the next one.
    ASSERT_EQ(Run("$H render -q long.wav out.wav").status, 0);
    EXPECT_EQ(Bytes(Path("out.wav")), new_bytes);
}

}  // namespace
