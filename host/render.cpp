// render.cpp - the render pipeline:
//
//   file (any rate, any format) -> 16-bit -> [upmix] -> [resample to 44100 Hz]
//        -> plug-in, 576-frame blocks -> [resample back] -> file (16-bit, the input's rate)
#include "host/render.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/audio_io.h"
#include "host/plugin_host.h"
#include "host/progress.h"
#include "host/resampler.h"
#include "host/stored_settings.h"
#include "xtalk/design.h"

namespace halvora {

namespace {

constexpr int kSurroundRate = 44100;

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted.store(true);
}

void Fail(const std::string& text) {
    std::fprintf(stderr, "halvora: %s\n", text.c_str());
}

// A share in per cent: one decimal from 0.1 %, two significant digits below.
std::string Percent(double share) {
    const double percent = 100.0 * share;
    if (percent > 0 && percent < 0.0001) return "less than 0.0001 %";
    char text[32];
    std::snprintf(text, sizeof text, percent >= 0.1 ? "%.1f %%" : "%.2g %%", percent);
    return text;
}

// The note at the end of a render on which the plug-in's over-level stage acted: how often, how
// far, and how often a sample would have passed full scale without it; with Pad off, that Pad
// would leave room.
void ReportOverLevel(const QorbOverLevel& c, bool pad) {
    if (c.samples == 0 || c.softened == 0) return;
    const double samples = static_cast<double>(c.samples);
    const double lowered_db = c.lowest_gain > 0 ? -20.0 * std::log10(c.lowest_gain) : 0.0;
    std::string text = "halvora: the chain went near full scale: its over-level stage softened " +
                       Percent(static_cast<double>(c.softened) / samples) + " of the samples";
    char by[48];
    std::snprintf(by, sizeof by,
                  lowered_db >= 0.1 ? ", by at most %.1f dB" : ", by at most %.2f dB", lowered_db);
    text += by;
    if (c.over > 0)
        text += " (" + Percent(static_cast<double>(c.over) / samples) +
                " would have passed full scale)";
    text += pad ? "\n" : "; --pad leaves room for the peaks\n";
    std::fputs(text.c_str(), stderr);
}

std::string Absolute(const std::string& path) {
    if (path == "-" || path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Frames gathered into the player's block size and handed to the plug-in one block at a time.
class Blocker {
  public:
    Blocker(PluginHost& plugin, int channels, int rate)
        : plugin_(plugin), channels_(channels), rate_(rate) {}

    // Appends frames and processes every complete block; processed frames go to *out.
    void Push(const int16_t* samples, size_t frames, std::vector<int16_t>* out) {
        pending_.insert(pending_.end(), samples, samples + frames * channels_);
        const size_t block = static_cast<size_t>(kPlayerBlockFrames) * channels_;
        size_t offset = 0;
        while (pending_.size() - offset >= block) {
            Process(pending_.data() + offset, kPlayerBlockFrames, out);
            offset += block;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(offset));
    }
    // The last, shorter block.
    void Finish(std::vector<int16_t>* out) {
        const size_t frames = pending_.size() / channels_;
        if (frames > 0) Process(pending_.data(), static_cast<int32_t>(frames), out);
        pending_.clear();
    }

  private:
    void Process(int16_t* samples, int32_t frames, std::vector<int16_t>* out) {
        const int32_t kept = plugin_.Process(samples, frames, 16, channels_, rate_);
        const int32_t n = std::clamp<int32_t>(kept, 0, frames);  // never more than it was given
        out->insert(out->end(), samples, samples + static_cast<size_t>(n) * channels_);
    }

    PluginHost& plugin_;
    const int channels_;
    const int rate_;
    std::vector<int16_t> pending_;
};

}  // namespace

bool PluginRendersRate(int rate) {
    return rate == 44100 || rate == 22050 || rate == 11025;
}

int ProcessingRate(int file_rate, bool resample) {
    return resample && !PluginRendersRate(file_rate) ? kSurroundRate : file_rate;
}

int Render(const Options& options, const std::string& program_path) {
    std::string error;
    const std::string output_path = Absolute(options.output);
    if (options.input != "-" && options.output != "-") {
        char a[4096];
        char b[4096];
        if (realpath(options.input.c_str(), a) && realpath(output_path.c_str(), b) &&
            std::string(a) == b) {
            Fail("refusing to write over the input '" + options.input + "'");
            return 1;
        }
    }
    const std::string plugin_path =
        options.plugin.empty() ? FindPlugin(program_path) : Absolute(options.plugin);
    if (plugin_path.empty()) {
        Fail("cannot find the plug-in dsp_qorb next to " + program_path + " (use --plugin)");
        return 1;
    }

    // The settings first, in a store of this render's own: the plug-in reads them when it
    // starts and writes them back when it ends, and neither may touch the user's store.
    PrivateSettings store;
    if (!store.Open(options.changes, &error)) {
        Fail(error);
        return 1;
    }
    const StoredSettings settings = ReadStoredSettings();

    AudioInput input;
    if (!input.Open(options.input, &error)) {
        Fail(error);
        return 1;
    }
    const int file_rate = input.rate();
    const int channels = input.channels();
    const bool upmix = options.upmix && channels == 1;
    const int plugin_channels = upmix ? 2 : channels;
    const std::string in_name = options.input == "-" ? "standard input" : options.input;

    // Rates without HRTF sets would pass through the plug-in unchanged: take them to 44100 Hz
    // and back, unless asked not to or the effect would not touch them anyway.
    const bool effect_applies = settings[qorb::SettingId::kOnOff] != 0 && plugin_channels == 2;
    const int rate = effect_applies ? ProcessingRate(file_rate, options.resample) : file_rate;
    if (rate != file_rate && (file_rate < Resampler::kMinRate || file_rate > Resampler::kMaxRate)) {
        Fail(in_name + " is at " + std::to_string(file_rate) + " Hz: the command resamples " +
             std::to_string(Resampler::kMinRate) + " to " + std::to_string(Resampler::kMaxRate) +
             " Hz only (--no-resample to pass it unchanged)");
        return 1;
    }
    if (!options.quiet && effect_applies && rate != file_rate) {
        std::fprintf(stderr,
                     "halvora: %s is at %d Hz; rendering at %d Hz and resampling back to %d Hz "
                     "(--no-resample to leave it)\n",
                     in_name.c_str(), file_rate, rate, file_rate);
    } else if (!options.quiet && effect_applies && !PluginRendersRate(file_rate)) {
        std::fprintf(stderr,
                     "halvora: %s is at %d Hz, where the effect does not render: it "
                     "passes unchanged\n",
                     in_name.c_str(), file_rate);
    }
    if (!options.quiet && channels > 2) {
        std::fprintf(stderr,
                     "halvora: %s has %d channels: it passes unchanged (the effect "
                     "renders stereo)\n",
                     in_name.c_str(), channels);
    }
    if (!options.quiet && channels == 1 && !upmix) {
        std::fprintf(stderr, "halvora: %s is mono: it passes unchanged (--upmix to render it)\n",
                     in_name.c_str());
    }

    // The designed canceller delays the sound (the player plays on regardless); a file is
    // rendered in step with its input instead: the delay's first frames are dropped and as many
    // frames of silence follow the input through the plug-in, so that nothing is cut off the
    // end and tracks stay gapless.
    const bool designed = effect_applies && PluginRendersRate(rate) &&
                          settings[qorb::SettingId::kCanceller] == qorb::kDesignedCanceller &&
                          settings[qorb::SettingId::kXCancelAngle] != 0;
    const int64_t latency = designed ? xtalk::LayoutFor(rate, xtalk::Form::kStandard).latency() : 0;
    int64_t to_drop = latency;

    AudioOutput output;
    if (!output.Open(output_path, options.output_type, file_rate, plugin_channels, &error)) {
        Fail(error);
        return 1;
    }
    Resampler up;
    Resampler down;
    if (rate != file_rate && (!up.Open(file_rate, rate, plugin_channels, &error) ||
                              !down.Open(rate, file_rate, plugin_channels, &error))) {
        Fail(error);
        return 1;
    }

    PluginHost plugin;
    if (!plugin.Load(plugin_path, &error)) {
        Fail(error);
        return 1;
    }
    plugin.Start();

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Progress progress(!options.quiet && isatty(STDERR_FILENO), input.frames(), file_rate);
    Blocker blocker(plugin, plugin_channels, rate);
    std::vector<int16_t> read(static_cast<size_t>(AudioInput::kMaxReadFrames) * channels);
    std::vector<int16_t> stereo;
    std::vector<int16_t> at_rate;
    std::vector<int16_t> processed;
    std::vector<int16_t> back;
    int64_t done = 0;     // frames read
    int64_t written = 0;  // frames written
    bool ok = true;

    // Takes processed frames at the processing rate to the file. The output is exactly as long
    // as the input: resampling there and back may round to a frame more or less, so what goes
    // past the frames read is dropped and a shortfall at the end is filled with silence.
    auto deliver = [&](bool last) {
        if (to_drop > 0) {
            const int64_t drop = std::min<int64_t>(
                to_drop, static_cast<int64_t>(processed.size()) / plugin_channels);
            processed.erase(processed.begin(),
                            processed.begin() + static_cast<ptrdiff_t>(drop * plugin_channels));
            to_drop -= drop;
        }
        std::vector<int16_t>* result = &processed;
        if (rate != file_rate) {
            back.clear();
            ok = ok &&
                 down.Process(processed.data(), processed.size() / plugin_channels, &back, &error);
            if (last) ok = ok && down.Flush(&back, &error);
            result = &back;
        }
        int64_t frames = static_cast<int64_t>(result->size() / plugin_channels);
        frames = std::min(frames, done - written);
        if (last && written + frames < done) {
            result->resize(static_cast<size_t>(done - written) * plugin_channels, 0);
            frames = done - written;
        }
        ok = ok && output.Write(result->data(), static_cast<sf_count_t>(frames), &error);
        if (ok) written += frames;
        processed.clear();
    };

    for (;;) {
        if (g_interrupted.load()) {
            ok = false;
            error = "interrupted";
            break;
        }
        const sf_count_t n = input.Read(read.data(), AudioInput::kMaxReadFrames);
        if (n == 0) {
            if (input.Failed(&error)) ok = false;
            break;
        }
        const int16_t* frames = read.data();
        if (upmix) {
            stereo.resize(static_cast<size_t>(n) * 2);
            for (sf_count_t i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = read[i];
            frames = stereo.data();
        }
        if (rate != file_rate) {
            at_rate.clear();
            if (!up.Process(frames, static_cast<size_t>(n), &at_rate, &error)) {
                ok = false;
                break;
            }
            blocker.Push(at_rate.data(), at_rate.size() / plugin_channels, &processed);
        } else {
            blocker.Push(frames, static_cast<size_t>(n), &processed);
        }
        done += n;
        deliver(false);
        if (!ok) break;
        progress.Update(done);
    }
    if (ok && rate != file_rate) {
        at_rate.clear();
        ok = up.Flush(&at_rate, &error);
        if (ok) blocker.Push(at_rate.data(), at_rate.size() / plugin_channels, &processed);
    }
    if (ok) {
        const std::vector<int16_t> silence(static_cast<size_t>(latency) * plugin_channels, 0);
        if (latency > 0) blocker.Push(silence.data(), static_cast<size_t>(latency), &processed);
        blocker.Finish(&processed);
        deliver(true);
    }
    QorbOverLevel over_level{};
    const bool counted = plugin.OverLevel(&over_level);  // after the last block, before Quit
    plugin.Stop();  // saves the settings, as the player's shut-down does
    if (ok) progress.Finish();
    if (ok) ok = output.Finish(&error);
    if (!ok) {
        if (done > 0) std::fprintf(stderr, "\n");
        Fail(error);
        return error == "interrupted" ? 130 : 1;
    }
    if (input.non_finite() > 0) {
        std::fprintf(stderr,
                     "halvora: warning: %s holds %llu samples that are not finite numbers; "
                     "they were rendered as silence\n",
                     in_name.c_str(), static_cast<unsigned long long>(input.non_finite()));
    }
    if (counted && !options.quiet)
        ReportOverLevel(over_level, settings[qorb::SettingId::kPad] != 0);
    return 0;
}

}  // namespace halvora
