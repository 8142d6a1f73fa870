// replacing_file.cpp - writing a file under a hidden name and renaming it into place.
#include "host/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvora {

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

bool ReplacingFile::Fail(std::string* error) const {
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    return false;
}

bool ReplacingFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    // A unique name beside the path keeps the rename within one file system.
    const size_t slash = path.rfind('/');
    // "out/song.wav" gives folder "out" and base "song.wav", so the template becomes
    // "out/.song.wav.XXXXXX"; a bare "song.wav" gives "./.song.wav.XXXXXX".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = folder + "/." + base + ".XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // Clearing the name keeps the destructor from unlinking a file that was never created.
        temp_.clear();
        return Fail(error);
    }
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);  // mkostemp makes it 0600
    return true;
}

bool ReplacingFile::Write(const void* data, size_t size, std::string* error) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // write may take fewer bytes than asked, so the loop advances past what was taken and retries
    // after EINTR.
    while (size > 0) {
        const ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(error);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit(std::string* error) {
    // Flushing before the rename means the renamed file's contents are already on disk.
    if (fsync(fd_) != 0) return Fail(error);
    const int closed = close(fd_);
    // fd_ is reset before the result is checked, so the destructor never closes it again.
    fd_ = -1;
    if (closed != 0) return Fail(error);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(error);
    // The hidden name now is the path, so the destructor must not unlink it.
    temp_.clear();
    return true;
}

bool ReplacingFile::Release(std::string* error) {
    if (fsync(fd_) != 0) return Fail(error);
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return Fail(error);
    temp_.clear();
    return true;
}

}  // namespace halvora
