// host_folder.cpp - choosing the host folder and unpacking the plug-in's files into it.
#include "core/host_folder.h"

namespace qorb {

std::string FolderOf(const std::string& path) {
    // Where the platform's separator is a backslash, a forward slash also counts as one, so
    // "C:\a/b.exe" is cut at the slash and gives "C:\a".
    const size_t cut = path.find_last_of(platform::kPathSeparator == '/' ? "/" : "\\/");
    if (cut == std::string::npos) return {};
    // Keeps the lone leading separator, so "/qorb" gives "/" rather than an empty string, which
    // would read as having no folder.
    if (cut == 0) return path.substr(0, 1);  // the root folder
    return path.substr(0, cut);
}

std::string ChooseHostFolder(const std::string& program_path) {
    std::string folder = FolderOf(program_path);
    if (folder.empty() || platform::FolderIsWritable(folder)) return folder;
    const std::string cache = platform::UserCacheFolder();
    return cache.empty() ? folder : cache;
}

bool ExtractResource(platform::Module module, const char* name, const std::string& folder,
                     const std::string& file) {
    const void* data = nullptr;
    uint32_t size = 0;
    if (!platform::FindModuleResource(module, "DATA", name, &data, &size)) return false;
    // With an empty folder, the bare file name is written relative to the current folder.
    const std::string path = folder.empty() ? file : folder + platform::kPathSeparator + file;
    return platform::WriteWholeFile(path, data, size);
}

}  // namespace qorb
