// options.cpp - reading the halvora command line.
#include "host/options.h"

#include <algorithm>
#include <cstdlib>

#include "chain/channel_layout.h"

namespace halvora {

namespace {

using qorb::Setting;
using qorb::SettingChoice;
using qorb::SettingId;
using qorb::SettingKind;

// Only digits are allowed, so signs, spaces and empty text fail, and the cap of six digits keeps
// strtol far from overflow. Example: "0090" with range 1..1024 gives 90, while "-1" and "1e3"
// fail.
bool ParseWhole(const std::string& text, long low, long high, uint32_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 6) return false;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < low || n > high) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

// "a, b or c"
std::string Alternatives(std::span<const SettingChoice> choices) {
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        // A comma goes between words and "or" before the last: three choices give "a, b or c", and
        // one gives just its word.
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i].word;
    }
    return text;
}

// The value of a setting's option: one of its words, or a whole number within its range.
bool ParseSettingValue(const Setting& s, const std::string& text, uint32_t* value,
                       std::string* error) {
    // A setting with words matches them exactly, case included.
    if (!s.choices.empty()) {
        for (const SettingChoice& c : s.choices) {
            if (text == c.word) {
                *value = c.value;
                return true;
            }
        }
        // A plain number is also taken where the setting has a unit (the loudspeakers'
        // angle); whether it suits the rest of the settings is checked with them.
        if (s.unit && ParseWhole(text, s.minimum, s.maximum, value)) return true;
        *error = std::string(s.option) + " wants " + Alternatives(s.choices);
        // The error lists the words and, for a setting with a unit, its number range too.
        if (s.unit)
            *error += ", or whole " + std::string(s.unit) + " from " + std::to_string(s.minimum) +
                      " to " + std::to_string(s.maximum);
        *error += ", not '" + text + "'";
        return false;
    }
    // A setting without words takes only a whole number within its range.
    if (ParseWhole(text, s.minimum, s.maximum, value)) return true;
    *error = std::string(s.option) + " wants whole " + s.unit + " from " +
             std::to_string(s.minimum) + " to " + std::to_string(s.maximum) + ", not '" + text +
             "'";
    return false;
}

bool IsFlag(const Setting& s) {
    // A flag is an on/off pair of options that take no value.
    return s.kind == SettingKind::kFlag;
}

// The setting one of whose options `arg` is, or null.
const Setting* SettingOfOption(const std::string& arg) {
    // Both a setting's option and its off option, when it has one, lead to the same setting.
    // Settings outside kCommandOrder have no options here.
    for (SettingId id : qorb::kCommandOrder) {
        const Setting& s = qorb::SettingOf(id);
        if (arg == s.option || (s.off_option && arg == s.off_option)) return &s;
    }
    return nullptr;
}

// --help's words for a setting's default.
std::string DefaultText(const Setting& s) {
    const uint32_t v = static_cast<uint32_t>(s.default_value);
    // A flag's default prints as on or off. A setting with words prints the word of its default
    // value, and any other setting prints the number.
    if (IsFlag(s)) return v ? "on" : "off";
    if (const SettingChoice* c = qorb::ChoiceOf(s, v)) return c->word;
    return std::to_string(v);
}

