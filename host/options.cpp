// options.cpp - reading the halvora command line.
#include "host/options.h"

#include <cstdlib>

namespace halvora {

namespace {

bool ParseWhole(const std::string& text, long low, long high, uint32_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 6) return false;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < low || n > high) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    Options o;
    std::vector<std::string> positional;
    bool command_seen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool has_inline_value = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline_value = true;
            }
        }
        // The value of an option that takes one: "--angle 60" or "--angle=60".
        auto take_value = [&](std::string* out) {
            if (has_inline_value) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto no_value = [&]() {
            if (has_inline_value) *error = "option " + arg + " takes no value";
            return !has_inline_value;
        };

        if (arg == "-h" || arg == "--help") {
            o.command = Command::kHelp;
            *options = o;
            return true;
        } else if (arg == "--version") {
            o.command = Command::kVersion;
            *options = o;
            return true;
        } else if (arg == "--on" || arg == "--off") {
            if (!no_value()) return false;
            o.changes.on_off = arg == "--on" ? 1u : 0u;
        } else if (arg == "--smooth" || arg == "--no-smooth") {
            if (!no_value()) return false;
            o.changes.smooth = arg == "--smooth" ? 1u : 0u;
        } else if (arg == "--bass-cut" || arg == "--no-bass-cut") {
            if (!no_value()) return false;
            o.changes.bass_cut = arg == "--bass-cut" ? 1u : 0u;
        } else if (arg == "--pad" || arg == "--no-pad") {
            if (!no_value()) return false;
            o.changes.pad = arg == "--pad" ? 1u : 0u;
        } else if (arg == "--angle") {
            std::string v;
            if (!take_value(&v)) return false;
            uint32_t angle = 0;
            if (!ParseWhole(v, 10, 120, &angle)) {
                *error = "--angle wants whole degrees from 10 to 120, not '" + v + "'";
                return false;
            }
            o.changes.speaker_angle = angle;
        } else if (arg == "--quality") {
            std::string v;
            if (!take_value(&v)) return false;
            if (v == "low") {
                o.changes.quality = 8;
            } else if (v == "medium") {
                o.changes.quality = 16;
            } else if (v == "high") {
                o.changes.quality = 32;
            } else {
                *error = "--quality wants low, medium or high, not '" + v + "'";
                return false;
            }
        } else if (arg == "--speakers") {
            std::string v;
            if (!take_value(&v)) return false;
            if (v == "headphones") {
                o.changes.xcancel_angle = 0;
            } else if (v == "10" || v == "20" || v == "30" || v == "40") {
                o.changes.xcancel_angle = static_cast<uint32_t>(std::atoi(v.c_str()));
            } else {
                *error = "--speakers wants headphones, 10, 20, 30 or 40, not '" + v + "'";
                return false;
            }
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
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (!command_seen) {
            command_seen = true;
            if (arg == "render") {
                o.command = Command::kRender;
            } else if (arg == "settings") {
                o.command = Command::kSettings;
            } else if (arg == "help") {
                o.command = Command::kHelp;
            } else {
                *error = "unknown command '" + arg + "' (try: halvora --help)";
                return false;
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (!command_seen) {
        *error = "no command given (try: halvora --help)";
        return false;
    }
    if (o.command == Command::kRender) {
        if (positional.size() != 2) {
            *error = "render wants an input and an output: halvora render IN OUT";
            return false;
        }
        o.input = positional[0];
        o.output = positional[1];
        if (o.reset) {
            *error = "--reset belongs to the settings command";
            return false;
        }
    } else if (!positional.empty()) {
        *error = "unexpected argument '" + positional[0] + "'";
        return false;
    }
    if (o.command == Command::kSettings &&
        (o.upmix || !o.resample || !o.output_type.empty() || !o.plugin.empty())) {
        *error = "settings takes only the settings options (and --reset)";
        return false;
    }
    *options = o;
    return true;
}

std::string HelpText() {
    return R"(halvora - surround sound for two desktop loudspeakers, rendered into audio files

Usage:
  halvora render [options] IN OUT   render IN through the Halvora plug-in into OUT
  halvora settings [options]        change (with options) and show the stored settings
  halvora --help | --version

IN is any file libsndfile reads (WAV, FLAC, Ogg/Vorbis, AIFF, ...); OUT gets the format of
its extension (.wav .flac .ogg .opus .aiff .au .caf .w64 .raw) as 16-bit audio at the rate of
IN. Either may be "-" for standard input or output (the output is then WAV unless --type
says otherwise).

Settings (stored for the next runs, in the same place the plug-in reads them):
  --on, --off                 the effect on or off
  --angle DEG                 virtual speakers at -DEG and +DEG, 10..120 (default 90)
  --smooth, --no-smooth       keep the treble above 10 kHz out of the 3D processing (default on)
  --bass-cut, --no-bass-cut   lower the bass below 200 Hz by 6 dB (default off)
  --pad, --no-pad             lower the whole output by 6 dB (default off)
  --quality low|medium|high   length of the binaural filters (default medium)
  --speakers SETUP            your loudspeakers: headphones, or 10, 20, 30, 40 degrees to
                              each side of straight ahead (default 20)
  --reset                     (settings only) forget every stored value

Render options:
  --upmix                     render mono input as stereo (otherwise it passes unchanged)
  --no-resample               leave rates other than 44100, 22050, 11025 Hz unchanged (they
                              then pass without the effect); by default such input is
                              resampled to 44100 Hz for the effect and back afterwards
  --type TYPE                 output format regardless of the name (wav, flac, ogg, ...)
  --plugin PATH               the dsp_qorb plug-in to load
  -q, --quiet                 no progress bar and no notes

Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a bad command line.
)";
}

}  // namespace halvora
