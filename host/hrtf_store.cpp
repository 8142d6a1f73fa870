// hrtf_store.cpp - the listener's own HRTF sets in their data folder (host/hrtf_store.h).
#include "host/hrtf_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "effects/hrtf.h"
#include "sofa/set_cues.h"
#include "xtalk/sets.h"

namespace halvora {

namespace fs = std::filesystem;

namespace {

// This limit applies both to names the user gives and to names derived from file names.
constexpr size_t kLongestName = 64;

// Plain ASCII range tests, so the result does not depend on the locale.
bool NameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Writes a file and flushes it to the disk.
bool WriteDurably(const std::string& path, const std::string& bytes, std::string* error) {
    // O_EXCL makes the open fail if the file already exists, so an existing file is never
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a write that makes no progress is treated as a
        // failure rather than looped on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The fsync puts the data on disk before StoreSet renames the folder into place.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Syncing a directory makes its new entries and renames durable. Failures are ignored, so this is
// best effort only.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A hidden folder beside the sets, for a set on its way in or out.
bool HiddenFolder(const std::string& name, const char* what, std::string* folder,
                  std::string* error) {
    // mkdtemp fills in the X's with unique characters and creates the folder. The leading dot
    // makes CheckSetName refuse the name, so StoredSetNames never lists it. The store folder must
    // already exist.
    std::string pattern = SetStoreFolder() + "/." + name + "." + what + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *error = "cannot make a folder in " + SetStoreFolder() + ": " + std::strerror(errno);
        return false;
    }
    *folder = pattern;
    return true;
}

// A missing or unreadable file yields an empty string rather than an error.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

}  // namespace

// XDG_DATA_HOME is used only when it is an absolute path. Otherwise HOME is used, for example
// HOME=/home/u gives /home/u/.local/share/halvora/hrtf, and with no HOME at all the path is
// relative to the current folder.
std::string SetStoreFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/halvora/hrtf";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : ".") + "/.local/share/halvora/hrtf";
}

// Path separators are tested first so that they get their own message, then the allowed
// characters, and then a clash with the built-in set's name.
bool CheckSetName(const std::string& name, std::string* error) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        *error = "a set's name cannot hold a path ('" + name + "'): every set is kept in " +
                 SetStoreFolder();
        return false;
    }
    if (name.empty() || name.size() > kLongestName || name[0] == '.' ||
        !std::all_of(name.begin(), name.end(), NameCharacter)) {
        *error = "'" + name +
                 "' cannot name a set: use letters, digits, '.', '_' and '-' (at most 64, not "
                 "starting with '.')";
        return false;
    }
    if (name == kBuiltInSetName) {
        *error = "'" + name + "' is the built-in set's name; choose another with --name";
        return false;
    }
    return true;
}

// stem() drops only the last extension, so "my ears.v2.sofa" becomes "my ears.v2", which then
// becomes "my-ears.v2". The result can be empty.
std::string SetNameFor(const std::string& path) {
    std::string name = fs::path(path).stem().string();
    for (char& c : name)
        if (!NameCharacter(c)) c = '-';
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.size() > kLongestName) name.resize(kLongestName);
    return name;
}

