// tags.h - a rendered file keeps the tags and pictures of its input (TagLib), and carries
// ReplayGain values measured on the rendered audio itself.
//
// What is carried: every text field TagLib reads from the input (title, artist, album, album
// artist, track and disc numbers, date, genre, comment and the rest), except those that
// describe the input's audio rather than the music: its loudness (REPLAYGAIN_*, R128_*) and
// its encoder (ENCODER, ENCODING). Pictures are carried byte for byte with their type, MIME
// type and description. The formats libsndfile reads that have tags TagLib knows are FLAC,
// Ogg Vorbis, Opus, WAV, AIFF and MPEG; of those the command writes FLAC, Ogg Vorbis, Opus,
// WAV (an ID3v2 chunk, and the RIFF INFO list for the fields it has) and AIFF (an ID3v2 chunk).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvora {

struct Picture {
    std::string mime;  // "image/jpeg"
    int type = 3;      // the ID3v2 and FLAC picture type: 3 is the front cover
    std::string description;
    std::vector<unsigned char> data;
    // FLAC's own fields, carried between FLAC and Vorbis comments; 0 elsewhere.
    int width = 0;
    int height = 0;
    int depth = 0;
    int colors = 0;
};

struct TrackTags {
    // Field name as TagLib's property maps spell it ("TITLE", "ALBUMARTIST", "TRACKNUMBER")
    // and its values, UTF-8, in the order read.
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    std::vector<Picture> pictures;
    bool empty() const { return fields.empty() && pictures.empty(); }
    // The first value of a field; empty when there is none.
    std::string Value(const std::string& name) const;
};

// A ReplayGain value: gain in dB to the reference level, peak as a linear sample value.
struct Gain {
    double gain_db = 0.0;
    double peak = 0.0;
};

// How ReplayGain tags spell them: "-3.21 dB" and "0.987654".
std::string GainText(double gain_db);
std::string PeakText(double peak);

// The tags of a file that libsndfile reads as `sf_format` (its SF_INFO format), its pictures
// too unless told otherwise. A format without tags, or a file TagLib cannot make sense of,
// gives none: the render goes on.
TrackTags ReadTags(const std::string& path, int sf_format, bool with_pictures = true);

// Whether the command can write tags into files of `sf_format`.
bool FormatHoldsTags(int sf_format);

// What a render puts in its output: the input's tags and the track's ReplayGain.
struct OutputTags {
    TrackTags tags;
    bool has_track_gain = false;
    Gain track;
};

// Writes `tags` into the complete file at `path` (libsndfile's `sf_format`). False with a
// reason naming `name` when the file cannot be rewritten. *left_out gets a line for people
// naming what the format could not hold (empty when everything fitted).
bool WriteTags(const std::string& path, const std::string& name, int sf_format,
               const OutputTags& tags, std::string* left_out, std::string* error);
// The same on a whole file held in memory.
bool WriteTagsInMemory(std::vector<unsigned char>* bytes, const std::string& name, int sf_format,
                       const OutputTags& tags, std::string* left_out, std::string* error);

// Adds REPLAYGAIN_ALBUM_GAIN and REPLAYGAIN_ALBUM_PEAK to the tags of the file at `path`.
bool WriteAlbumGain(const std::string& path, const std::string& name, int sf_format,
                    const Gain& album, std::string* error);

}  // namespace halvora
