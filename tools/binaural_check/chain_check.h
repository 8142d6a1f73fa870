// chain_check.h - the whole plug-in measured through the `halvora` command: band gains, a
// centred source's two outputs, level per rate, clipping with the pad.
#pragma once

#include <string>

namespace chain_check {

// Renders the test signals through `halvora` in every set-up, quality and rate, prints the
// tables and answers 0 when the chain meets its targets, 1 otherwise.
int Run(const std::string& halvora);

}  // namespace chain_check
