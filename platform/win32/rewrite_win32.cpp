// rewrite_win32.cpp - giving an existing file new contents in one step.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace platform {

bool RewriteFile(const char* path, const void* data, size_t size) {
    if (!path || !*path || (!data && size)) return false;
    // The new contents go beside the file first; ReplaceFile then swaps them in and keeps the
    // old file's attributes and security, and a file that does not exist yet is moved there.
    // Paths are UTF-8 inside the platform layer and meet the system through its wide functions,
    // so a folder named outside the ANSI code page works.
    const std::wstring target = WidePath(path);
    if (target.empty()) return false;
    const std::wstring temp = target + L".new~";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (ok && size > 0) {
        const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        ok = WriteFile(file, p, chunk, &written, nullptr) && written == chunk;
        p += chunk;
        size -= chunk;
    }
    if (ok && !FlushFileBuffers(file)) ok = false;
    if (!CloseHandle(file)) ok = false;
    if (ok) {
        const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
        ok = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                    : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

}  // namespace platform
