// Tags, pictures and ReplayGain of rendered files, read back with TagLib as a player reads
// them.
#include <ebur128.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <map>

#include "tests/host/command_fixture.h"

namespace {

using namespace halvora_test;

// One picture as the tests write it and read it back; `type` is cast straight to both the FLAC
// picture type and the ID3v2 frame type, and `bytes` is a std::string so zero bytes survive.
struct TestPicture {
    std::string mime;
    int type = 0;
    std::string description;
    std::string bytes;
};

// Every byte value, so that nothing on the way may treat the picture as text.
std::string PictureBytes() {
    // Since 7 is odd, (i * 7) & 255 runs through all 256 byte values every 256 steps, so the 1024
    // bytes hold each value four times, zero and bytes above 127 included.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>((i * 7) & 255);
    return bytes;
}

// The ID3v2 tag of the formats that keep one, through TagLib's own classes.
TagLib::ID3v2::Tag* Id3v2Of(TagLib::File* file) {
    // A WAV file reaches its ID3v2 tag through its own accessor, while an AIFF file's tag() is
    // that tag; any other file gets null, and callers skip ID3v2 handling.
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return wav->ID3v2Tag();
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return aiff->tag();
    return nullptr;
}

void AddPicture(TagLib::File* file, const TestPicture& p) {
    const TagLib::ByteVector data(p.bytes.data(), static_cast<unsigned>(p.bytes.size()));
    // Builds a fresh picture on each call, so the FLAC and Xiph branches each hand over their own
    // object.
    auto flac_picture = [&] {
        auto* f = new TagLib::FLAC::Picture;
        f->setMimeType(p.mime);
        f->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
        f->setDescription(p.description);
        f->setData(data);
        return f;
    };
    // A FLAC file keeps pictures in its own list, an Ogg file as pictures in its Xiph comment, WAV
    // and AIFF as an APIC frame. A file matching none of these gets no picture and no error.
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        flac->addPicture(flac_picture());
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
        xiph->addPicture(flac_picture());
    } else if (TagLib::ID3v2::Tag* id3 = Id3v2Of(file)) {
        auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
        apic->setMimeType(p.mime);
        apic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
        apic->setDescription(p.description);
        apic->setPicture(data);
        id3->addFrame(apic);
    }
}

// Gathers pictures from every place AddPicture can put them, so a picture stored twice shows up as
// two entries, which the one-picture check below would catch.
std::vector<TestPicture> PicturesOf(TagLib::File* file) {
    std::vector<TestPicture> out;
    TagLib::List<TagLib::FLAC::Picture*> flac;
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) flac = f->pictureList();
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()))
        flac = xiph->pictureList();
    for (TagLib::FLAC::Picture* p : flac) {
        out.push_back({p->mimeType().to8Bit(true), static_cast<int>(p->type()),
                       p->description().to8Bit(true),
                       std::string(p->data().data(), p->data().size())});
    }
    if (TagLib::ID3v2::Tag* id3 = Id3v2Of(file)) {
        // Each frame listed under "APIC" is taken as an attached picture without a type check.
        for (TagLib::ID3v2::Frame* frame : id3->frameList("APIC")) {
            auto* p = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            out.push_back({p->mimeType().to8Bit(true), static_cast<int>(p->type()),
                           p->description().to8Bit(true),
                           std::string(p->picture().data(), p->picture().size())});
        }
    }
    return out;
}

// The title has non-ASCII letters to check that UTF-8 text comes back unchanged; the map's sorted
// keys keep the checks in a fixed order.
const std::map<std::string, std::string> kFields = {
    {"TITLE", "Ünïcödé Title"}, {"ARTIST", "The Artist"}, {"ALBUM", "The Album"},
    {"ALBUMARTIST", "Various"}, {"TRACKNUMBER", "3"},     {"DISCNUMBER", "2"},
    {"DATE", "1999"},           {"GENRE", "Ambient"},     {"COMMENT", "a comment"},
};

