// hrtf_command.h - halvora hrtf: the listener's own HRTF sets. `import` makes a set from a SOFA
// file of measured head-related impulse responses (sofa/), with the pipeline of the built-in
// set, for every rate the plug-ins run at; `list` shows the sets; `remove` deletes one. A set
// is then chosen with --hrtf NAME (halvora settings or render).
#pragma once

#include <string>
#include <vector>

namespace halvora {

// The caption an imported set's info text carries, naming where its measurements come from.
std::string ImportCaption(const std::string& path, const std::string& title, int measured,
                          int exact, int interpolated);

// Runs halvora hrtf with the arguments after "hrtf" and returns the exit status: 0, 1 when a
// file cannot be read or a set cannot be made or stored, 2 for a bad command line.
int RunHrtf(const std::vector<std::string>& args);

}  // namespace halvora
