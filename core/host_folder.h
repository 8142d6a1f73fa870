// host_folder.h - the folder next to the host program where the plug-in unpacks its effect pack
// and preset library at every start, and from which the engine loads them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qorb {

// The folder part of path: everything before its last separator; empty when it has none.
std::string FolderOf(const std::string& path);

// The host folder for a host program at program_path: the program's own folder when new files
// can be created there; otherwise (a read-only install prefix) the user's cache folder, when
// the platform has one; otherwise the program's folder all the same, so that files already
// there are used. Empty when the program path has no folder.
std::string ChooseHostFolder(const std::string& program_path);

// Writes the resource "DATA"/name of module as folder/file. A missing resource or a file that
// cannot be written is skipped quietly (whatever file of that name is there is then used);
// returns whether the file now holds the resource.
bool ExtractResource(platform::Module module, const char* name, const std::string& folder,
                     const std::string& file);

}  // namespace qorb
