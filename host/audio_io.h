// audio_io.h - reading and writing audio files through libsndfile, as 16-bit samples (the
// player's path) or as floats (the float chain's path, which keeps the file's depth).
//
// Integer files deeper than 16 bits are rounded to the nearest 16-bit step (ties to even, as
// every other conversion of the command rounds), clipped at the top. Files whose samples are floats
// (float and double WAV, Ogg/Vorbis, Opus, MPEG) have their full scale at 1.0: they are scaled
// by 32768 and rounded, values beyond full scale are clipped, and a value that is not a number
// or infinite becomes silence (counted, so that the command can warn).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/replacing_file.h"

namespace halvora {

// Bytes of a file held in memory, seen by libsndfile as a seekable file.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

class AudioInput {
  public:
    AudioInput() = default;
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // A file, or "-": standard input. A pipe is read as it comes in for the formats whose
    // header comes whole before the audio (WAV, AIFF, AU); the others need to move about in
    // the file, and are first copied to an unnamed temporary file (TMPDIR, else /tmp), never to
    // memory.
    bool Open(const std::string& path, std::string* error);
    // Bytes of a whole file already in memory; name is how messages call it.
    bool OpenMemory(std::vector<unsigned char> bytes, const std::string& name, std::string* error);
    // Up to frames frames (at most kMaxReadFrames) as interleaved 16-bit samples; 0 at the end
    // of the data or on a read error (see Failed).
    sf_count_t Read(int16_t* samples, sf_count_t frames);
    // The same as floats, full scale 1.0: integer samples exactly (a 24-bit sample is
    // value / 2^23), float samples as they are, beyond full scale too; a value that is not a
    // finite number becomes silence and is counted.
    sf_count_t ReadFloat(float* samples, sf_count_t frames);
    // After Read returned 0: whether the data ended in a read error or before the frames its
    // header announces, with the reason (naming the file and libsndfile's message). (Open
    // refuses a file whose header announces more audio than it holds, or none when sample data
    // follows it.)
    bool Failed(std::string* error) const;
    // Samples that were not finite numbers and were read as silence.
    uint64_t non_finite() const { return non_finite_; }
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    sf_count_t frames() const { return exact_length_ ? info_.frames : 0; }  // 0 when unknown
    int format() const { return info_.format; }  // libsndfile's SF_FORMAT_* bits
    SNDFILE* handle() const { return file_; }    // for libsndfile's commands

    static constexpr sf_count_t kMaxReadFrames = 8192;

  private:
    bool Opened(const std::string& name, std::string* error);  // the checks after sf_open
    bool OpenStandardInput(const std::string& name, std::string* error);
    // A header that announces no audio: sample data after it makes the file damaged. `fd`
    // reads the file at any place (-1: the bytes are in memory, or it is a pipe).
    void CheckEmpty(int fd);
    bool Undamaged(std::string* error) const;  // false with the reason when damage_ is set
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    MemoryFile memory_;
    std::string name_;
    bool float_samples_ = false;
    std::string damage_;         // why the file is damaged, found at Open; empty when it is not
    bool exact_length_ = false;  // info_.frames is the exact length the header announces
    bool from_pipe_ = false;     // read as it comes in: libsndfile cannot go back
    std::vector<float> float_block_;  // kMaxReadFrames frames, made at Open
    std::vector<int> int_block_;      // the same for ReadFloat of integer files
    sf_count_t frames_read_ = 0;
    uint64_t non_finite_ = 0;
};

// Bits per sample of a libsndfile format's samples: 8 to 32 for integer PCM, 32 for float, 64
// for double; 0 for compressed formats that have no depth of their own (Vorbis, Opus, MPEG).
// FLAC, ALAC and the like count as the PCM they hold.
int DepthOf(int sf_format);

// A float sample (full scale 1.0) as a 16-bit sample: scaled by 32768, rounded to the nearest
// integer, clipped to the 16-bit range; not a finite number gives 0 and *non_finite counts it.
int16_t FloatToSample(float value, uint64_t* non_finite);

class AudioOutput {
  public:
    AudioOutput() = default;
    ~AudioOutput();  // an output not finished is removed
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // A file, or "-": standard output. A regular file (or a new one) is written under a
    // unique temporary name in its folder, created exclusively, and renamed over the path when
    // finished; the temporary file goes on any failure. An existing character device or FIFO
    // is written directly, as standard output is; any other kind of file is refused. type
    // names the format ("wav", "flac", ...); empty means the path's extension. The samples are
    // 16-bit unless `depth_of` names an input format whose depth is to be kept (see
    // OutputSubformat).
    //
    // WAV, AU and raw audio to standard output, a device or a FIFO are streamed as they are
    // written, in bounded memory: a WAV's header then announces `frames` (the input's length,
    // which the render keeps), or an unknown length when that is 0, and the file carries no
    // tags. The other formats go back to their header at the end and are built in memory.
    bool Open(const std::string& path, const std::string& type, int rate, int channels,
              std::string* error, int depth_of = 0, int64_t frames = 0);
    bool Write(const int16_t* samples, sf_count_t frames, std::string* error);
    // Floats, full scale 1.0: rounded to the nearest step of an integer format and held to its
    // range (no dither: the same input gives the same bytes); written as they are to a float
    // format.
    bool WriteFloat(const float* samples, sf_count_t frames, std::string* error);
    // Completes the file: CloseAudio, then Commit.
    bool Finish(std::string* error);

