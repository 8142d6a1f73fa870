// wide_path.h - UTF-8 paths of the platform layer to and from the system's UTF-16 paths.
#pragma once

#include <string>

namespace platform {

// The UTF-16 form of a UTF-8 path; empty for null or text that is not UTF-8.
std::wstring WidePath(const char* path);
inline std::wstring WidePath(const std::string& path) {
    return WidePath(path.c_str());
}

// The UTF-8 form of n UTF-16 units.
std::string Utf8Path(const wchar_t* path, size_t n);

}  // namespace platform
