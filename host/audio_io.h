// audio_io.h - reading and writing audio files through libsndfile, as 16-bit samples.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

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
    // Up to frames frames as interleaved 16-bit samples; 0 at the end.
    sf_count_t Read(int16_t* samples, sf_count_t frames);
    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    sf_count_t frames() const { return info_.frames; }  // 0 when unknown
    std::string error() const;

  private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    MemoryFile memory_;
};

class AudioOutput {
  public:
    AudioOutput() = default;
    ~AudioOutput();  // an output not finished is removed
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // A file (written under a temporary name and renamed when finished), or "-": standard
    // output. type names the format ("wav", "flac", ...); empty means the path's extension.
    bool Open(const std::string& path, const std::string& type, int rate, int channels,
              std::string* error);
    bool Write(const int16_t* samples, sf_count_t frames, std::string* error);
    // Completes the file. False with a reason when the last bytes could not be written.
    bool Finish(std::string* error);

  private:
    std::string path_;
    std::string temp_;
    SNDFILE* file_ = nullptr;
    bool to_memory_ = false;
    MemoryFile memory_;
};

// The libsndfile major format for a type name or file extension ("wav", ".flac"), or 0.
int FormatForType(const std::string& type);

// The extension of a path without the dot, in lower case; empty when it has none.
std::string ExtensionOf(const std::string& path);

}  // namespace halvora
