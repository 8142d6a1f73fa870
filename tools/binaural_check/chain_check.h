// chain_check.h - the whole plug-in measured through the `halvora` command: band gains, a
// centred source's two outputs, level per rate, clipping with the pad.
#pragma once

#include <string>

namespace chain_check {

// Renders the test signals through `halvora` in every set-up, quality and rate, prints the
// tables and answers 0 when the chain meets its targets, 1 otherwise.
// `canceller` is the render option that chooses the crosstalk canceller; with `judge_at_ears` the
// loudspeaker set-ups' colour and levels are judged at the ears of the KEMAR head (a designed
// canceller's output is shaped to be heard through the crosstalk it cancels).
int Run(const std::string& halvora, const std::string& canceller, bool judge_at_ears);

}  // namespace chain_check
