// audio_io.h - reading and writing audio files through libsndfile, as 16-bit samples.
//
// Integer files are read as libsndfile gives them in 16 bits. Files whose samples are floats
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

    // A file, or "-": standard input, read whole first so that every format works in a pipe.
    bool Open(const std::string& path, std::string* error);
    // Bytes of a whole file already in memory; name is how messages call it.
    bool OpenMemory(std::vector<unsigned char> bytes, const std::string& name, std::string* error);
    // Up to frames frames (at most kMaxReadFrames) as interleaved 16-bit samples; 0 at the end
    // of the data or on a read error (see Failed).
    sf_count_t Read(int16_t* samples, sf_count_t frames);
    // After Read returned 0: whether the data ended in a read error or before the frames its
    // header announces, with the reason (naming the file and libsndfile's message).
    bool Failed(std::string* error) const;
    // Samples that were not finite numbers and were read as silence.
    uint64_t non_finite() const { return non_finite_; }
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    sf_count_t frames() const { return info_.frames; }  // 0 when unknown

    static constexpr sf_count_t kMaxReadFrames = 8192;

  private:
    bool Opened(const std::string& name, std::string* error);  // the checks after sf_open
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    MemoryFile memory_;
    std::string name_;
    bool float_samples_ = false;
    bool cut_short_ = false;          // the header announces more audio than the file holds
    std::vector<float> float_block_;  // kMaxReadFrames frames, made at Open
    sf_count_t frames_read_ = 0;
    uint64_t non_finite_ = 0;
};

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
    // names the format ("wav", "flac", ...); empty means the path's extension.
    bool Open(const std::string& path, const std::string& type, int rate, int channels,
              std::string* error);
    bool Write(const int16_t* samples, sf_count_t frames, std::string* error);
    // Completes the file. False with a reason when the last bytes could not be written.
    bool Finish(std::string* error);

  private:
    std::string path_;
    ReplacingFile replacing_;  // a regular file
    int fd_ = -1;              // a device or FIFO; -1 otherwise
    SNDFILE* file_ = nullptr;
    bool to_memory_ = false;
    MemoryFile memory_;
};

// The libsndfile major format for a type name or file extension ("wav", ".flac"), or 0.
int FormatForType(const std::string& type);

// The extension of a path without the dot, in lower case; empty when it has none.
std::string ExtensionOf(const std::string& path);

}  // namespace halvora