// --help's lines for the settings: the option at the left, what it does at column 30, wrapped.
std::string SettingsHelp() {
    constexpr size_t kColumn = 30;
    constexpr size_t kWidth = 96;
    std::string text;
    for (SettingId id : qorb::kCommandOrder) {
        const Setting& s = qorb::SettingOf(id);
        // In the synopsis, a flag shows both its options, and a setting with a value name shows
        // that name. Any other setting shows its words joined with '|'.
        std::string synopsis = s.option;
        if (IsFlag(s)) {
            synopsis += std::string(", ") + s.off_option;
        } else if (s.value_name) {
            synopsis += std::string(" ") + s.value_name;
        } else {
            synopsis += " ";
            for (size_t i = 0; i < s.choices.size(); ++i)
                synopsis += std::string(i ? "|" : "") + s.choices[i].word;
        }
        std::string line = "  " + synopsis;
        // Pads to column 30, or adds a single space when the synopsis already reaches past it, so
        // the words never touch the options.
        line.resize(std::max(line.size() + 1, kColumn), ' ');
        std::string words = s.help;
        // Only a setting that takes a plain number gets its range appended.
        if (!IsFlag(s) && s.choices.empty()) {
            words += ", " + std::to_string(s.minimum) + ".." + std::to_string(s.maximum);
        }
        words += " (default " + DefaultText(s) + ")";
        size_t at = 0;
        // Greedy wrap on single spaces: a word goes on the current line unless the line already
        // holds words and the word would pass column 96. In that case the line is emitted, and the
        // word starts a new line indented to column 30. A word longer than the width is still
        // placed whole.
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            if (line.size() > kColumn && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line = std::string(kColumn, ' ') + word;
            } else {
                line += (line.size() > kColumn ? " " : "") + word;
            }
            // end + 1 steps over the space; after the last word it passes words.size() and ends
            // the loop.
            at = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace

// True when any setting of the command order, or --hrtf, was given.
bool SettingChanges::any() const {
    for (SettingId id : qorb::kCommandOrder)
        if (*ChangeOf(*this, id)) return true;
    return hrtf.has_value();
}

std::optional<uint32_t>* ChangeOf(SettingChanges& changes, SettingId id) {
    // Each command-line setting has its own optional field. The window settings have none and get
    // null, so only ids from kCommandOrder may be dereferenced.
    switch (id) {
        case SettingId::kOnOff:
            return &changes.on_off;
        case SettingId::kSpeakerAngle:
            return &changes.speaker_angle;
        case SettingId::kSmooth:
            return &changes.smooth;
        case SettingId::kBassCut:
            return &changes.bass_cut;
        case SettingId::kPad:
            return &changes.pad;
        case SettingId::kQuality:
            return &changes.quality;
        case SettingId::kXCancelAngle:
            return &changes.xcancel_angle;
        case SettingId::kCanceller:
            return &changes.canceller;
        case SettingId::kWindowState:
        case SettingId::kVisible:
            break;
    }
    return nullptr;
}

const std::optional<uint32_t>* ChangeOf(const SettingChanges& changes, SettingId id) {
    // Shares the switch above; the result is again const, so nothing is written through it.
    return ChangeOf(const_cast<SettingChanges&>(changes), id);
}

bool ArgumentReader::Next() {
    // Each call moves to the next argument and forgets the previous argument's value.
    if (next_ >= args_.size()) return false;
    arg_ = args_[next_++];
    value_.clear();
    has_inline_value_ = false;
    const size_t eq = arg_.find('=');
    // Only arguments starting with "--" are split, at their first '='. "--type=flac" gives option
    // --type and value flac, and "--x=" gives an empty but present value. "-j=4" and positional
    // words stay whole.
    if (arg_.rfind("--", 0) == 0 && eq != std::string::npos) {
        value_ = arg_.substr(eq + 1);
        arg_ = arg_.substr(0, eq);
        has_inline_value_ = true;
    }
    return true;
}

bool ArgumentReader::TakeValue(std::string* value, std::string* error) {
    // An inline value wins. Otherwise the next argument is consumed whatever it looks like, so
    // "--type -" takes "-" and "--plugin --quiet" takes "--quiet" as a path.
    if (has_inline_value_) {
        *value = value_;
        return true;
    }
    if (next_ >= args_.size()) {
        *error = "option " + arg_ + " needs a value";
        return false;
    }
    *value = args_[next_++];
    return true;
}

bool ArgumentReader::NoValue(std::string* error) const {
    // Only an inline "=value" can be refused here; a following argument is left for the next call
    // to Next.
    if (has_inline_value_) *error = "option " + arg_ + " takes no value";
    return !has_inline_value_;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Everything is built in a local Options and copied out only on success, so *options stays
    // untouched on any error.
    Options o;
    std::vector<std::string> positional;
    bool command_seen = false;
    ArgumentReader reader(args);
    while (reader.Next()) {
        const std::string& arg = reader.arg();
        // Both helpers write failures into the caller's *error.
        auto take_value = [&](std::string* out) { return reader.TakeValue(out, error); };
        auto no_value = [&]() { return reader.NoValue(error); };

        if (arg == "-h" || arg == "--help") {
            // --help and --version end parsing at once, ignoring the rest of the line, even
            // arguments that would be errors.
            o.command = Command::kHelp;
            *options = o;
            return true;
        } else if (arg == "--version") {
            o.command = Command::kVersion;
            *options = o;
            return true;
        } else if (const Setting* setting = SettingOfOption(arg)) {
            uint32_t v = 0;
            if (IsFlag(*setting)) {
                if (!no_value()) return false;
                // The on option stores 1 and the off option 0; a later occurrence of either
                // replaces an earlier one.
                v = arg == setting->option ? 1u : 0u;
            } else {
                std::string text;
                if (!take_value(&text) || !ParseSettingValue(*setting, text, &v, error)) {
                    return false;
                }
            }
            *ChangeOf(o.changes, setting->id) = v;
        } else if (arg == "--hrtf") {
            std::string name;
            if (!take_value(&name)) return false;
            // Only an empty name is refused here.
            if (name.empty()) {
                *error = "--hrtf wants a set's name (halvora hrtf list shows them)";
                return false;
            }
            o.changes.hrtf = name;
        } else if (arg == "--upmix") {
            if (!no_value()) return false;
            o.upmix = true;
        } else if (arg == "--no-resample") {
            if (!no_value()) return false;
            o.resample = false;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!no_value()) return false;
            o.quiet = true;
        } else if (arg == "--reset") {
            if (!no_value()) return false;
            o.reset = true;
        } else if (arg == "--type") {
            if (!take_value(&o.output_type)) return false;
        } else if (arg == "--plugin") {
            if (!take_value(&o.plugin)) return false;
        } else if (arg == "--output-dir") {
            if (!take_value(&o.output_dir)) return false;
            if (o.output_dir.empty()) {
                *error = "--output-dir wants a folder";
                return false;
            }
        } else if (arg == "--jobs" || arg == "-j") {
            std::string text;
            uint32_t n = 0;
            if (!take_value(&text)) return false;
            // A given --jobs is always from 1 to 1024.
            if (!ParseWhole(text, 1, 1024, &n)) {
                *error = arg;
                *error += " wants a whole number of renders from 1 to 1024, not '" + text + "'";
                return false;
            }
            o.jobs = static_cast<int>(n);
        } else if (arg == "--float") {
            if (!no_value()) return false;
            o.float_path = true;
        } else if (arg == "--layout") {
            if (!take_value(&o.layout)) return false;
            surround::ChannelLayout layout;
            std::string problem;
            // Parsed only to reject bad text early; o.layout keeps the text, not the parsed
            // layout.
            if (!surround::ParseLayout(o.layout, &layout, &problem)) {
                *error = "--layout: " + problem;
                return false;
            }
        } else if (arg == "--report-fd") {
            std::string text;
            uint32_t n = 0;
            if (!take_value(&text)) return false;
            // Starting at 3 keeps standard input, output and error out of reach.
            if (!ParseWhole(text, 3, 65535, &n)) {
                *error = "--report-fd wants a descriptor number, not '" + text + "'";
                return false;
            }
            o.report_fd = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (!command_seen) {
            // The first word is the command, and options may come before or after it. hrtf and
            // canceller land here only when options came before them, because main takes them as
            // the first word.
            command_seen = true;
            if (arg == "render") {
                o.command = Command::kRender;
            } else if (arg == "settings") {
                o.command = Command::kSettings;
            } else if (arg == "help") {
                o.command = Command::kHelp;
            } else if (arg == "hrtf") {
                *error = "hrtf comes first, its options after it: halvora hrtf import|list|remove";
                return false;
            } else if (arg == "canceller") {
                *error =
                    "canceller comes first, its options after it: halvora canceller export|show "
                    "OUT --speakers DEG";
                return false;
            } else {
                *error = "unknown command '" + arg + "' (try: halvora --help)";
                return false;
            }
        } else {
            // Later words are the render's files, including a lone "-", which the option test lets
            // through because it is a single character.
            positional.push_back(arg);
        }
    }
    // A line of only options, without --help or --version, is an error.
    if (!command_seen) {
        *error = "no command given (try: halvora --help)";
        return false;
    }
    if (o.command == Command::kRender) {
        // With --output-dir, any number of inputs is taken, at least one, and none of them may be
        // standard input. A report descriptor is refused in this case.
        if (!o.output_dir.empty()) {
            if (positional.empty()) {
                *error = "render --output-dir wants inputs: halvora render IN... --output-dir DIR";
                return false;
            }
            for (const std::string& in : positional) {
                if (in == "-") {
                    *error = "standard input cannot be rendered into --output-dir";
                    return false;
                }
            }
            if (o.report_fd >= 0) {
                *error = "--report-fd belongs to a single render";
                return false;
            }
            o.inputs = positional;
        } else if (positional.size() != 2) {
            *error = positional.size() > 2
                         ? "render wants an input and an output, or --output-dir for many "
                           "inputs: halvora render IN OUT, halvora render IN... --output-dir DIR"
                         : "render wants an input and an output: halvora render IN OUT";
            return false;
        } else if (o.jobs != 0) {
            *error = "--jobs renders many files at once: give them with --output-dir DIR";
            return false;
        } else {
            // Without --output-dir, exactly two words remain: the input, then the output, either
            // of which may be "-".
            o.input = positional[0];
            o.output = positional[1];
        }
        // --reset is refused for render, and positional words are refused for any other command
        // below.
        if (o.reset) {
            *error = "--reset belongs to the settings command";
            return false;
        }
    } else if (!positional.empty()) {
        *error = "unexpected argument '" + positional[0] + "'";
        return false;
    }
    // Options that only a render uses make the settings command fail; --quiet is not among those
    // checked.
    if (o.command == Command::kSettings &&
        (o.upmix || !o.resample || !o.output_type.empty() || !o.plugin.empty() ||
         !o.output_dir.empty() || o.jobs != 0 || o.float_path || o.report_fd >= 0 ||
         !o.layout.empty())) {
        *error = "settings takes only the settings options (and --reset)";
        return false;
    }
    *options = o;
    return true;
}

std::string HelpText() {
    // The settings lines come from SettingsHelp, so they follow the setting table instead of being
    // written out here.
    return R"(halvora - surround sound for two desktop loudspeakers, rendered into audio files

Usage:
  halvora render [options] IN OUT   render IN through the Halvora plug-in into OUT
  halvora render [options] IN... --output-dir DIR
                                    render files, and folders with all their audio files,
                                    into the same tree under DIR, several at once
  halvora settings [options]        change (with options) and show the stored settings
  halvora canceller export OUT.wav --speakers DEG [--rate HZ] [--hrtf NAME]
                                    write the crosstalk canceller designed for loudspeakers at
                                    DEG degrees as four filters for a convolver
  halvora canceller show OUT.png|OUT.svg --speakers DEG [--rate HZ] [--hrtf NAME]
                                    draw what it does at the ears (halvora canceller --help)
  halvora hrtf import FILE.sofa [--name NAME] | list | remove NAME
                                    your own HRTF sets, made from measurements of your ears
                                    (halvora hrtf --help)
  halvora --help | --version

IN is any file libsndfile reads (WAV, FLAC, Ogg/Vorbis, AIFF, ...); OUT gets the format of
its extension (.wav .flac .ogg .opus .aiff .au .caf .w64 .raw) as 16-bit audio at the rate of
IN (--float keeps the depth of IN). Either may be "-" for standard input or output (the
output is then WAV unless --type says otherwise). The output keeps the input's tags and
pictures, and gets ReplayGain values measured on the rendered audio.

Settings: with `settings` they are stored for the next runs, in the same place the plug-in
reads them; given to `render` they apply to that render only and the stored settings stay as
they are:
)" + SettingsHelp() +
           R"(  --hrtf NAME                 the HRTF set the virtual loudspeakers and the designed
                              canceller are made from: kemar, the built-in set (default), or
                              one of your own (halvora hrtf --help)
  --reset                     (settings only) forget every stored value

Render options:
  --upmix                     render mono input as stereo (otherwise it passes unchanged)
  --no-resample               leave rates other than 44100, 22050, 11025 Hz unchanged (they
                              then pass without the effect); by default such input is
                              resampled to 44100 Hz for the effect and back afterwards
  --float                     render through the float chain (as the LV2 plug-in does) and
                              keep the input's depth: 24-bit in, 24-bit out; float in, float
                              out (by default the player's 16-bit path, as in the player)
  --layout LAYOUT             the channels of a 6- or 8-channel input: 5.1, 7.1, or their names
                              in order (FL,FR,FC,LFE,BL,BR,SL,SR); by default the file's own
                              (its channel mask, or the Vorbis order of Ogg files) or the
                              standard order. Such input becomes virtual loudspeakers at their
                              standard places, rendered to stereo through the float chain
  --type TYPE                 output format regardless of the name (wav, flac, ogg, ...)
  --plugin PATH               the dsp_qorb plug-in to load
  -q, --quiet                 no progress bar and no notes

Rendering many files (--output-dir):
  --output-dir DIR            where the outputs go: a file IN as DIR/its name, a folder IN's
                              audio files at their paths below it; each keeps its format
                              (and its extension) unless --type is given
  -j, --jobs N                renders at once (default: one per processor)

Exit status: 0 on success, 1 when a file cannot be read or written (with --output-dir: when
any of them failed; a summary names each), 2 for a bad command line.
)";
}

}  // namespace halvora
