// canceller_command.h - halvora canceller: the crosstalk canceller designed from an HRTF set for
// the listener's own loudspeaker angle, written out as four filters for a convolver (export) or
// drawn as a picture of what it does at the ears (show).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/canceller_picture.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"

namespace halvora {

enum class CancellerAction { kHelp, kExport, kShow };

struct CancellerOptions {
    CancellerAction action = CancellerAction::kHelp;
    std::string output;          // the WAV file (export) or the picture (show)
    int angle = 0;               // --speakers: loudspeakers at -angle and +angle degrees
    int rate = 44100;            // --rate
    std::string hrtf = "kemar";  // --hrtf: the name of the set the design starts from
    bool quiet = false;          // -q, --quiet: no line saying what was written
};

// The rates the built-in HRTF sets are made for, and so the rates a canceller is designed at.
inline constexpr std::array<int, 6> kCancellerRates = {11025, 22050, 44100, 48000, 88200, 96000};

// Reads the arguments after "canceller". False with a one-line reason in *error when they make
// no sense (the command then exits with status 2).
bool ParseCancellerOptions(const std::vector<std::string>& args, CancellerOptions* options,
                           std::string* error);

// The text of halvora canceller --help.
std::string CancellerHelpText();

// An HRTF set as --hrtf names it, made for a rate.
struct NamedSet {
    xtalk::SetPointer set;
    std::string description;  // how the picture names it: "the built-in KEMAR set"
};

// The set `name` at a rate: the built-in one ("kemar") or one of the listener's own
// (host/hrtf_store.h). False with a sentence naming the set and the sets there are, or why the
// set cannot be read, in *problem.
bool FindSet(const std::string& name, int rate, NamedSet* found, std::string* problem);

// Writes the four filters as a 4-channel 32-bit float WAV file at their rate, channels in the
// order ll, lr, rl, rr (xtalk::Filters), replacing `path` only once complete. False with
// "cannot write 'path': reason" in *error.
bool WriteFilters(const xtalk::Filters& filters, const std::string& path, std::string* error);

// The angles the fixed canceller (effects/canceller.h) has a set-up for at a rate.
std::vector<int> FixedCancellerAngles(int rate);

// What plain stereo, the fixed canceller (at an angle it has a set-up for) and the designed
// filters give at the simulated ears of `set`, for each head of kPictureHeads.
CancellerFigures MeasureCancellers(const NamedSet& set, const xtalk::Filters& designed);

// Runs halvora canceller with the arguments after "canceller" and returns the exit status: 0,
// 1 when a set cannot be found or read or a file cannot be written, 2 for a bad command line.
// Errors and notes go to standard error, --help to standard output.
int RunCanceller(const std::vector<std::string>& args);

}  // namespace halvora
