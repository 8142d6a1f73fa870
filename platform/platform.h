// platform.h - the only interface through which Halvora talks to the operating system.
//
// Two implementations sit behind it: posix/ (the Linux build, where the Windows services are
// stood in for) and win32/ (the MinGW builds that ship). Everything here is plain functions over
// opaque handles so that each module (effect pack, plug-in, tools, tests) can link its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// ---- dynamic libraries -----------------------------------------------------------------------

using Module = void*;

// File name suffix of a dynamic library on this platform: ".so" or ".dll".
extern const char* const kLibrarySuffix;

// Loads the library at path. On failure returns null and stores the system's error code (the
// Win32 error number; on POSIX 1) in *error when error is not null.
Module LoadModule(const char* path, uint32_t* error);

// Address of an exported symbol, or null.
void* FindSymbol(Module module, const char* name);

// Unloads a library loaded by LoadModule. A null module is ignored.
void UnloadModule(Module module);

// The text of the most recent loader failure of this module (empty when there is none known).
// Libraries are loaded on the player's window thread, so one record serves.
std::string LastLoadError();

// Handle of the module this code is linked into (the library, or the program itself).
Module SelfModule();

// Full path of the module this code is linked into; empty when it cannot be told.
std::string SelfModulePath();

// ---- files and folders -----------------------------------------------------------------------
//
// Paths are UTF-8 text on every platform. The Windows build hands them to the system's
// wide-character functions, so a folder whose name the ANSI code page cannot spell works too.

// Opens a file as std::fopen does (mode "rb", "wb", ...); null on failure.
std::FILE* OpenFile(const char* path, const char* mode);

// Deletes a file; false when it could not be deleted.
bool RemoveFile(const char* path);

// Names (not paths) of the regular files in folder whose names end with suffix (compared
// without regard to case, as the Windows file search does), in the order the file system's
// search returns them. A null or empty folder means the current folder. An unreadable folder
// gives an empty list.
std::vector<std::string> FindFiles(const char* folder, const char* suffix);

// Path separator of this platform: '/' or '\\'.
extern const char kPathSeparator;

// ---- embedded resources ----------------------------------------------------------------------

// A resource is looked up, as on Windows, by type and name. Numeric types and names are
// written "#300"; textual ones as they are ("DATA", "TUVO"). Comparison ignores case.
// On success *data points at the resource bytes, which stay valid while the module is
// loaded, and *size holds their count. A null module means the calling module itself.
bool FindModuleResource(Module module, const char* type, const char* name, const void** data,
                        uint32_t* size);

// ---- the lock --------------------------------------------------------------------------------

// A recursive mutual-exclusion lock (a critical section on Windows).
struct Lock;
Lock* CreateLock();
void DestroyLock(Lock* lock);  // null is ignored
void EnterLock(Lock* lock);
void LeaveLock(Lock* lock);

// ---- message boxes ---------------------------------------------------------------------------

// The symbol a message box shows beside its text.
enum class MessageIcon { kNone, kError, kWarning, kInformation };

// Shows a message with an OK button, the given icon and no owner window, and waits until it is
// answered. A null caption means the system's default ("Error"). On Linux the message is one
// line on standard error, caption first.
void ShowMessage(const char* caption, const char* text, MessageIcon icon = MessageIcon::kNone);

// ==== the settings store and the plug-in's files ===============================================
//
// The current user's settings are named values under a key path ("Software\\Orvane\\Halvora"),
// as the Windows registry keeps them under HKEY_CURRENT_USER. On Linux every key lives in one
// text file, $XDG_CONFIG_HOME/halvora/settings (default ~/.config/halvora/settings), which is
// rewritten whole and atomically (a temporary file renamed over it) when a key is flushed or
// closed after a change, so that a crash or a second process never sees half a file.
//
// Values keep a type (number, bytes, text) but, as with the registry, a read does not check it:
// a number is its four little-endian bytes.

struct SettingsKey;

// Opens the key at path. Without create: null when the key does not exist (a first run).
// With create: creates it when missing; null when the store cannot be opened for writing.
SettingsKey* OpenSettingsKey(const char* path, bool create);

// A 32-bit number. False when the value is missing or holds more than four bytes; a shorter
// value is read into the low bytes of zero.
bool ReadSettingDword(SettingsKey* key, const char* name, uint32_t* value);
// At most *size bytes into data. False when the value is missing or longer than *size; on
// success *size holds the bytes read.
bool ReadSettingBinary(SettingsKey* key, const char* name, void* data, uint32_t* size);
// A text value (its bytes up to the first zero byte for a value of another type).
bool ReadSettingString(SettingsKey* key, const char* name, std::string* value);

bool WriteSettingDword(SettingsKey* key, const char* name, uint32_t value);
bool WriteSettingBinary(SettingsKey* key, const char* name, const void* data, uint32_t size);
bool WriteSettingString(SettingsKey* key, const char* name, const char* value);
// Removes a value; false when there was none.
bool DeleteSettingValue(SettingsKey* key, const char* name);

// Makes the changes durable. False when they could not be written.
bool FlushSettingsKey(SettingsKey* key);
// Flushes unsaved changes and releases the key; null is ignored. False when a flush failed.
bool CloseSettingsKey(SettingsKey* key);

// Where the store lives, for messages: the file on Linux, the registry root on Windows.
std::string SettingsLocation();

// Full path of the program that hosts this process (the player, or the halvora command);
// empty when it cannot be told, as when it is longer than the 260 characters Windows paths
// are given room for.
std::string HostProgramPath();

// Makes folder the current folder; false on failure.
bool SetCurrentFolder(const std::string& folder);

// Whether new files can be created in folder.
bool FolderIsWritable(const std::string& folder);

// A per-user folder for files the plug-in unpacks when the host program's folder cannot take
// them (a read-only install prefix): $XDG_CACHE_HOME/halvora (default ~/.cache/halvora) on
// Linux, created when missing. Empty when there is none (Windows keeps to the host folder).
std::string UserCacheFolder();

// Writes size bytes as the file at path, replacing any file of that name. On Linux a file that
// already holds exactly these bytes is left alone, and a new one is written beside it and then
// renamed over the old name, so a process that has the old file mapped (a loaded library) keeps
// its copy intact. On Windows the file is created anew without sharing and written at once,
// which fails while another process holds it open. False on failure.
bool WriteWholeFile(const std::string& path, const void* data, uint32_t size);

// ==== rewriting a file (profile write-back, settings store) ====================================

// Gives the file at path new contents in one step: written beside it and put in its place,
// so that the name always holds the old or the new contents, never a mix. A symbolic link is
// kept and the file it leads to is rewritten; the file keeps its permissions and, where the
// system allows, its owner. A file that does not exist yet is created. False on failure, when
// the old file is left as it was.
bool RewriteFile(const char* path, const void* data, size_t size);

}  // namespace platform
