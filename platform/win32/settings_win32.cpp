// settings_win32.cpp - the current user's settings in the registry (HKEY_CURRENT_USER), and the
// files the plug-in unpacks at start.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace platform {

// Holds one open registry key; OpenSettingsKey allocates it and only CloseSettingsKey closes the
// handle and frees it.
struct SettingsKey {
    HKEY hkey;
};

// The path is relative to HKEY_CURRENT_USER. With create, a missing key is made and opened for
// reading and writing; without it, the key is opened for reading only, so writes through it fail.
// Returns null on any failure.
SettingsKey* OpenSettingsKey(const char* path, bool create) {
    if (!path) return nullptr;
    HKEY hkey = nullptr;
    LONG status;
    if (create) {
        status = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, &hkey, nullptr);
    } else {
        status = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &hkey);
    }
    if (status != ERROR_SUCCESS) return nullptr;
    SettingsKey* key = new (std::nothrow) SettingsKey{hkey};
    // If the allocation fails, the registry handle is closed so it does not stay open.
    if (!key) RegCloseKey(hkey);
    return key;
}

bool ReadSettingBinary(SettingsKey* key, const char* name, void* data, uint32_t* size) {
    if (!key || !size) return false;
    // On entry *size is the room in data; on success it becomes the bytes stored, and on failure
    // it is left as it was. With data null, the call only reports the value's length.
    DWORD bytes = *size;
    if (RegQueryValueExA(key->hkey, name, nullptr, nullptr, static_cast<BYTE*>(data), &bytes) !=
        ERROR_SUCCESS) {
        return false;  // missing, or longer than the room given (ERROR_MORE_DATA)
    }
    *size = bytes;
    return true;
}

bool ReadSettingString(SettingsKey* key, const char* name, std::string* value) {
    if (!key) return false;
    // The first query passes no buffer and only learns the stored length.
    DWORD bytes = 0;
    if (RegQueryValueExA(key->hkey, name, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return false;
    }
    // One zero byte more than stored, because a stored string need not end in a zero. For example,
    // "abc" stored as 3 bytes reads back as "abc".
    std::vector<char> text(bytes + 1, 0);
    if (RegQueryValueExA(key->hkey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS) {
        return false;
    }
    // strnlen stops at the first zero, so a stored terminator is not copied. A null value only
    // tests that the setting exists.
    if (value) value->assign(text.data(), strnlen(text.data(), bytes));
    return true;
}

bool WriteSettingDword(SettingsKey* key, const char* name, uint32_t value) {
    if (!key) return false;
    const DWORD v = value;
    return RegSetValueExA(key->hkey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                          sizeof v) == ERROR_SUCCESS;
}

bool WriteSettingBinary(SettingsKey* key, const char* name, const void* data, uint32_t size) {
    if (!key) return false;
    return RegSetValueExA(key->hkey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

bool WriteSettingString(SettingsKey* key, const char* name, const char* value) {
    if (!key || !value) return false;
    // The length counts the terminating zero, which REG_SZ stores with the text.
    return RegSetValueExA(key->hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

bool DeleteSettingValue(SettingsKey* key, const char* name) {
    return key && RegDeleteValueA(key->hkey, name) == ERROR_SUCCESS;
}

bool FlushSettingsKey(SettingsKey* key) {
    return key && RegFlushKey(key->hkey) == ERROR_SUCCESS;
}

bool CloseSettingsKey(SettingsKey* key) {
    // A null key counts as success, so the result of a failed open can be closed without a check.
    if (!key) return true;
    const bool ok = RegCloseKey(key->hkey) == ERROR_SUCCESS;
    delete key;
    return ok;
}

std::string SettingsLocation() {
    // Every key path in this file is relative to this root.
    return "HKEY_CURRENT_USER";
}

// ---- the host program and the plug-in's files ----------------------------------------------

std::string HostProgramPath() {
    // A path that does not fit is refused (the caller reports it) rather than cut short.
    wchar_t path[MAX_PATH];
    // A null module gives the running program's own file. A result of MAX_PATH means the path was
    // truncated.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return Utf8Path(path, n);
}

bool SetCurrentFolder(const std::string& folder) {
    const std::wstring wide = WidePath(folder);
    return !wide.empty() && SetCurrentDirectoryW(wide.c_str()) != 0;
}

bool FolderIsWritable(const std::string& folder) {
    // The read-only attribute of a folder says nothing about access: try to create a file.
    const std::wstring wide = WidePath(folder);
    wchar_t probe[MAX_PATH];
    // With 0 as the unique number, GetTempFileNameW creates an empty, uniquely named "qrb" file in
    // the folder, which proves files can be created there. The probe is deleted at once.
    if (wide.empty() || GetTempFileNameW(wide.c_str(), L"qrb", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
}

std::string UserCacheFolder() {
    return {};
}

bool WriteWholeFile(const std::string& path, const void* data, uint32_t size) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    // This writes straight into the target with CREATE_ALWAYS, which empties it first, so a failed
    // write leaves it short. One WriteFile takes the whole 32-bit size.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

}  // namespace platform
