// canceller_command.cpp - halvora canceller export and show (host/canceller_command.h).
#include "host/canceller_command.h"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>

#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "host/audio_io.h"
#include "host/hrtf_store.h"
#include "host/options.h"
#include "host/replacing_file.h"
#include "xtalk/simulate.h"

namespace halvora {

namespace {

// Accepts only one to six decimal digits, so signs, spaces, points and empty text are refused, and
// six digits (at most 999999) cannot overflow the int that atoi returns. For example "30" gives
// 30, while "-30" or "30.5" give false and leave *value untouched.
bool ParseWhole(const std::string& text, int* value) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::atoi(text.c_str());
    return true;
}

// "11025, 22050, ... or 96000"
std::string RateList() {
    std::string text;
    // Each rate after the first is preceded by ", ", or by " or " when it is the last, so the six
    // rates read "11025, 22050, 44100, 48000, 88200 or 96000".
    for (size_t i = 0; i < kCancellerRates.size(); ++i) {
        if (i > 0) text += i + 1 == kCancellerRates.size() ? " or " : ", ";
        text += std::to_string(kCancellerRates[i]);
    }
    return text;
}

// The fixed canceller as the chain runs it (diffuse-field equalisation on), as the impulse
// responses from each binaural channel to each loudspeaker over a second (its recursion has long
// died away); none when it cannot be built.
std::optional<xtalk::Responses> FixedResponses(int rate, int angle) {
    // The table is chosen for the rate, and the responses asked for are hz samples long, one
    // second at that rate; the four vectors go to xtalk::ResponsesOf in the order the table call
    // fills them.
    std::vector<float> r[4];
    const auto hz = static_cast<uint32_t>(rate);
    if (!tuvo::CancellerImpulseResponses(tuvo::CancellerTableFor(hz), hz, static_cast<float>(angle),
                                         1.0f, hz, r))
        return std::nullopt;
    return xtalk::ResponsesOf(r);
}

// Runs the same responses through the simulation once per head of kPictureHeads, so figures[h]
// belongs to kPictureHeads[h].
HeadFigures AtEachHead(const tuvo::HrtfSet& set, int angle, const xtalk::Responses& r) {
    HeadFigures figures;
    for (size_t h = 0; h < kPictureHeads.size(); ++h)
        figures[h] = xtalk::Simulate(set, angle, kPictureHeads[h], r);
    return figures;
}

// Every error the command reports goes through here, prefixed "halvora: ", on standard error.
void Fail(const std::string& text) {
    std::fprintf(stderr, "halvora: %s\n", text.c_str());
}

// The note gives the delay in milliseconds as 1000 * delay / rate: 441 samples at 44100 Hz prints
// 10.0 ms.
int Export(const CancellerOptions& o, const xtalk::Filters& filters) {
    std::string error;
    if (!WriteFilters(filters, o.output, &error)) {
        Fail(error);
        return 1;
    }
    if (!o.quiet) {
        std::fprintf(stderr,
                     "wrote 4 filters of %d taps (%d degrees, %d Hz, delay %d samples = %.1f ms) "
                     "to %s\n",
                     filters.layout.taps, o.angle, o.rate, filters.layout.delay,
                     1000.0 * filters.layout.delay / o.rate, o.output.c_str());
    }
    return 0;
}

// The picture is drawn into memory first, and the file is opened, written and committed only after
// that. The || chain stops at the first failure, so a failed drawing never touches `o.output`, and
// every failure ends in Fail with status 1.
int Show(const CancellerOptions& o, PictureFormat format, const NamedSet& set,
         const xtalk::Filters& filters) {
    std::vector<unsigned char> bytes;
    std::string error;
    ReplacingFile file;
    if (!DrawCancellerPicture(MeasureCancellers(set, filters), format, &bytes, &error) ||
        !file.Open(o.output, &error) || !file.Write(bytes.data(), bytes.size(), &error) ||
        !file.Commit(&error)) {
        Fail(error);
        return 1;
    }
    if (!o.quiet) {
        std::fprintf(stderr, "drew the separation and colour at %d degrees, %d Hz to %s\n", o.angle,
                     o.rate, o.output.c_str());
    }
    return 0;
}

}  // namespace

