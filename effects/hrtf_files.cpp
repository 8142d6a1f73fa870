// hrtf_files.cpp - an HRTF set kept as files in a folder (effects/hrtf.h): the listener's own
// sets, made from their measurements by `halvora hrtf import`, or copied by hand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/hrtf.h"
#include "platform/platform.h"

namespace tuvo {

namespace {

// The largest files a set may have: the text of a full-circle set on a fine grid is a few
// hundred kilobytes, the block of 128-tap records for ten thousand directions 10 MB.
constexpr long kMaxInfoBytes = 4L << 20;
constexpr long kMaxBlockBytes = 64L << 20;

void Report(HrtfError* error, const std::string& file, const char* problem) {
    if (!error) return;
    // The file's own name (not the folder) fits the record and says what is wrong.
    const size_t slash = file.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    std::snprintf(error->set, sizeof error->set, "%s", name.c_str());
    error->line = 0;
    std::snprintf(error->problem, sizeof error->problem, "%s\n", problem);
}

// The whole file into *bytes; false with the reason in *error.
bool ReadFile(const std::string& path, long limit, std::vector<char>* bytes, HrtfError* error) {
    std::FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (!f) {
        Report(error, path, "cannot be opened (is the set's folder complete?)");
        return false;
    }
    bytes->clear();
    char chunk[65536];
    size_t got = 0;
    bool too_big = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (static_cast<long>(bytes->size() + got) > limit) {
            too_big = true;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (too_big) Report(error, path, "is too large for an HRTF set");
    if (failed) Report(error, path, "cannot be read");
    return !too_big && !failed;
}

}  // namespace

std::string HrtfSetFileName(int32_t rate, bool info) {
    return "hrtf" + std::to_string(rate) + (info ? ".txt" : ".bin");
}

HrtfSet* HrtfSetFromFolder(const char* folder, int32_t rate, HrtfError* error) {
    std::string base = folder ? folder : "";
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += platform::kPathSeparator;
    std::vector<char> info, block;
    if (!ReadFile(base + HrtfSetFileName(rate, true), kMaxInfoBytes, &info, error) ||
        !ReadFile(base + HrtfSetFileName(rate, false), kMaxBlockBytes, &block, error))
        return nullptr;
    const std::string name = HrtfSetFileName(rate, true);
    return HrtfSetLoad(name.c_str(), info, block, rate, error);
}

}  // namespace tuvo