    // The two steps of Finish, between which the complete file can be tagged.
    // Writes the last of the audio; the file is not in place yet.
    bool CloseAudio(std::string* error);
    // Puts the file in place (renames a regular file over its path, sends a stream's bytes).
    bool Commit(std::string* error);
    // A regular file only, instead of Commit: flushes the hidden file to the disk and leaves
    // it for the caller to rename; *hidden gets its path.
    bool Release(std::string* hidden, std::string* error);

    // The complete file before it is in place: the hidden file of a regular file (empty
    // otherwise), the bytes of a stream built in memory (null otherwise).
    const std::string& hidden_path() const { return replacing_.temp_path(); }
    std::vector<unsigned char>* memory_bytes() { return to_memory_ ? &memory_.bytes : nullptr; }
    int format() const { return format_; }  // SF_FORMAT_* bits
    // Written as it goes to a stream, where nothing can be changed afterwards (no tags).
    bool streamed() const { return streamed_; }
    // How messages name the output.
    std::string name() const;

  private:
    std::string path_;
    int format_ = 0;
    int channels_ = 0;
    std::vector<int> int_block_;
    ReplacingFile replacing_;  // a regular file
    int fd_ = -1;              // a device or FIFO; -1 otherwise
    SNDFILE* file_ = nullptr;
    bool to_memory_ = false;
    bool streamed_ = false;
    bool pad_ = false;    // a streamed WAV's data wants a pad byte at the end
    int stream_fd_ = -1;  // a streamed WAV's samples go here, written by WriteBytes
    std::vector<unsigned char> bytes_;
    // Samples at libsndfile's 32-bit scale as a streamed WAV's bytes, sent to stream_fd_.
    bool WriteBytes(const int* samples, size_t count, std::string* error);
    MemoryFile memory_;
};

// The libsndfile major format for a type name or file extension ("wav", ".flac"), or 0.
int FormatForType(const std::string& type);

// The output format for a type (as FormatForType) that keeps the depth of an input of
// `input_format`: its own sample format when the output's type holds it, else the deepest
// integer the type holds (24-bit FLAC for float input); the type's own for compressed types.
int FormatKeepingDepth(int type_format, int input_format);

// The type name of a libsndfile format the command writes ("flac", "ogg", "opus", "wav",
// "aiff", "au", "caf", "w64"); empty for the formats it does not write (MPEG, RF64, ...).
std::string TypeOfFormat(int sf_format);

// The extension of a path without the dot, in lower case; empty when it has none.
std::string ExtensionOf(const std::string& path);

}  // namespace halvora