// Options are gathered in the local `o` and copied to *options only on success, so a false return
// leaves *options as it was. Options and the two positional words may come in any order.
bool ParseCancellerOptions(const std::vector<std::string>& args, CancellerOptions* options,
                           std::string* error) {
    CancellerOptions o;
    std::vector<std::string> positional;
    bool speakers_given = false;
    ArgumentReader reader(args);
    while (reader.Next()) {
        const std::string& arg = reader.arg();
        auto take_value = [&](std::string* out) { return reader.TakeValue(out, error); };

        // Help wins at once: the remaining arguments are not read, so even ones that would be
        // errors go unreported.
        if (arg == "-h" || arg == "--help") {
            *options = CancellerOptions{};
            return true;
        } else if (arg == "--speakers") {
            std::string text;
            if (!take_value(&text)) return false;
            // The angle must be whole digits within kLowestAngle..kHighestAngle, bounds included.
            if (!ParseWhole(text, &o.angle) || o.angle < xtalk::kLowestAngle ||
                o.angle > xtalk::kHighestAngle) {
                *error = "--speakers wants a whole angle from " +
                         std::to_string(xtalk::kLowestAngle) + " to " +
                         std::to_string(xtalk::kHighestAngle) +
                         " degrees to each side of straight ahead, not '" + text + "'";
                return false;
            }
            speakers_given = true;
        } else if (arg == "--rate") {
            std::string text;
            if (!take_value(&text)) return false;
            // `known` stays false both for text that is not digits and for a number outside
            // kCancellerRates: "44100" passes, "44000" is refused.
            bool known = false;
            if (ParseWhole(text, &o.rate))
                for (int rate : kCancellerRates) known = known || rate == o.rate;
            if (!known) {
                *error = "--rate wants " + RateList() + " Hz (the rates of the HRTF sets), not '" +
                         text + "'";
                return false;
            }
        } else if (arg == "--hrtf") {
            if (!take_value(&o.hrtf)) return false;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!reader.NoValue(error)) return false;
            o.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg + " of canceller (try: halvora canceller --help)";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) {
        *error = "canceller wants export or show (try: halvora canceller --help)";
        return false;
    }
    // The first positional word is the action even when options came before it; "help" here also
    // gives the defaults.
    const std::string& action = positional[0];
    if (action == "help") {
        *options = CancellerOptions{};
        return true;
    }
    if (action != "export" && action != "show") {
        *error = "unknown canceller command '" + action + "': export or show";
        return false;
    }
    o.action = action == "export" ? CancellerAction::kExport : CancellerAction::kShow;
    const char* synopsis = o.action == CancellerAction::kExport
                               ? "halvora canceller export OUT.wav --speakers DEG"
                               : "halvora canceller show OUT.png --speakers DEG";
    if (positional.size() < 2) {
        *error = "canceller " + action + " wants an output file: " + synopsis;
        return false;
    }
    if (positional.size() > 2) {
        *error = "unexpected argument '" + positional[2] + "'";
        return false;
    }
    o.output = positional[1];
    // Both actions write through a file on disk, so "-" for standard output is refused.
    if (o.output == "-") {
        *error = "canceller " + action + " writes a file, not standard output";
        return false;
    }
    // --speakers has no default: angle 0 is never a valid design, so it must be given.
    if (!speakers_given) {
        *error = "canceller " + action + " needs the angle of your loudspeakers: " + synopsis;
        return false;
    }
    *options = o;
    return true;
}

std::string CancellerHelpText() {
    return R"(halvora canceller - a crosstalk canceller designed for your own loudspeakers

Usage:
  halvora canceller export OUT.wav --speakers DEG [--rate HZ] [--hrtf NAME] [-q]
  halvora canceller show OUT.png|OUT.svg --speakers DEG [--rate HZ] [--hrtf NAME] [-q]

export writes the canceller's four filters as one 4-channel 32-bit float WAV file, for a
convolver (PipeWire's filter-chain, CamillaDSP, ...) after a headphone (binaural) rendering.
Its channels, in order: the left loudspeaker from the left channel, the left loudspeaker from
the right channel, the right loudspeaker from the left, the right loudspeaker from the right;
each loudspeaker plays the sum of its two filtered channels.

show draws, as PNG or SVG after the file's extension, how far plain stereo, the fixed canceller
and the designed one keep each channel at its own ear (with your head as designed and turned)
and how they change the tone.

Options:
  --speakers DEG   your loudspeakers at DEG degrees to each side of straight ahead, )" +
           std::to_string(xtalk::kLowestAngle) + ".." + std::to_string(xtalk::kHighestAngle) +
           R"(
  --rate HZ        the rate of the filters: )" +
           RateList() + R"( (default 44100)
  --hrtf NAME      the ears the design is made for: kemar, the built-in KEMAR set (default),
                   or one of your own (halvora hrtf list)
  -q, --quiet      no line saying what was written

Exit status: 0 on success, 1 when a set cannot be found or read or a file cannot be written,
2 for a bad command line.
)";
}

// An empty folder from FolderOfSet marks the built-in set, which sets the description. The
// description is filled in even when ChosenSet fails; the return value follows only whether a set
// came back.
bool FindSet(const std::string& name, int rate, NamedSet* found, std::string* problem) {
    std::string folder;
    if (!FolderOfSet(name, &folder, problem)) return false;
    found->set = xtalk::ChosenSet(rate, folder, problem);
    found->description = folder.empty() ? "the built-in KEMAR set" : "the set '" + name + "'";
    return found->set != nullptr;
}

