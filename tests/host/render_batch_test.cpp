// halvora render IN... --output-dir DIR: folders rendered into the same tree, renders at once
// giving what one at a time gives, album gain, failures named in the summary, and nothing
// half-written left behind.
#include <ebur128.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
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

// Every file below a folder, by its path relative to it.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) names.push_back(fs::path(e.path()).lexically_relative(dir));
    std::sort(names.begin(), names.end());
    return names;
}

void SetFields(const std::string& path, const std::map<std::string, std::string>& fields) {
    TagLib::FileRef ref(path.c_str());
    ASSERT_FALSE(ref.isNull()) << path;
    TagLib::PropertyMap map;
    for (const auto& [key, value] : fields) map.insert(key, TagLib::StringList(value));
    ref.file()->setProperties(map);
    ASSERT_TRUE(ref.save());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Field(const std::string& path, const std::string& key) {
    TagLib::FileRef ref(path.c_str());
    if (ref.isNull()) return "(unreadable)";
    const TagLib::PropertyMap map = ref.file()->properties();
    return map.contains(key) ? map[key].front().to8Bit(true) : "";
}

class Batch : public Command {
  protected:
    void Song(const std::string& name, double amplitude,
              int format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16) {
        fs::create_directories(fs::path(Path(name)).parent_path());
        WriteFile(Path(name), format, 44100, 2, Tones(44100, 2, 1.5, amplitude));
    }
};

TEST_F(Batch, FolderRendersIntoTheSameTree) {
    Song("lib/a/one.flac", 0.2);
    Song("lib/a/b/two.wav", 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Song("lib/--off.aiff", 0.3, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);  // a name like an option
    Song("lib/.hidden.flac", 0.2);
    Song("lib/$(touch pwned) 'x'.flac", 0.2);  // a name a shell would run
    std::ofstream(Path("lib/notes.txt")) << "not audio";
    std::ofstream(Path("lib/a/cover.jpg")) << "not audio";

    // Each keeps its format; the output folder may lie inside the input, and is not input.
    Result r = Run("$H render -q lib --output-dir lib/out --jobs 2");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> kept = {"$(touch pwned) 'x'.flac", "--off.aiff", "a/b/two.wav",
                                           "a/one.flac"};
    EXPECT_EQ(Tree(Path("lib/out")), kept);
    EXPECT_FALSE(fs::exists(Path("pwned")));
    EXPECT_FALSE(fs::exists(Path("lib/pwned")));
    for (const std::string& name : kept) {
        EXPECT_EQ(Read(Path("lib/out/" + name)).frames(), Read(Path("lib/" + name)).frames());
        EXPECT_EQ(Read(Path("lib/out/" + name)).format & SF_FORMAT_TYPEMASK,
                  Read(Path("lib/" + name)).format & SF_FORMAT_TYPEMASK);
    }
    // The file named like an option was rendered, not taken for --off.
    EXPECT_NE(Read(Path("lib/out/--off.aiff")).samples, Read(Path("lib/--off.aiff")).samples);
    // Run again: the earlier outputs are not rendered into lib/out/out.
    ASSERT_EQ(Run("$H render -q lib --output-dir lib/out").status, 0);
    EXPECT_EQ(Tree(Path("lib/out")), kept);

    // --type: one format, extensions to match; a file and a folder in one command, and an
    // output folder whose name starts like an option.
    r = Run("$H render -q in.wav lib/a --output-dir=-flac --type flac");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(Path("-flac")), (std::vector<std::string>{"b/two.flac", "in.flac", "one.flac"}));
    EXPECT_EQ(Read(Path("-flac/b/two.flac")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

TEST_F(Batch, RefusesToWriteOverItsInputs) {
    Song("lib/song.flac", 0.2);
    Song("lib/song.wav", 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string flac = Bytes(Path("lib/song.flac"));
    const std::string wav = Bytes(Path("lib/song.wav"));
    // Into its own folder each output is its input; as FLAC, song.wav's output would be
    // song.flac, another input of the same command.
    for (const char* line :
         {"$H render -q lib --output-dir lib", "$H render -q lib --output-dir lib --type flac"}) {
        const Result r = Run(line);
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(Count(r.err, "refusing to write over an input"), 2u) << r.err;
        EXPECT_EQ(Bytes(Path("lib/song.flac")), flac) << line;
        EXPECT_EQ(Bytes(Path("lib/song.wav")), wav) << line;
    }
    EXPECT_EQ(Tree(Path("lib")), (std::vector<std::string>{"song.flac", "song.wav"}));
}

TEST_F(Batch, DamagedFileFailsAloneAndIsNamed) {
    Song("lib/1.wav", 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Song("lib/2.wav", 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Song("lib/3.wav", 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Song("lib/4.flac", 0.2);
    // 2.wav is cut short (its header announces more); 4.flac is not FLAC at all.
    fs::resize_file(Path("lib/2.wav"), fs::file_size(Path("lib/2.wav")) / 2);
    std::ofstream(Path("lib/4.flac"), std::ios::trunc) << "not a FLAC file";
    const Result r = Run("$H render lib --output-dir out --jobs 2");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("rendered 2 of 4 files into out; 2 failed:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  lib/2.wav: cannot read 'lib/2.wav'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  lib/4.flac: cannot read 'lib/4.flac'"), std::string::npos) << r.err;
    // The others are complete; nothing half-written, no hidden files.
    EXPECT_EQ(Tree(Path("out")), (std::vector<std::string>{"1.wav", "3.wav"}));
    EXPECT_EQ(Read(Path("out/3.wav")).frames(), Read(Path("lib/3.wav")).frames());
}

TEST_F(Batch, StoppedBatchLeavesOnlyCompleteFiles) {
    for (int i = 0; i < 6; ++i) {
        fs::create_directories(Path("lib"));
        WriteFile(Path("lib/" + std::to_string(i) + ".flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                  44100, 2, Tones(44100, 2, 20.0));
    }
    for (const char* delay : {"0.3", "1", "2"}) {
        fs::remove_all(Path("out"));
        const Result r = Run(std::string("{ $H render -q lib --output-dir out --jobs 2 & sleep ") +
                             delay + "; kill -TERM $! 2>/dev/null; wait $!; echo $?; }");
        const int status = std::atoi(r.out.c_str());
        EXPECT_TRUE(status == 130 || status == 0) << delay << ": " << r.out << r.err;
        if (status == 130) {
            EXPECT_NE(r.err.find("interrupted: rendered"), std::string::npos) << r.err;
        }
        // Whatever is there is whole, and nothing hidden is left.
        if (!fs::exists(Path("out"))) continue;
        for (const std::string& name : Tree(Path("out"))) {
            EXPECT_NE(fs::path(name).filename().string()[0], '.') << delay << ": " << name;
            EXPECT_EQ(Read(Path("out/" + name)).frames(), 44100u * 20) << delay << ": " << name;
        }
    }
}

TEST_F(Batch, RendersAtOnceAsOneAtATimeWithAlbumGain) {
    // An album in a folder of its own, a second one split across two folders by its album
    // artist, a lone track of a third, and a track without tags.
    const struct {
        const char* name;
        double amplitude;
        const char* album;
        const char* album_artist;
    } songs[] = {
        {"lib/a/1.flac", 0.1, "A", ""},          {"lib/a/2.flac", 0.4, "A", ""},
        {"lib/a/3.flac", 0.2, "A", ""},          {"lib/b/cd1/1.flac", 0.3, "B", "Band"},
        {"lib/b/cd2/1.flac", 0.05, "B", "Band"}, {"lib/c/1.flac", 0.3, "C", ""},
        {"lib/loose.flac", 0.3, "", ""},
    };
    for (const auto& s : songs) {
        Song(s.name, s.amplitude);
        std::map<std::string, std::string> fields;
        if (*s.album) fields["ALBUM"] = s.album;
        if (*s.album_artist) fields["ALBUMARTIST"] = s.album_artist;
        SetFields(Path(s.name), fields);
    }
    fs::create_directory(Path("tmp"));
    const std::string env = "export TMPDIR=" + Path("tmp") + "; ";
    Result r = Run(env + "$H render -q lib --output-dir one --jobs 1");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(env + "$H render -q lib --output-dir three --jobs 3");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Tree(Path("one")), Tree(Path("three")));
    for (const std::string& name : Tree(Path("one")))
        EXPECT_TRUE(Bytes(Path("one/" + name)) == Bytes(Path("three/" + name))) << name;
    EXPECT_TRUE(fs::is_empty(Path("tmp")));  // the private settings went with their renders

    // The album's gain: all its tracks measured as one, the same value in each.
    auto album_gain = [&](const std::vector<std::string>& names) {
        std::vector<ebur128_state*> states;
        for (const std::string& n : names) {
            const FloatAudio a = ReadFloats(Path("one/" + n));
            states.push_back(ebur128_init(2, 44100, EBUR128_MODE_I));
            ebur128_add_frames_float(states.back(), a.samples.data(), a.info.frames);
        }
        double loudness = 0.0;
        ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
        for (ebur128_state*& st : states) ebur128_destroy(&st);
        return -18.0 - loudness;
    };
    const struct {
        std::vector<std::string> tracks;
    } albums[] = {{{"a/1.flac", "a/2.flac", "a/3.flac"}}, {{"b/cd1/1.flac", "b/cd2/1.flac"}}};
    for (const auto& album : albums) {
        const double expected = album_gain(album.tracks);
        for (const std::string& track : album.tracks) {
            const std::string gain = Field(Path("one/" + track), "REPLAYGAIN_ALBUM_GAIN");
            ASSERT_FALSE(gain.empty()) << track;
            EXPECT_NEAR(std::atof(gain.c_str()), expected, 0.006) << track;
            EXPECT_EQ(gain, Field(Path("one/" + album.tracks[0]), "REPLAYGAIN_ALBUM_GAIN"));
            EXPECT_FALSE(Field(Path("one/" + track), "REPLAYGAIN_ALBUM_PEAK").empty());
        }
    }
    // The tracks differ in level: the album's gain is not any track's.
    EXPECT_NE(Field(Path("one/a/1.flac"), "REPLAYGAIN_ALBUM_GAIN"),
              Field(Path("one/a/1.flac"), "REPLAYGAIN_TRACK_GAIN"));
    for (const char* alone : {"c/1.flac", "loose.flac"}) {
        EXPECT_EQ(Field(Path("one/") + alone, "REPLAYGAIN_ALBUM_GAIN"), "") << alone;
        EXPECT_NE(Field(Path("one/") + alone, "REPLAYGAIN_TRACK_GAIN"), "") << alone;
    }
}

TEST_F(Batch, CommandLineMistakes) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"$H render in.wav --output-dir o --jobs 0", "--jobs wants"},
        {"$H render in.wav out.wav --jobs 2", "--output-dir"},
        {"$H render in.wav a.wav b.wav", "--output-dir"},
        {"$H render - --output-dir o", "standard input"},
        {"$H render --output-dir o", "wants inputs"},
        {"$H settings --float", "settings takes only"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, 2) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("o")));
}

}  // namespace
