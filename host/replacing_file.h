// replacing_file.h - a file that replaces its path only once it is complete: written under a
// unique hidden name in the same folder and renamed over the path at the end, so a reader of the
// path sees the old file or the whole new one, never half of it; on any failure the hidden file
// goes.
#pragma once

#include <cstddef>
#include <string>

namespace halvora {

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile();  // removes the hidden file unless Commit renamed it
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the hidden file beside `path`, exclusively (an existing file or link of that name
    // is never opened), with the permissions a plainly created file would have. False with
    // "cannot write 'path': reason" in *error.
    bool Open(const std::string& path, std::string* error);
    // The hidden file's descriptor, for writers that want one (libsndfile); -1 when not open.
    int fd() const { return fd_; }
    bool Write(const void* data, size_t size, std::string* error);
    // Flushes the hidden file to the disk, closes it and renames it over the path.
    bool Commit(std::string* error);
    // Flushes the hidden file to the disk and closes it, but leaves it for someone else to
    // rename (or remove): this object forgets it.
    bool Release(std::string* error);
    // The hidden file's path; empty when there is none.
    const std::string& temp_path() const { return temp_; }

  private:
    bool Fail(std::string* error) const;  // the message for errno
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace halvora
