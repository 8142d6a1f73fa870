// fuzz_support.h - what the fuzz targets share: a private folder for the files a target has to
// write, and a reader of the operation scripts some targets take.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of this process's own under $TMPDIR (or /tmp), made on first use.
inline const std::string& PrivateFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string f = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/halvora-fuzz-XXXXXX";
        if (!mkdtemp(f.data())) std::abort();
        return f;
    }();
    return folder;
}

// Writes bytes as the file at path; aborts when it cannot (the run would test nothing).
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

// Reads an operation script: bytes, 32-bit numbers and short texts, with defaults once the
// script has run out.
class Script {
  public:
    Script(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ >= end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
        return static_cast<int32_t>(v);
    }
    // A text of up to 255 bytes: a length byte, then the bytes (never a zero byte inside).
    std::string Text() {
        const size_t n = Byte();
        std::string s;
        for (size_t i = 0; i < n && p_ < end_; ++i) {
            const char c = static_cast<char>(*p_++);
            s += c ? c : ' ';
        }
        return s;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Where a target's input splits into a file and a script: the first occurrence of the mark.
constexpr char kScriptMark[] = "\n@@script@@\n";

inline size_t ScriptStart(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t at = all.find(kScriptMark);
    return at == std::string_view::npos ? size : at;
}

}  // namespace fuzz
