// wav_file.h - 8- and 16-bit PCM WAV files read whole and written whole, for the Win32 stand-in
// of the player and the tests that check what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct WavAudio {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;          // 8 or 16
    std::vector<uint8_t> data;  // the interleaved frames as stored (little-endian)
    uint32_t Frames() const {
        return channels && bits ? static_cast<uint32_t>(data.size() / (channels * bits / 8u)) : 0;
    }
};

// Reads a RIFF/WAVE file of integer PCM (format tag 1, or an extensible header naming PCM).
// Chunks other than "fmt " and "data" are skipped. False with a reason on failure.
bool ReadWav(const std::wstring& path, WavAudio* audio, std::string* error);

// Writes a canonical 44-byte-header WAV file. False on failure.
bool WriteWav(const std::wstring& path, const WavAudio& audio);

}  // namespace standin
