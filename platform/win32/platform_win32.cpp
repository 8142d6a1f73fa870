// platform_win32.cpp - the platform layer on Windows (MinGW-w64 builds).
//
// Paths travel as UTF-8 and meet the system only through its wide-character functions, so a
// player installed in a folder whose name the ANSI code page cannot spell still works. Texts
// shown to the listener stay 8-bit ANSI.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace platform {

const char* const kLibrarySuffix = ".dll";
const char kPathSeparator = '\\';

namespace {
// A plain value, not a thread_local object: a thread-local object with a destructor makes the
// C++ runtime register a thread-exit hook that pins this library in memory, so a player could
// never unload the plug-in.
char g_last_load_error[64];
int g_self_marker;
}  // namespace

std::wstring WidePath(const char* path) {
    if (!path) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n) - 1);
    return wide;
}

std::string Utf8Path(const wchar_t* path, size_t n) {
    if (!path || n == 0) return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), text.data(), bytes, nullptr,
                        nullptr);
    return text;
}

Module LoadModule(const char* path, uint32_t* error) {
    const std::wstring wide = WidePath(path);
    HMODULE module = wide.empty() ? nullptr : LoadLibraryW(wide.c_str());
    if (!module) {
        const DWORD code = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
        std::snprintf(g_last_load_error, sizeof g_last_load_error, "GetLastError = %lu",
                      static_cast<unsigned long>(code));
        if (error) *error = static_cast<uint32_t>(code);
        return nullptr;
    }
    g_last_load_error[0] = '\0';
    if (error) *error = 0;
    return module;
}

void* FindSymbol(Module module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(Module module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

std::string LastLoadError() {
    return g_last_load_error;
}

Module SelfModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&g_self_marker), &module);
    return module;
}

std::string SelfModulePath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(SelfModule()), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return Utf8Path(path, n);
}

std::FILE* OpenFile(const char* path, const char* mode) {
    const std::wstring wide = WidePath(path);
    const std::wstring wide_mode = WidePath(mode);
    if (wide.empty() || wide_mode.empty()) return nullptr;
    return _wfopen(wide.c_str(), wide_mode.c_str());
}

bool RemoveFile(const char* path) {
    const std::wstring wide = WidePath(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

namespace {

// Whether name ends with suffix, without regard to case.
bool EndsWithNoCase(const wchar_t* name, const std::wstring& suffix) {
    const size_t n = std::wcslen(name);
    if (n < suffix.size()) return false;
    return CompareStringOrdinal(name + n - suffix.size(), static_cast<int>(suffix.size()),
                                suffix.c_str(), static_cast<int>(suffix.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> FindFiles(const char* folder, const char* suffix) {
    std::vector<std::string> names;
    const std::wstring wide_suffix = WidePath(suffix ? suffix : "");
    std::wstring pattern = (folder && *folder) ? WidePath(folder) + L"\\*" : std::wstring(L"*");
    pattern += wide_suffix;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        // The search also matches the short 8.3 names, so "*.dll" finds "d.dllx" and
        // "name.dll_old" through theirs; only the real name counts.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            EndsWithNoCase(found.cFileName, wide_suffix)) {
            names.push_back(Utf8Path(found.cFileName, std::wcslen(found.cFileName)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// "#300" stands for the numeric id 300, as FindResource itself understands it.
bool FindModuleResource(Module module, const char* type, const char* name, const void** data,
                        uint32_t* size) {
    if (!type || !name) return false;
    HMODULE hmodule = static_cast<HMODULE>(module ? module : SelfModule());
    HRSRC info = FindResourceA(hmodule, name, type);
    if (!info) return false;
    HGLOBAL loaded = LoadResource(hmodule, info);
    if (!loaded) return false;
    const void* bytes = LockResource(loaded);
    if (!bytes) return false;
    if (data) *data = bytes;
    if (size) *size = SizeofResource(hmodule, info);
    return true;
}

struct Lock {
    CRITICAL_SECTION section;
};

Lock* CreateLock() {
    Lock* lock = new (std::nothrow) Lock;
    if (lock) InitializeCriticalSection(&lock->section);
    return lock;
}

void DestroyLock(Lock* lock) {
    if (!lock) return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}

void EnterLock(Lock* lock) {
    EnterCriticalSection(&lock->section);
}
void LeaveLock(Lock* lock) {
    LeaveCriticalSection(&lock->section);
}

void ShowMessage(const char* caption, const char* text, MessageIcon icon) {
    UINT style = MB_OK | MB_SETFOREGROUND;
    switch (icon) {
        case MessageIcon::kNone:
            break;
        case MessageIcon::kError:
            style |= MB_ICONERROR;
            break;
        case MessageIcon::kWarning:
            style |= MB_ICONWARNING;
            break;
        case MessageIcon::kInformation:
            style |= MB_ICONINFORMATION;
            break;
    }
    MessageBoxA(nullptr, text ? text : "", caption, style);
}

// ==== replacing a file (profile write-back) ===================================================

}  // namespace platform
