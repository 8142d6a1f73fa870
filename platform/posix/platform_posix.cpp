// platform_posix.cpp - the Linux stand-ins for the Windows services Halvora uses.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/resources.h"

namespace platform {

const char* const kLibrarySuffix = ".so";
const char kPathSeparator = '/';

namespace {
std::string g_last_load_error;

// Any hidden symbol of this module identifies it to dladdr.
int g_self_marker;
}  // namespace

Module LoadModule(const char* path, uint32_t* error) {
    // A path without a slash would make dlopen search the library path; the engine always
    // means a file in a given folder, so anchor relative names at the current folder.
    std::string file = path ? path : "";
    if (file.find('/') == std::string::npos) file = "./" + file;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        g_last_load_error = text ? text : "unknown loader error";
        if (error) *error = 1;
        return nullptr;
    }
    g_last_load_error.clear();
    if (error) *error = 0;
    return handle;
}

void* FindSymbol(Module module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

void UnloadModule(Module module) {
    if (module) dlclose(module);
}

std::string LastLoadError() {
    return g_last_load_error;
}

std::string SelfModulePath() {
    Dl_info info{};
    if (dladdr(&g_self_marker, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

Module SelfModule() {
    Dl_info info{};
    if (dladdr(&g_self_marker, &info) == 0 || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD hands out a reference to the already loaded module; drop the extra
    // reference at once so the handle behaves like a Windows module handle (not counted).
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = dlopen(nullptr, RTLD_NOW);  // the program itself
    if (handle) dlclose(handle);
    return handle;
}

static bool EndsWithNoCase(const char* name, const char* suffix) {
    const size_t n = std::strlen(name);
    const size_t s = std::strlen(suffix);
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

std::vector<std::string> FindFiles(const char* folder, const char* suffix) {
    std::vector<std::string> names;
    const std::string dir = (folder && *folder) ? folder : ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* entry = readdir(d)) {
        if (!EndsWithNoCase(entry->d_name, suffix ? suffix : "")) continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(d);
    return names;
}

bool FindModuleResource(Module /*module*/, const char* type, const char* name, const void** data,
                        uint32_t* size) {
    // Each module carries its own table (hidden symbols), so the table seen here is the one of
    // the module this code is linked into, which is the only module whose resources the
    // product reads.
    if (!type || !name) return false;
    if (!halvora_embedded_resources || !&halvora_embedded_resource_count) return false;
    for (uint32_t i = 0; i < halvora_embedded_resource_count; ++i) {
        const EmbeddedResource& r = halvora_embedded_resources[i];
        if (strcasecmp(r.type, type) == 0 && strcasecmp(r.name, name) == 0) {
            if (data) *data = r.data;
            if (size) *size = r.size;
            return true;
        }
    }
    return false;
}

struct Lock {
    pthread_mutex_t mutex;
};

Lock* CreateLock() {
    Lock* lock = new (std::nothrow) Lock;
    if (!lock) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Critical sections are recursive; keep the same semantics.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return lock;
}

void DestroyLock(Lock* lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

void EnterLock(Lock* lock) {
    pthread_mutex_lock(&lock->mutex);
}
void LeaveLock(Lock* lock) {
    pthread_mutex_unlock(&lock->mutex);
}

std::FILE* OpenFile(const char* path, const char* mode) {
    return (path && mode) ? std::fopen(path, mode) : nullptr;
}

bool RemoveFile(const char* path) {
    return path && std::remove(path) == 0;
}

void ShowMessage(const char* caption, const char* text, MessageIcon /*icon*/) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
}

// ==== replacing a file (profile write-back) ===================================================

}  // namespace platform
