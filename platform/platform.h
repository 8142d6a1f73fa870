// platform.h - the only interface through which Halvora talks to the operating system.
//
// Two implementations sit behind it: posix/ (the Linux build, where the Windows services are
// stood in for) and win32/ (the MinGW builds that ship). Everything here is plain functions over
// opaque handles so that each module (effect pack, plug-in, tools, tests) can link its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The text of the most recent loader failure on this thread (empty when there is none known).
std::string LastLoadError();

// Handle of the module this code is linked into (the library, or the program itself).
Module SelfModule();

// Full path of the module this code is linked into; empty when it cannot be told.
std::string SelfModulePath();

// ---- files and folders -----------------------------------------------------------------------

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

// Shows a message with an OK button and no owner window. A null caption means the system's
// default ("Error"). On Linux the message is one line on standard error, caption first.
void ShowMessage(const char* caption, const char* text);

}  // namespace platform
