// tags.cpp - reading and writing tags and pictures with TagLib, by the format libsndfile saw.
#include "host/tags.h"

#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace halvora {

namespace {

enum class Kind { kNone, kFlac, kVorbis, kOpus, kWav, kAiff, kMpeg };

// Ogg is split by codec subtype, and any other Ogg codec gets kNone; WAVEX is treated as WAV.
Kind KindOf(int sf_format) {
    switch (sf_format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_FLAC:
            return Kind::kFlac;
        case SF_FORMAT_OGG:
            if ((sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) return Kind::kVorbis;
            if ((sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return Kind::kOpus;
            return Kind::kNone;
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return Kind::kWav;
        case SF_FORMAT_AIFF:
            return Kind::kAiff;
        case SF_FORMAT_MPEG:
            return Kind::kMpeg;
        default:
            return Kind::kNone;
    }
}

// The format's name for people: "the AU format".
std::string FormatName(int sf_format) {
    // Asks libsndfile, with no file handle, for the major format's info and upper-cases its
    // extension: "au" gives "the AU format". When the lookup fails, a generic phrase is used.
    SF_FORMAT_INFO info{};
    info.format = sf_format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.extension)
        return "the " +
               [](std::string s) {
                   for (char& c : s)
                       c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                   return s;
               }(info.extension) +
               " format";
    return "this format";
}

// Each constructor's false asks TagLib to skip audio properties and read tags only. The stream
// stays owned by the caller and must outlive the returned file, as in ReadTags, where it is
// declared first.
std::unique_ptr<TagLib::File> OpenTagged(TagLib::IOStream* stream, Kind kind) {
    switch (kind) {
        case Kind::kFlac:
            return std::make_unique<TagLib::FLAC::File>(
                stream, TagLib::ID3v2::FrameFactory::instance(), false);
        case Kind::kVorbis:
            return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, false);
        case Kind::kOpus:
            return std::make_unique<TagLib::Ogg::Opus::File>(stream, false);
        case Kind::kWav:
            return std::make_unique<TagLib::RIFF::WAV::File>(stream, false);
        case Kind::kAiff:
            return std::make_unique<TagLib::RIFF::AIFF::File>(stream, false);
        case Kind::kMpeg:
            return std::make_unique<TagLib::MPEG::File>(
                stream, TagLib::ID3v2::FrameFactory::instance(), false);
        case Kind::kNone:
            break;
    }
    return nullptr;
}

// The ID3v2 tag of the formats that keep one; null elsewhere or when there is none.
TagLib::ID3v2::Tag* Id3v2Of(TagLib::File* file, Kind kind, bool create) {
    // create true returns the tag and makes one if needed; false returns it only when the file
    // already has one. The static_casts depend on kind matching the type OpenTagged built.
    switch (kind) {
        case Kind::kWav: {
            auto* wav = static_cast<TagLib::RIFF::WAV::File*>(file);
            return create || wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
        }
        case Kind::kAiff: {
            auto* aiff = static_cast<TagLib::RIFF::AIFF::File*>(file);
            return create || aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
        }
        case Kind::kMpeg:
            return static_cast<TagLib::MPEG::File*>(file)->ID3v2Tag(create);
        default:
            return nullptr;
    }
}

TagLib::Ogg::XiphComment* XiphOf(TagLib::File* file, Kind kind) {
    if (kind == Kind::kVorbis) return static_cast<TagLib::Ogg::Vorbis::File*>(file)->tag();
    if (kind == Kind::kOpus) return static_cast<TagLib::Ogg::Opus::File*>(file)->tag();
    return nullptr;
}

// Fields that describe the input's audio, not the music: the rendered audio has its own.
bool Dropped(const std::string& name) {
    // rfind(prefix, 0) == 0 tests for a prefix only.
    return name.rfind("REPLAYGAIN_", 0) == 0 || name.rfind("R128_", 0) == 0 || name == "ENCODER" ||
           name == "ENCODING";
}

std::vector<unsigned char> BytesOf(const TagLib::ByteVector& v) {
    return std::vector<unsigned char>(v.data(), v.data() + v.size());
}

TagLib::ByteVector VectorOf(const std::vector<unsigned char>& bytes) {
    // The size is narrowed to unsigned int, as ByteVector takes it.
    return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<unsigned int>(bytes.size()));
}

Picture FromFlac(const TagLib::FLAC::Picture& p) {
    Picture out;
    // to8Bit(true) gives UTF-8, matching the strings written back with String::UTF8.
    out.mime = p.mimeType().to8Bit(true);
    out.type = static_cast<int>(p.type());
    out.description = p.description().to8Bit(true);
    out.data = BytesOf(p.data());
    out.width = p.width();
    out.height = p.height();
    out.depth = p.colorDepth();
    out.colors = p.numColors();
    return out;
}

TagLib::FLAC::Picture* ToFlac(const Picture& p) {
    // Returned raw: the callers hand it to addPicture, which takes ownership.
    auto* out = new TagLib::FLAC::Picture;
    out->setMimeType(TagLib::String(p.mime, TagLib::String::UTF8));
    out->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
    out->setDescription(TagLib::String(p.description, TagLib::String::UTF8));
    out->setData(VectorOf(p.data));
    out->setWidth(p.width);
    out->setHeight(p.height);
    out->setColorDepth(p.depth);
    out->setNumColors(p.colors);
    return out;
}

std::vector<Picture> PicturesOf(TagLib::File* file, Kind kind) {
    std::vector<Picture> pictures;
    // FLAC pictures come from the FLAC file's picture blocks, Ogg ones from the Xiph comment.
    // ID3v2 APIC frames carry no width, height, depth or colours, so those stay 0. Id3v2Of returns
    // null for FLAC, so ID3v2 pictures in a FLAC file are not read.
    TagLib::List<TagLib::FLAC::Picture*> flac;
    if (kind == Kind::kFlac) flac = static_cast<TagLib::FLAC::File*>(file)->pictureList();
    if (TagLib::Ogg::XiphComment* xiph = XiphOf(file, kind)) flac = xiph->pictureList();
    for (TagLib::FLAC::Picture* p : flac) pictures.push_back(FromFlac(*p));
    if (TagLib::ID3v2::Tag* id3 = Id3v2Of(file, kind, false)) {
        for (TagLib::ID3v2::Frame* f : id3->frameList("APIC")) {
            auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
            if (!apic) continue;
            Picture p;
            p.mime = apic->mimeType().to8Bit(true);
            p.type = static_cast<int>(apic->type());
            p.description = apic->description().to8Bit(true);
            p.data = BytesOf(apic->picture());
            pictures.push_back(std::move(p));
        }
    }
    return pictures;
}

void AddPictures(TagLib::File* file, Kind kind, const std::vector<Picture>& pictures) {
    // Pictures are added to whatever the file already holds. For WAV, AIFF and MPEG, Id3v2Of is
    // asked to create the tag, so a file without one still receives the pictures.
    for (const Picture& p : pictures) {
        if (kind == Kind::kFlac) {
            static_cast<TagLib::FLAC::File*>(file)->addPicture(ToFlac(p));
        } else if (TagLib::Ogg::XiphComment* xiph = XiphOf(file, kind)) {
            xiph->addPicture(ToFlac(p));
        } else if (TagLib::ID3v2::Tag* id3 = Id3v2Of(file, kind, true)) {
            auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
            apic->setTextEncoding(TagLib::String::UTF8);
            apic->setMimeType(TagLib::String(p.mime, TagLib::String::UTF8));
            apic->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
            apic->setDescription(TagLib::String(p.description, TagLib::String::UTF8));
            apic->setPicture(VectorOf(p.data));
            id3->addFrame(apic);
        }
    }
}

// "title, artist and 1 picture"
std::string Listed(const std::vector<std::string>& names, size_t pictures) {
    // Example: names {"title", "artist", "album"} with 2 pictures gives "title, artist, album and
    // 2 pictures"; a single item gets no joiner.
    std::vector<std::string> items = names;
    if (pictures > 0)
        items.push_back(std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures"));
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool WriteTo(TagLib::IOStream* stream, const std::string& name, int sf_format,
             const OutputTags& out, std::string* left_out, std::string* error) {
    left_out->clear();
    // kNone covers unknown formats and MPEG, which KindOf knows but the command does not write. In
    // that case stream is never used, which is why callers may pass null.
    const Kind kind = FormatHoldsTags(sf_format) ? KindOf(sf_format) : Kind::kNone;
    if (kind == Kind::kNone) {
        // Only worth a word when the input had something to keep.
        if (!out.tags.empty()) {
            std::vector<std::string> names;
            for (const auto& [key, values] : out.tags.fields) names.push_back(Lower(key));
            *left_out = name + ": " + FormatName(sf_format) +
                        " holds no tags: " + Listed(names, out.tags.pictures.size()) +
                        " were left out";
        }
        return true;
    }
    std::unique_ptr<TagLib::File> file = OpenTagged(stream, kind);
    // The file is reparsed from the stream the encoder just wrote; an invalid parse means the
    // output cannot be tagged.
    if (!file || !file->isValid()) {
        *error = "cannot write the tags of " + name + ": TagLib cannot read the file it wrote";
        return false;
    }
    TagLib::PropertyMap map;
    for (const auto& [key, values] : out.tags.fields) {
        TagLib::StringList list;
        for (const std::string& v : values) list.append(TagLib::String(v, TagLib::String::UTF8));
        map.insert(TagLib::String(key, TagLib::String::UTF8), list);
    }
    // Input REPLAYGAIN_* fields were dropped on read, so these are the only gain fields written.
    if (out.has_track_gain) {
        map.insert("REPLAYGAIN_TRACK_GAIN", TagLib::StringList(GainText(out.track.gain_db)));
        map.insert("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(PeakText(out.track.peak)));
    }
    // setProperties returns the entries this format's tag could not store. They are reported only
    // after save succeeds, so a failed save gives just the error.
    const TagLib::PropertyMap refused = file->setProperties(map);
    if (kind == Kind::kWav) {
        // Players that read only the RIFF INFO list find the fields it has there.
        static_cast<TagLib::RIFF::WAV::File*>(file.get())->InfoTag()->setProperties(map);
    }
    // Pictures go in after the text properties, and the single save writes both.
    AddPictures(file.get(), kind, out.tags.pictures);
    if (!file->save()) {
        *error = "cannot write the tags of " + name;
        return false;
    }
    if (!refused.isEmpty()) {
        std::vector<std::string> names;
        for (const auto& [key, values] : refused) names.push_back(Lower(key.to8Bit(true)));
        *left_out =
            name + ": " + FormatName(sf_format) + " cannot hold " + Listed(names, 0) + "; left out";
    }
    return true;
}

}  // namespace

std::string TrackTags::Value(const std::string& name) const {
    // Entries with no values are skipped, so a later duplicate of the same key can still supply
    // the answer.
    for (const auto& [key, values] : fields)
        if (key == name && !values.empty()) return values.front();
    return {};
}

std::string GainText(double gain_db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", gain_db);
    // Two-decimal rounding turns small negatives into "-0.00 dB" (for example -0.004), which is
    // written as "0.00 dB".
    return std::string(text) == "-0.00 dB" ? "0.00 dB" : text;
}

std::string PeakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

bool FormatHoldsTags(int sf_format) {
    const Kind kind = KindOf(sf_format);
    // MPEG tags are read (ReadTags accepts kMpeg) but never written.
    return kind != Kind::kNone && kind != Kind::kMpeg;
}

// Every failure yields empty tags, so a render never stops over tags. The stream is opened
// read-only, and fields keep TagLib's property-map order.
TrackTags ReadTags(const std::string& path, int sf_format, bool with_pictures) {
    TrackTags tags;
    const Kind kind = KindOf(sf_format);
    if (kind == Kind::kNone) return tags;
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen()) return tags;
    std::unique_ptr<TagLib::File> file = OpenTagged(&stream, kind);
    if (!file || !file->isValid()) return tags;
    for (const auto& [key, values] : file->properties()) {
        const std::string name = key.to8Bit(true);
        if (Dropped(name)) continue;
        std::vector<std::string> list;
        for (const TagLib::String& v : values) list.push_back(v.to8Bit(true));
        tags.fields.emplace_back(name, std::move(list));
    }
    if (with_pictures) tags.pictures = PicturesOf(file.get(), kind);
    return tags;
}

bool WriteTags(const std::string& path, const std::string& name, int sf_format,
               const OutputTags& tags, std::string* left_out, std::string* error) {
    // A format without tags still goes through WriteTo, with a null stream, to build the left-out
    // line.
    if (!FormatHoldsTags(sf_format))
        return WriteTo(nullptr, name, sf_format, tags, left_out, error);
    TagLib::FileStream stream(path.c_str(), false);
    // A stream that could be opened only for reading is refused as well, since save would fail.
    if (!stream.isOpen() || stream.readOnly()) {
        *error = "cannot write the tags of " + name + ": the file cannot be opened";
        return false;
    }
    return WriteTo(&stream, name, sf_format, tags, left_out, error);
}

bool WriteTagsInMemory(std::vector<unsigned char>* bytes, const std::string& name, int sf_format,
                       const OutputTags& tags, std::string* left_out, std::string* error) {
    if (!FormatHoldsTags(sf_format))
        return WriteTo(nullptr, name, sf_format, tags, left_out, error);
    // TagLib edits a copy held in the stream; *bytes is replaced only after WriteTo succeeds, so
    // it is unchanged on failure.
    TagLib::ByteVectorStream stream(VectorOf(*bytes));
    if (!WriteTo(&stream, name, sf_format, tags, left_out, error)) return false;
    *bytes = BytesOf(*stream.data());
    return true;
}

bool WriteAlbumGain(const std::string& path, const std::string& name, int sf_format,
                    const Gain& album, std::string* error) {
    const Kind kind = KindOf(sf_format);
    if (!FormatHoldsTags(sf_format)) return true;
    TagLib::FileStream stream(path.c_str(), false);
    std::unique_ptr<TagLib::File> file =
        stream.isOpen() && !stream.readOnly() ? OpenTagged(&stream, kind) : nullptr;
    if (!file || !file->isValid()) {
        *error = "cannot write the album gain of " + name + ": the file cannot be opened";
        return false;
    }
    // Starts from the existing map, so the track gain and every other field survive; replace
    // overwrites any earlier album values. Fields the format refuses are not reported here.
    TagLib::PropertyMap map = file->properties();
    map.replace("REPLAYGAIN_ALBUM_GAIN", TagLib::StringList(GainText(album.gain_db)));
    map.replace("REPLAYGAIN_ALBUM_PEAK", TagLib::StringList(PeakText(album.peak)));
    file->setProperties(map);
    if (!file->save()) {
        *error = "cannot write the album gain of " + name;
        return false;
    }
    return true;
}

}  // namespace halvora