// Tags an input as a tagger would, with gain values that describe it, not its rendering.
void TagInput(const std::string& path, const TestPicture& picture) {
    TagLib::FileRef ref(path.c_str());
    ASSERT_FALSE(ref.isNull()) << path;
    TagLib::PropertyMap map;
    for (const auto& [key, value] : kFields)
        map.insert(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    // A gain of +9.99 dB differs from what the tones measure, so finding it in an output would
    // show the input's value was copied.
    map.insert("REPLAYGAIN_TRACK_GAIN", TagLib::StringList("+9.99 dB"));
    map.insert("REPLAYGAIN_ALBUM_GAIN", TagLib::StringList("+9.99 dB"));
    ref.file()->setProperties(map);
    AddPicture(ref.file(), picture);
    ASSERT_TRUE(ref.save()) << path;
}

// The ReplayGain gain of a file as libebur128 measures its samples.
double MeasuredGain(const std::string& path) {
    // Integrated loudness over all interleaved frames, turned into a gain against -18: a file
    // measured at -23 LUFS gives -18 - (-23) = +5 dB.
    const FloatAudio a = ReadFloats(path);
    ebur128_state* st = ebur128_init(static_cast<unsigned>(a.info.channels),
                                     static_cast<unsigned long>(a.info.samplerate), EBUR128_MODE_I);
    ebur128_add_frames_float(st, a.samples.data(), static_cast<size_t>(a.info.frames));
    double loudness = 0.0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return -18.0 - loudness;
}

TEST_F(Command, TagsAndPicturesReachEveryFormatThatHoldsThem) {
    const TestPicture picture{"image/png", 3, "front", PictureBytes()};
    const struct {
        const char* ext;
        int format;
        int rate;
        bool lossless;
    } formats[] = {
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, true},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, false},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, true},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, true},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string in = Path(std::string("in.") + f.ext);
        const std::string out = Path(std::string("out.") + f.ext);
        WriteFile(in, f.format, f.rate, 2, Tones(f.rate, 2, 2.0));
        TagInput(in, picture);
        // Each format is rendered into the same format, so the tags must pass through one writer
        // and reader per container.
        const Result r = Run(std::string("$H render -q in.") + f.ext + " out." + f.ext);
        ASSERT_EQ(r.status, 0) << r.err;

        TagLib::FileRef ref(out.c_str());
        ASSERT_FALSE(ref.isNull());
        const TagLib::PropertyMap map = ref.file()->properties();
        // The ASSERT on contains stops the test before front() is taken of an empty list.
        for (const auto& [key, value] : kFields) {
            ASSERT_TRUE(map.contains(key)) << key;
            EXPECT_EQ(map[key].front().to8Bit(true), value) << key;
        }
        const std::vector<TestPicture> pictures = PicturesOf(ref.file());
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].mime, picture.mime);
        EXPECT_EQ(pictures[0].type, picture.type);
        EXPECT_EQ(pictures[0].description, picture.description);
        EXPECT_TRUE(pictures[0].bytes == picture.bytes) << "the picture's bytes changed";

        // The input's gain values are gone; the output's own are measured on its samples.
        EXPECT_FALSE(map.contains("REPLAYGAIN_ALBUM_GAIN"));
        ASSERT_TRUE(map.contains("REPLAYGAIN_TRACK_GAIN"));
        ASSERT_TRUE(map.contains("REPLAYGAIN_TRACK_PEAK"));
        // atof reads the leading number and stops at the space, so "-3.21 dB" gives -3.21.
        const std::string gain = map["REPLAYGAIN_TRACK_GAIN"].front().to8Bit(true);
        EXPECT_EQ(gain.substr(gain.size() - 3), " dB") << gain;
        // The lossy encoders change the samples a little after the measurement.
        EXPECT_NEAR(std::atof(gain.c_str()), MeasuredGain(out), f.lossless ? 0.006 : 0.1);
        // The peak is read as a linear sample value: above 0.1 shows the tones were measured, at
        // most 1.0 shows full scale was not passed.
        const double peak = std::atof(map["REPLAYGAIN_TRACK_PEAK"].front().toCString());
        EXPECT_GT(peak, 0.1);
        EXPECT_LE(peak, 1.0);
    }
}

// AU keeps no tags, so the render reports what it drops, and only once although title, fields and
// picture are all lost.
TEST_F(Command, FormatWithoutTagsSaysSoOnce) {
    WriteFile(Path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, Tones(44100, 2, 1.0));
    TagInput(Path("in.flac"), {"image/jpeg", 3, "", "jpeg bytes"});
    Result r = Run("$H render in.flac out.au");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    // Each search starts one character past the last hit, so every occurrence is counted once.
    for (size_t at = r.err.find("holds no tags"); at != std::string::npos;
         at = r.err.find("holds no tags", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.err.find("title"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 picture"), std::string::npos) << r.err;
    // One second of tones at 44100 Hz gives 44100 frames, so the audio arrives whole despite the
    // dropped tags.
    EXPECT_EQ(Read(Path("out.au")).frames(), 44100u);
    // Quiet, and nothing to say for an input without tags.
    EXPECT_EQ(Run("$H render -q in.flac quiet.au").err, "");
    EXPECT_EQ(Run("$H render in.wav plain.au").err.find("tags"), std::string::npos);
}

}  // namespace
