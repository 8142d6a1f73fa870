// hrtf_store.h - the listener's own HRTF sets, kept in their data folder: one folder per set,
// $XDG_DATA_HOME/halvora/hrtf/NAME (default ~/.local/share/halvora/hrtf/NAME), holding the
// set's files for every rate (hrtf<rate>.txt and .bin, effects/hrtf.h). A set's name is a plain
// word; "kemar" is the built-in set, which has no folder.
#pragma once

#include <string>
#include <vector>

#include "sofa/set_maker.h"

namespace halvora {

inline constexpr const char* kBuiltInSetName = "kemar";

// The folder that holds the sets (it may not exist yet).
std::string SetStoreFolder();

// Whether `name` may name a set: letters, digits, '.', '_' and '-', at most 64 characters, not
// starting with '.', and not the built-in set's name. False with a sentence in *error.
bool CheckSetName(const std::string& name, std::string* error);

// A name for a set made from `path` when none is given: the file's name without its extension,
// with every character a name cannot hold turned into '-'.
std::string SetNameFor(const std::string& path);

// The folder of the set `name` ("" for the built-in set). False with a sentence naming the sets
// there are when there is no such set.
bool FolderOfSet(const std::string& name, std::string* folder, std::string* error);

// The name of the set whose folder is `folder`: "kemar" for "", the folder's own name for a
// folder of the store, else the folder itself.
std::string NameOfFolder(const std::string& folder);

// The names of the stored sets, sorted.
std::vector<std::string> StoredSetNames();

// Stores the sets as the set `name`, all at once: written into a hidden folder beside the
// others and renamed into place, so that the name holds the old set or the whole new one, never
// part of one. An existing set of that name is replaced only with `replace`. False with a
// sentence in *error, and nothing left behind.
bool StoreSet(const std::string& name, const std::vector<sofa::SetFiles>& sets, bool replace,
              std::string* error);

// Removes the set `name`. False with a sentence in *error.
bool RemoveSet(const std::string& name, std::string* error);

// What `halvora hrtf list` shows of a set, from its 44100 Hz files (or the built-in set's).
struct SetSummary {
    std::string name;
    std::string source;      // the caption's first line: "Measured: ..."
    std::string directions;  // "710 directions, 42 of them interpolated"
    double itd_us[2] = {};   // at azimuth 30 and 90 degrees to the right, elevation 0:
    double ild_db[2] = {};   // the right ear's lead and level over the left ear's
};
bool SummariseSet(const std::string& name, SetSummary* summary, std::string* error);

}  // namespace halvora