bool WriteFilters(const xtalk::Filters& filters, const std::string& path, std::string* error) {
    // Frame t holds ll, lr, rl, rr at tap t, so 2048 taps become 8192 interleaved floats. The tap
    // count is taken from ll, and the other three are read at the same indices, so they must be at
    // least as long.
    const std::vector<float>* channels[] = {&filters.ll, &filters.lr, &filters.rl, &filters.rr};
    const size_t taps = filters.ll.size();
    std::vector<float> frames(taps * 4);
    for (size_t t = 0; t < taps; ++t)
        for (size_t c = 0; c < 4; ++c) frames[t * 4 + c] = (*channels[c])[t];

    ReplacingFile file;
    if (!file.Open(path, error)) return false;
    SF_INFO info{};
    info.samplerate = filters.rate;
    info.channels = 4;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // SF_FALSE tells libsndfile not to close the descriptor: the ReplacingFile keeps it and
    // decides whether `path` is replaced.
    SNDFILE* sf = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!sf) {
        *error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    // Only the format and the samples: some convolvers' readers know no other chunks.
    sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const sf_count_t written = sf_writef_float(sf, frames.data(), static_cast<sf_count_t>(taps));
    // The reason is read while the handle is still open; after sf_close it can no longer be asked.
    const std::string reason = sf_strerror(sf);
    const int closed = sf_close(sf);
    // A short write or a failed close both fail; the close's own error is preferred, since it is
    // the later one.
    if (written != static_cast<sf_count_t>(taps) || closed != 0) {
        *error = "cannot write '" + path +
                 "': " + (closed != 0 ? std::string(sf_error_number(closed)) : reason);
        return false;
    }
    // The file replaces `path` only after every sample was written and the file closed cleanly.
    return file.Commit(error);
}

// The table lists its angles as first_angle plus multiples of angle_step, so angle_count values
// are rebuilt in ascending order when the step is positive.
std::vector<int> FixedCancellerAngles(int rate) {
    const tuvo::CancellerTable& table = tuvo::CancellerTableFor(static_cast<uint32_t>(rate));
    std::vector<int> angles;
    angles.reserve(static_cast<size_t>(table.angle_count));
    for (int i = 0; i < table.angle_count; ++i)
        angles.push_back(table.first_angle + i * table.angle_step);
    return angles;
}

// f.fixed stays empty when the table has no set-up for the angle or its responses cannot be built;
// the picture then shows that way as unavailable. The designed filters are copied into Responses
// so that all three ways go through the same simulation.
CancellerFigures MeasureCancellers(const NamedSet& set, const xtalk::Filters& designed) {
    CancellerFigures f;
    f.angle = designed.angle;
    f.rate = designed.rate;
    f.set_name = set.description;
    f.taps = designed.layout.taps;
    f.delay = designed.layout.delay;
    f.plain = AtEachHead(*set.set, f.angle, xtalk::PlainStereo());
    f.fixed_angles = FixedCancellerAngles(f.rate);
    bool fixed_exists = false;
    for (int angle : f.fixed_angles) fixed_exists = fixed_exists || angle == f.angle;
    if (fixed_exists) {
        if (const std::optional<xtalk::Responses> r = FixedResponses(f.rate, f.angle))
            f.fixed = AtEachHead(*set.set, f.angle, *r);
    }
    const xtalk::Responses r = {{designed.ll.begin(), designed.ll.end()},
                                {designed.lr.begin(), designed.lr.end()},
                                {designed.rl.begin(), designed.rl.end()},
                                {designed.rr.begin(), designed.rr.end()}};
    f.designed = AtEachHead(*set.set, f.angle, r);
    return f;
}

// Status 2 is reserved for the command line; missing sets, failed designs and unwritable files
// give 1.
int RunCanceller(const std::vector<std::string>& args) {
    CancellerOptions o;
    std::string error;
    if (!ParseCancellerOptions(args, &o, &error)) {
        Fail(error);
        return 2;
    }
    if (o.action == CancellerAction::kHelp) {
        std::fputs(CancellerHelpText().c_str(), stdout);
        return 0;
    }
    // The output's kind first, so that a wrong name costs no design.
    const std::optional<PictureFormat> format = PictureFormatOf(o.output);
    if (o.action == CancellerAction::kShow && !format) {
        Fail("cannot write '" + o.output + "': unknown picture format '" + ExtensionOf(o.output) +
             "' (show draws .png or .svg)");
        return 1;
    }
    // Export accepts only the extension "wav"; the picture format is not consulted for it.
    if (o.action == CancellerAction::kExport && ExtensionOf(o.output) != "wav") {
        Fail("cannot write '" + o.output + "': the filters are a WAV file, name it .wav");
        return 1;
    }
    NamedSet set;
    xtalk::Filters filters;
    // The || chain means Design only runs once FindSet has returned a non-null set, so *set.set is
    // valid there.
    if (!FindSet(o.hrtf, o.rate, &set, &error) ||
        !xtalk::Design(*set.set, o.rate, o.angle, xtalk::Form::kStandard, &filters, &error)) {
        Fail(error);
        return 1;
    }
    // *format is read only for show, where the check above has made sure it holds a value.
    return o.action == CancellerAction::kExport ? Export(o, filters)
                                                : Show(o, *format, set, filters);
}

}  // namespace halvora