// With the error_code overload, a missing store folder gives an empty list instead of throwing.
// Entries that are not folders, and hidden or badly named folders, are skipped.
std::vector<std::string> StoredSetNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(SetStoreFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        std::string ignored;
        if (entry.is_directory(ec) && CheckSetName(name, &ignored)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An empty folder stands for the built-in set, for both NameOfFolder and ChosenSet.
bool FolderOfSet(const std::string& name, std::string* folder, std::string* error) {
    if (name == kBuiltInSetName) {
        folder->clear();
        return true;
    }
    if (!CheckSetName(name, error)) return false;
    const std::string path = SetStoreFolder() + "/" + name;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        std::string sets = kBuiltInSetName;
        for (const std::string& n : StoredSetNames()) sets += ", " + n;
        *error = "there is no HRTF set named '" + name + "' (the sets: " + sets +
                 "; halvora hrtf import FILE.sofa adds one)";
        return false;
    }
    *folder = path;
    return true;
}

std::string NameOfFolder(const std::string& folder) {
    if (folder.empty()) return kBuiltInSetName;
    const fs::path path(folder);
    if (path.parent_path() == fs::path(SetStoreFolder())) return path.filename().string();
    return folder;
}

// Every file is written and synced into a hidden folder, any old set is renamed aside, and then
// the hidden folder is renamed to the set's name. A reader therefore sees either the whole old set
// or the whole new one.
bool StoreSet(const std::string& name, const std::vector<sofa::SetFiles>& sets, bool replace,
              std::string* error) {
    if (!CheckSetName(name, error)) return false;
    const std::string store = SetStoreFolder();
    std::error_code ec;
    fs::create_directories(store, ec);
    if (ec) {
        *error = "cannot make " + store + ": " + ec.message();
        return false;
    }
    const std::string final_folder = store + "/" + name;
    // symlink_status counts a dangling link or a plain file under the name as existing too.
    const bool exists = fs::exists(fs::symlink_status(final_folder, ec));
    if (exists && !replace) {
        *error = "there is a set named '" + name + "' already (halvora hrtf remove " + name +
                 ", or import with --replace)";
        return false;
    }
    std::string partial;
    if (!HiddenFolder(name, "partial", &partial, error)) return false;
    // Deletes the half-written folder and returns false with the reason.
    auto give_up = [&](const std::string& why) {
        fs::remove_all(partial, ec);
        *error = why;
        return false;
    };
    for (const sofa::SetFiles& set : sets) {
        std::string why;
        // Each rate writes two files, the info text and the coefficients, named by
        // HrtfSetFileName.
        if (!WriteDurably(partial + "/" + tuvo::HrtfSetFileName(set.rate, true), set.info, &why) ||
            !WriteDurably(partial + "/" + tuvo::HrtfSetFileName(set.rate, false), set.coefficients,
                          &why))
            return give_up(why);
    }
    SyncFolder(partial);
    // The old set steps aside first (renamed, not yet removed), so that a failure leaves it.
    std::string old;
    if (exists) {
        // mkdtemp's fresh empty folder is deleted so that only its unique name serves as the
        // rename target.
        if (!HiddenFolder(name, "old", &old, error)) return give_up(*error);
        fs::remove(old, ec);
        if (std::rename(final_folder.c_str(), old.c_str()) != 0)
            return give_up("cannot replace " + final_folder + ": " + std::strerror(errno));
    }
    // If the new folder cannot take the name, the old set is moved back before giving up.
    if (std::rename(partial.c_str(), final_folder.c_str()) != 0) {
        const std::string why = "cannot store " + final_folder + ": " + std::strerror(errno);
        if (!old.empty()) std::rename(old.c_str(), final_folder.c_str());
        return give_up(why);
    }
    // The store is synced so the renames persist. Only then is the old set deleted, and errors
    // there are ignored because the new set is already in place.
    SyncFolder(store);
    if (!old.empty()) fs::remove_all(old, ec);
    return true;
}

bool RemoveSet(const std::string& name, std::string* error) {
    std::string folder;
    if (name == kBuiltInSetName) {
        *error = "the built-in set cannot be removed";
        return false;
    }
    if (!FolderOfSet(name, &folder, error)) return false;
    // Renamed away first, so that the name is gone at once even if removing the files fails
    // half-way.
    std::string doomed;
    // The same hidden-folder trick as StoreSet: the empty folder is deleted and its unique name
    // taken by rename.
    if (!HiddenFolder(name, "removed", &doomed, error)) return false;
    std::error_code ec;
    fs::remove(doomed, ec);
    if (std::rename(folder.c_str(), doomed.c_str()) != 0) {
        *error = "cannot remove " + folder + ": " + std::strerror(errno);
        fs::remove_all(doomed, ec);
        return false;
    }
    fs::remove_all(doomed, ec);
    // Failing here still leaves the set gone from StoredSetNames, because the leftover folder is
    // hidden.
    if (ec) {
        *error = "removed the set '" + name + "', but not all of its files in " + doomed + ": " +
                 ec.message();
        return false;
    }
    return true;
}

// Loads the set at 44100 Hz through ChosenSet, reads its caption, counts the directions over all
// rings and measures the cues at 30 and 90 degrees azimuth with 0 elevation.
bool SummariseSet(const std::string& name, SetSummary* summary, std::string* error) {
    std::string folder;
    if (!FolderOfSet(name, &folder, error)) return false;
    constexpr int kRate = 44100;
    std::string problem;
    const xtalk::SetPointer set = xtalk::ChosenSet(kRate, folder, &problem);
    if (!set) {
        *error = name == kBuiltInSetName ? problem : "the set '" + name + "': " + problem;
        return false;
    }
    SetSummary s;
    s.name = name;
    // The caption: the info text's comment lines after the first.
    const std::string info = folder.empty()
                                 ? std::string()
                                 : ReadText(folder + "/" + tuvo::HrtfSetFileName(kRate, true));
    std::istringstream lines(info);
    std::string line, imported;
    int number = 0;
    // Only the leading run of '%' lines is read. The second one, minus its first two characters,
    // is the source, and a line starting "% Imported from " is kept for the interpolated count.
    while (std::getline(lines, line) && line.rfind('%', 0) == 0) {
        ++number;
        if (number == 2) s.source = line.substr(std::min<size_t>(2, line.size()));
        if (line.rfind("% Imported from ", 0) == 0) imported = line.substr(2);
    }
    // The built-in set has no info file read here, so its source is fixed text.
    if (folder.empty()) s.source = "built in: MIT Media Lab KEMAR dummy head, normal pinna";
    const bool symmetric = (set->format_flags & tuvo::HRTF_SYMMETRIC) != 0;
    int directions = 0;
    for (int e = 0; e < set->rings; ++e) directions += set->azimuth_counts[e];
    s.directions =
        std::to_string(directions) + " directions" + (symmetric ? ", left/right symmetric" : "");
    // The word before " interpolated" is the count: "... 400 taken as measured, 12 interpolated"
    // adds ", 12 interpolated".
    const size_t interpolated = imported.find(" interpolated");
    if (interpolated != std::string::npos) {
        const size_t start = imported.rfind(' ', interpolated - 1);
        s.directions +=
            ", " + imported.substr(start + 1, interpolated - start - 1) + " interpolated";
    }

    const double azimuths[2] = {30.0, 90.0};
    for (int i = 0; i < 2; ++i) {
        sofa::Cues cues;
        if (!sofa::CuesAt(*set, azimuths[i], 0.0, &cues)) {
            *error = "the set '" + name + "' has no horizontal ring with interaural delays";
            return false;
        }
        // Converts seconds to microseconds, so 0.00025 s becomes 250 us.
        s.itd_us[i] = 1e6 * cues.itd_seconds;
        s.ild_db[i] = cues.ild_db;
    }
    *summary = s;
    return true;
}

}  // namespace halvora
