// options.h - the command line of the halvora command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/setting_table.h"

namespace halvora {

// Changes to the plug-in's stored settings asked for on the command line; unset means "keep".
// One field per setting the command sets (core/setting_table.h declares each: its option,
// range and default); ChangeOf reaches a field by the setting's id.
struct SettingChanges {
    std::optional<uint32_t> on_off;         // OnOff
    std::optional<uint32_t> speaker_angle;  // SpeakerAngle
    std::optional<uint32_t> smooth;         // Smooth
    std::optional<uint32_t> bass_cut;       // BassCut
    std::optional<uint32_t> pad;            // Pad
    std::optional<uint32_t> quality;        // Quality
    std::optional<uint32_t> xcancel_angle;  // XCancelAngle
    std::optional<uint32_t> canceller;      // Canceller
    // The HRTF set by name (host/hrtf_store.h; "kemar" the built-in one), stored as the folder
    // of the set (HrtfFolder).
    std::optional<std::string> hrtf;
    bool any() const;
};

// The field of a setting in kCommandOrder; null for a setting the command does not set.
std::optional<uint32_t>* ChangeOf(SettingChanges& changes, qorb::SettingId id);
const std::optional<uint32_t>* ChangeOf(const SettingChanges& changes, qorb::SettingId id);

enum class Command { kHelp, kVersion, kRender, kSettings };

struct Options {
    Command command = Command::kHelp;
    SettingChanges changes;
    bool reset = false;  // settings --reset: forget every stored value
    std::string input;   // render: file, or "-" for standard input
    std::string output;  // render: file, or "-" for standard output
    // render --output-dir: files and folders, each rendered into output_dir (host/batch.h).
    std::vector<std::string> inputs;
    std::string output_dir;   // --output-dir
    int jobs = 0;             // --jobs: renders at once; 0 for one per processor
    bool float_path = false;  // --float: the float chain, keeping the input's depth
    std::string layout;       // --layout: the channels of 5.1 and 7.1 input, instead of the file's
    // --report-fd: a render started by a batch reports its progress and result on this
    // descriptor and leaves its complete output under the hidden name for the batch to rename
    // (host/batch.h); -1 for a render of its own.
    int report_fd = -1;
    std::string output_type;  // --type: format of the output instead of its extension
    std::string plugin;       // --plugin: the plug-in library to load
    bool upmix = false;       // --upmix: render mono input as stereo
    bool resample = true;     // --no-resample clears it
    bool quiet = false;       // --quiet: no progress bar, no notes
};

// Reads a command line an argument at a time, as every halvora command does: "--name=value"
// is split at the '=', and an option that takes a value finds it there or in the next argument.
class ArgumentReader {
  public:
    explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}
    // Moves to the next argument; false at the end.
    bool Next();
    // The argument, without an inline value.
    const std::string& arg() const { return arg_; }
    // The option's value: inline or the next argument ("option --x needs a value" when none).
    bool TakeValue(std::string* value, std::string* error);
    // False for an option that takes no value but was given one inline ("option --x takes no
    // value").
    bool NoValue(std::string* error) const;

  private:
    const std::vector<std::string>& args_;
    size_t next_ = 0;
    std::string arg_;
    std::string value_;
    bool has_inline_value_ = false;
};

// Reads the arguments after the program name. False with a one-line reason in *error when they
// make no sense.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The text of --help.
std::string HelpText();

}  // namespace halvora
