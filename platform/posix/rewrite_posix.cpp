// rewrite_posix.cpp - giving an existing file new contents in one step.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

bool RewriteFile(const char* path, const void* data, size_t size) {
    if (!path || !*path || (!data && size)) return false;
    // A symbolic link stays a link: the file it leads to gets the new contents. A link that
    // leads nowhere yet is written as its own name.
    std::string target = path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) target = resolved;

    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return false;

    // The new contents go to a unique, exclusively created name beside the file, then replace
    // it by a rename: a reader or a crash sees the old file or the new one, never a mix, and a
    // temporary file left by a killed process is never reused.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    if (exists) {
        // The old file's owner and permissions (a private file stays private). Changing the
        // owner needs privileges; without them the file stays the writer's, as an edit in
        // place by another user could not happen anyway.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) ok = false;
        }
        if (ok && fchmod(fd, old.st_mode & 07777) != 0) ok = false;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) ok = false;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace platform
