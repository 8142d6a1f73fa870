// wav_file.cpp - reading and writing PCM WAV files through the Win32 file functions.
#include "host/win32/wav_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace standin {

namespace {

// Assembles four little-endian bytes; the top byte is cast first so that shifting it by 24 stays
// unsigned. For example, bytes 44 AC 00 00 give 44100.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Appends the least significant byte first, matching the order that Le32 reads.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Loads the whole file into bytes. Files of 1 GiB or more are refused. An empty file succeeds with
// no ReadFile call, and the handle is closed on every path once the file is open.
bool ReadWhole(const std::wstring& path, std::vector<uint8_t>* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x40000000;
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes->empty() ||
             (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
              got == bytes->size());
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

bool ReadWav(const std::wstring& path, WavAudio* audio, std::string* error) {
    std::vector<uint8_t> b;
    if (!ReadWhole(path, &b)) {
        *error = "cannot read the file";
        return false;
    }
    // Only the "RIFF" and "WAVE" tags are checked; the RIFF size at offset 4 is not used, so the
    // chunk walk is bounded by the real file size.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_format = false, have_data = false;
    size_t at = 12;
    // Each chunk is an 8-byte header (an id, then a 32-bit size) and its body. The walk ends at
    // the first "data" chunk, so any chunks after it are never looked at.
    while (at + 8 <= b.size() && !have_data) {
        const uint32_t size = Le32(b.data() + at + 4);
        const uint8_t* body = b.data() + at + 8;
        const size_t available = b.size() - at - 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
            // A format chunk that is too short or runs past the file ends the walk, which reports
            // "no format or no sample data".
            if (size < 16 || size > available) break;
            uint16_t tag = Le16(body);
            if (tag == 0xFFFE && size >= 26) tag = Le16(body + 24);  // extensible: the sub-format
            audio->channels = Le16(body + 2);
            audio->rate = Le32(body + 4);
            audio->bits = Le16(body + 14);
            if (tag != 1 || (audio->bits != 8 && audio->bits != 16) || audio->channels == 0) {
                *error = "not 8- or 16-bit integer PCM";
                return false;
            }
            have_format = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // A "data" chunk that comes before any "fmt " chunk ends the walk, because its frame
            // size is still unknown.
            if (!have_format) break;
            // The sample bytes are cut to whole frames. For 2 channels of 16 bits a frame is 4
            // bytes, so 10 bytes left in a cut file keep 8.
            const size_t n = size <= available ? size : available;  // a cut file: what is there
            const size_t frame = audio->channels * audio->bits / 8u;
            audio->data.assign(body, body + n / frame * frame);
            have_data = true;
        }
        // Chunk bodies are padded to an even length, so a chunk of size 7 moves the position by 8
        // + 7 + 1 = 16.
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    if (!have_data) {
        *error = "no format or no sample data";
        return false;
    }
    return true;
}

bool WriteWav(const std::wstring& path, const WavAudio& audio) {
    std::vector<uint8_t> out;
    out.reserve(44 + audio.data.size());
    // The block align is the size of one frame. For 2 channels of 16 bits it is 4, which gives a
    // byte rate of 44100 × 4 = 176400.
    const uint16_t align = static_cast<uint16_t>(audio.channels * audio.bits / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own 8 bytes: the 44-byte header less 8, plus the
    // data.
    Put32(out, static_cast<uint32_t>(36 + audio.data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, audio.channels);
    Put32(out, audio.rate);
    Put32(out, audio.rate * align);
    Put16(out, align);
    Put16(out, audio.bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, static_cast<uint32_t>(audio.data.size()));
    out.insert(out.end(), audio.data.begin(), audio.data.end());

    // CREATE_ALWAYS replaces an existing file, and the sharing mode of 0 keeps other opens out
    // while the file is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
        written == out.size();
    CloseHandle(file);
    return ok;
}

}  // namespace standin
