// platform_win32.cpp - the platform layer on Windows (MinGW-w64 builds).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

namespace platform {

const char* const kLibrarySuffix = ".dll";
const char kPathSeparator = '\\';

namespace {
thread_local std::string g_last_load_error;
int g_self_marker;
}  // namespace

Module LoadModule(const char* path, uint32_t* error) {
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        const DWORD code = GetLastError();
        char text[64];
        std::snprintf(text, sizeof text, "GetLastError = %lu", static_cast<unsigned long>(code));
        g_last_load_error = text;
        if (error) *error = static_cast<uint32_t>(code);
        return nullptr;
    }
    g_last_load_error.clear();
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
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&g_self_marker), &module);
    return module;
}

std::string SelfModulePath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(SelfModule()), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::string(path, n);
}

std::vector<std::string> FindFiles(const char* folder, const char* suffix) {
    std::vector<std::string> names;
    std::string pattern = (folder && *folder) ? std::string(folder) + "\\*" : std::string("*");
    pattern += suffix ? suffix : "";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// "#300" stands for the numeric id 300, as FindResource itself understands it.
bool FindModuleResource(Module module, const char* type, const char* name, const void** data,
                        uint32_t* size) {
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

void ShowMessage(const char* caption, const char* text) {
    MessageBoxA(nullptr, text ? text : "", caption, MB_OK);
}

// ==== replacing a file (profile write-back) ===================================================

bool ReplaceFileAtomically(const char* from, const char* to) {
    if (!from || !to) return false;
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
