// render.cpp - the render pipelines. The player's:
//
//   file (any rate, any format) -> 16-bit -> [upmix] -> [resample to 44100 Hz]
//        -> plug-in, 576-frame blocks -> [resample back] -> file (16-bit, the input's rate)
//
// and the float chain's (--float), as the LV2 plug-in runs it:
//
//   file -> float -> [upmix] -> [resample to 44100 Hz if the chain has no set at the file's
//        rate] -> FloatChain -> [resample back] -> file (the input's depth and rate)
//
// Both measure the loudness of what they write, and the output gets the input's tags and its
// own ReplayGain before it is put in place.
#include "host/render.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "chain/float_chain.h"
#include "host/audio_io.h"
#include "host/input_layout.h"
#include "host/loudness.h"
#include "host/plugin_host.h"
#include "host/progress.h"
#include "host/resampler.h"
#include "host/stored_settings.h"
#include "host/tags.h"
#include "xtalk/design.h"

namespace halvora {

namespace {

constexpr int kSurroundRate = 44100;

// The signal that stopped the render; 0 while none has come.
std::atomic<int> g_interrupted{0};

void OnInterrupt(int signal) {
    g_interrupted.store(signal);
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

// The note at the end of a render on which the chain's over-level stage acted: how often, how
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

// What a render started by a batch tells it (host/batch.h), a line at a time:
//   progress FRAMES         input frames read so far
//   loudness LUFS PEAK      the integrated loudness and sample peak of what was written
//   blocks E1 E2 ...        the energies of its gating blocks, for the album's loudness
//   hold HEX                the complete output, left under this hidden name (hex bytes)
//   placed                  the output was written in place (a device or FIFO)
class Report {
  public:
    explicit Report(int fd) : fd_(fd) {}
    bool active() const { return fd_ >= 0; }
    void Progress(int64_t frames) {
        if (fd_ < 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(50)) return;
        last_ = now;
        Line("progress " + std::to_string(frames));
    }
    void Line(const std::string& text) const {
        if (fd_ < 0) return;
        const std::string line = text + "\n";
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t n = write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the batch has gone: its render fails without the report
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
    std::chrono::steady_clock::time_point last_{};
};

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// "24-bit", "32-bit float"
std::string DepthText(int sf_format) {
    const int sub = sf_format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT) return "32-bit float";
    if (sub == SF_FORMAT_DOUBLE) return "64-bit float";
    return std::to_string(DepthOf(sf_format)) + "-bit";
}

// The chain's settings from the plug-in's stored ones, as the player's plug-in reads them.
surround::ChainSettings ChainSettingsOf(const StoredSettings& s) {
    surround::ChainSettings c;
    c.angle = static_cast<float>(s[qorb::SettingId::kSpeakerAngle]);
    c.smooth = s[qorb::SettingId::kSmooth] != 0;
    c.bass_cut = s[qorb::SettingId::kBassCut] != 0;
    c.pad = s[qorb::SettingId::kPad] != 0;
    c.quality = static_cast<float>(s[qorb::SettingId::kQuality]);
    c.loudspeakers = static_cast<float>(s[qorb::SettingId::kXCancelAngle]);
    c.designed_canceller = s[qorb::SettingId::kCanceller] == qorb::kDesignedCanceller;
    c.low_latency = false;  // the player has the standard form only
    return c;
}

// The output's end: its audio complete, the input's tags and the track's ReplayGain written
// into it, then put in place (or, for a batch, handed over under its hidden name).
bool Complete(AudioOutput& output, LoudnessMeter& meter, const TrackTags& tags,
              const Options& options, Report& report, std::string* error) {
    if (!output.CloseAudio(error)) return false;
    OutputTags out;
    out.tags = tags;
    const double loudness = meter.Loudness();
    if (std::isfinite(loudness)) {
        out.has_track_gain = true;
        out.track.gain_db = ReplayGainFor(loudness);
        out.track.peak = meter.Peak();
    }
    const std::string name = options.output == "-" ? "standard output" : options.output;
    std::string left_out;
    if (output.streamed()) {
        // Already sent as it was rendered: nothing can be added in front of it.
        if (!tags.empty() && FormatHoldsTags(output.format()) && !options.quiet)
            std::fprintf(stderr,
                         "halvora: %s is written as it is rendered; the input's tags are left "
                         "out\n",
                         name.c_str());
        if (!output.Commit(error)) return false;
        report.Line("placed");
        return true;
    }
    const bool tagged =
        output.memory_bytes()
            ? WriteTagsInMemory(output.memory_bytes(), name, output.format(), out, &left_out, error)
            : WriteTags(output.hidden_path(), name, output.format(), out, &left_out, error);
    if (!tagged) return false;
    if (!left_out.empty() && !options.quiet)
        std::fprintf(stderr, "halvora: %s\n", left_out.c_str());
    if (!report.active() || output.hidden_path().empty()) {
        if (!output.Commit(error)) return false;
        report.Line("placed");
        return true;
    }
    char text[64];
    std::snprintf(text, sizeof text, "loudness %.17g %.17g", loudness, meter.Peak());
    report.Line(text);
    std::string blocks = "blocks";
    for (double e : meter.blocks()) {
        std::snprintf(text, sizeof text, " %.17g", e);
        blocks += text;
    }
    report.Line(blocks);
    std::string hidden;
    if (!output.Release(&hidden, error)) return false;
    report.Line("hold " + Hex(hidden));
    return true;
}

// Frames processed at the processing rate, on their way to the file: the designed canceller's
// delay taken off the start, resampled back to the file's rate, and exactly as long as the
// input (resampling there and back may round to a frame more or less: what goes past the
// frames read is dropped and a shortfall at the end is filled with silence).
template <typename Sample>
class Delivery {
  public:
    Delivery(int channels, int64_t latency, Resampler* down)
        : channels_(channels), to_drop_(latency), down_(down) {}

    // Takes *processed (emptied) to the file through `write`, given `done` frames read.
    template <typename Write>
    bool Deliver(std::vector<Sample>* processed, int64_t done, bool last, Write&& write,
                 std::string* error) {
        if (to_drop_ > 0) {
            const int64_t drop =
                std::min<int64_t>(to_drop_, static_cast<int64_t>(processed->size()) / channels_);
            processed->erase(processed->begin(),
                             processed->begin() + static_cast<ptrdiff_t>(drop * channels_));
            to_drop_ -= drop;
        }
        std::vector<Sample>* result = processed;
        bool ok = true;
        if (down_) {
            back_.clear();
            ok = down_->Process(processed->data(), processed->size() / channels_, &back_, error);
            if (last) ok = ok && down_->Flush(&back_, error);
            result = &back_;
        }
        int64_t frames = static_cast<int64_t>(result->size() / channels_);
        frames = std::min(frames, done - written_);
        if (last && written_ + frames < done) {
            result->resize(static_cast<size_t>(done - written_) * channels_, Sample{});
            frames = done - written_;
        }
        ok = ok && write(result->data(), frames);
        if (ok) written_ += frames;
        processed->clear();
        return ok;
    }

  private:
    const int channels_;
    int64_t to_drop_;
    Resampler* down_;
    std::vector<Sample> back_;
    int64_t written_ = 0;
};

}  // namespace

bool PluginRendersRate(int rate) {
    return rate == 44100 || rate == 22050 || rate == 11025;
}

int ProcessingRate(int file_rate, bool resample) {
    return resample && !PluginRendersRate(file_rate) ? kSurroundRate : file_rate;
}

namespace {

// What both pipelines share: the input, the settings, the notes, the output's end.
struct Job {
    const Options& options;
    const std::string& plugin_path;
    AudioInput& input;
    const StoredSettings& settings;
    const TrackTags& tags;
    Report& report;
    std::string in_name;  // how messages call the input
    std::string output_path;
    int file_rate = 0;
    int channels = 0;
    bool upmix = false;
    int plugin_channels = 0;  // channels after the upmix
    // A 5.1 or 7.1 input: its layout, rendered to stereo through the float chain.
    bool multichannel = false;
    surround::ChannelLayout layout;
};

bool g_handlers_set = false;

// The signals that stop a render, which then removes what it made: ^C, kill, a closed terminal,
// ^\, and a reader of its output gone (whose writes then fail as well). One that the command was
// started with ignored (nohup, a background job of a script) stays ignored.
void CatchInterrupts() {
    if (g_handlers_set) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction was {};
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    g_handlers_set = true;
}

// The processing rate and the notes about it; false (after the message) when the file's rate
// cannot be resampled. `renders_rate` tells the rates the path renders at.
bool ChooseRate(const Job& job, bool effect_applies, bool (*renders_rate)(int), int* rate) {
    const Options& options = job.options;
    const int file_rate = job.file_rate;
    *rate = file_rate;
    if (effect_applies && options.resample && !renders_rate(file_rate)) *rate = kSurroundRate;
    if (*rate != file_rate &&
        (file_rate < Resampler::kMinRate || file_rate > Resampler::kMaxRate)) {
        Fail(job.in_name + " is at " + std::to_string(file_rate) + " Hz: the command resamples " +
             std::to_string(Resampler::kMinRate) + " to " + std::to_string(Resampler::kMaxRate) +
             " Hz only (--no-resample to pass it unchanged)");
        return false;
    }
    if (!options.quiet && effect_applies && *rate != file_rate) {
        std::fprintf(stderr,
                     "halvora: %s is at %d Hz; rendering at %d Hz and resampling back to %d Hz "
                     "(--no-resample to leave it)\n",
                     job.in_name.c_str(), file_rate, *rate, file_rate);
    } else if (!options.quiet && effect_applies && !renders_rate(file_rate)) {
        std::fprintf(stderr,
                     "halvora: %s is at %d Hz, where the effect does not render: it "
                     "passes unchanged\n",
                     job.in_name.c_str(), file_rate);
    }
    if (!options.quiet && job.channels > 2 && !job.multichannel) {
        std::fprintf(stderr,
                     "halvora: %s has %d channels: it passes unchanged (the effect "
                     "renders stereo)\n",
                     job.in_name.c_str(), job.channels);
    }
    if (!options.quiet && job.channels == 1 && !job.upmix) {
        std::fprintf(stderr, "halvora: %s is mono: it passes unchanged (--upmix to render it)\n",
                     job.in_name.c_str());
    }
    return true;
}

// The status of a render that failed with `error`, after the message: 128 and the signal's
// number when one stopped it, as a shell reports a command a signal ended. A signal that came
// while the render stopped for another reason (a read it broke off, a pipe closed with it) is
// what stopped it: the message and the status say so.
int Failed(const std::string& error, Progress* progress = nullptr) {
    if (progress) progress->EndLine();
    const int signal = g_interrupted.load();
    Fail(signal > 0 ? std::string("interrupted") : error);
    return signal > 0 ? 128 + signal : 1;
}

void WarnNonFinite(const Job& job) {
    if (job.input.non_finite() > 0) {
        std::fprintf(stderr,
                     "halvora: warning: %s holds %llu samples that are not finite numbers; "
                     "they were rendered as silence\n",
                     job.in_name.c_str(), static_cast<unsigned long long>(job.input.non_finite()));
    }
}

// The player's path: 16-bit blocks through the plug-in, as the player plays them.
int RenderThroughPlayer(const Job& job) {
    const Options& options = job.options;
    AudioInput& input = job.input;
    const StoredSettings& settings = job.settings;
    const int file_rate = job.file_rate;
    const int channels = job.channels;
    const int plugin_channels = job.plugin_channels;
    std::string error;

    if (!options.quiet && !job.report.active() && DepthOf(input.format()) > 16) {
        std::fprintf(stderr,
                     "halvora: %s is %s; the player's path renders it in 16 bits "
                     "(--float keeps its depth)\n",
                     job.in_name.c_str(), DepthText(input.format()).c_str());
    }

    // Rates without HRTF sets would pass through the plug-in unchanged: take them to 44100 Hz
    // and back, unless asked not to or the effect would not touch them anyway.
    const bool effect_applies = settings[qorb::SettingId::kOnOff] != 0 && plugin_channels == 2;
    int rate = file_rate;
    if (!ChooseRate(job, effect_applies, PluginRendersRate, &rate)) return 1;

    // The designed canceller delays the sound (the player plays on regardless); a file is
    // rendered in step with its input instead: the delay's first frames are dropped and as many
    // frames of silence follow the input through the plug-in, so that nothing is cut off the
    // end and tracks stay gapless.
    const bool designed = effect_applies && PluginRendersRate(rate) &&
                          settings[qorb::SettingId::kCanceller] == qorb::kDesignedCanceller &&
                          settings[qorb::SettingId::kXCancelAngle] != 0;
    const int64_t latency = designed ? xtalk::LayoutFor(rate, xtalk::Form::kStandard).latency() : 0;

    AudioOutput output;
    if (!output.Open(job.output_path, options.output_type, file_rate, plugin_channels, &error, 0,
                     input.frames())) {
        Fail(error);
        return 1;
    }
    LoudnessMeter meter;
    meter.Open(plugin_channels, file_rate);  // at rates it cannot measure: no ReplayGain
    Resampler up;
    Resampler down;
    if (rate != file_rate && (!up.Open(file_rate, rate, plugin_channels, &error) ||
                              !down.Open(rate, file_rate, plugin_channels, &error))) {
        Fail(error);
        return 1;
    }

    PluginHost plugin;
    if (!plugin.Load(job.plugin_path, &error)) {
        Fail(error);
        return 1;
    }
    plugin.Start();
    CatchInterrupts();

    Progress progress(!options.quiet && !job.report.active() && isatty(STDERR_FILENO),
                      input.frames(), file_rate);
    Blocker blocker(plugin, plugin_channels, rate);
    std::vector<int16_t> read(static_cast<size_t>(AudioInput::kMaxReadFrames) * channels);
    std::vector<int16_t> stereo;
    std::vector<int16_t> at_rate;
    std::vector<int16_t> processed;
    int64_t done = 0;  // frames read
    bool ok = true;
    Delivery<int16_t> delivery(plugin_channels, latency, rate != file_rate ? &down : nullptr);
    auto write = [&](const int16_t* samples, int64_t frames) {
        meter.Add(samples, static_cast<size_t>(frames));
        return output.Write(samples, static_cast<sf_count_t>(frames), &error);
    };

    for (;;) {
        if (g_interrupted.load() != 0) {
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
        if (job.upmix) {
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
        if (!delivery.Deliver(&processed, done, false, write, &error)) {
            ok = false;
            break;
        }
        progress.Update(done);
        job.report.Progress(done);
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
        ok = delivery.Deliver(&processed, done, true, write, &error);
    }
    QorbOverLevel over_level{};
    const bool counted = plugin.OverLevel(&over_level);  // after the last block, before Quit
    plugin.Stop();  // saves the settings, as the player's shut-down does
    if (ok && g_interrupted.load() != 0) {
        ok = false;
        error = "interrupted";
    }
    if (ok) progress.Finish();
    if (ok) ok = Complete(output, meter, job.tags, options, job.report, &error);
    if (!ok) return Failed(error, &progress);
    WarnNonFinite(job);
    if (counted && !options.quiet)
        ReportOverLevel(over_level, settings[qorb::SettingId::kPad] != 0);
    return 0;
}

// The float chain's path: float buffers through surround::FloatChain at the file's rate
// where the chain has a set for it, written at the input's depth.
int RenderThroughFloatChain(const Job& job) {
    const Options& options = job.options;
    AudioInput& input = job.input;
    const StoredSettings& settings = job.settings;
    const int file_rate = job.file_rate;
    const int channels = job.channels;
    // A 5.1 or 7.1 input always runs through the chain, which renders it to stereo (switched
    // off: the standard downmix).
    const bool multichannel = job.multichannel;
    const int plugin_channels = multichannel ? 2 : job.plugin_channels;
    const int chain_channels = multichannel ? job.layout.channels : plugin_channels;
    std::string error;

    const surround::ChainSettings chain_settings = ChainSettingsOf(settings);
    const bool switched_on = settings[qorb::SettingId::kOnOff] != 0;
    const bool effect_applies = multichannel || (switched_on && plugin_channels == 2);
    int rate = file_rate;
    if (!ChooseRate(
            job, effect_applies,
            [](int r) { return surround::FloatChainRateSupported(static_cast<double>(r)); }, &rate))
        return 1;
    const bool runs = effect_applies && surround::FloatChainRateSupported(rate);

    surround::FloatChain chain;
    if (runs) {
        const char* problem = nullptr;
        if (!chain.Prepare(static_cast<uint32_t>(rate), surround::NumericOptions{}, &problem,
                           settings.hrtf_folder, job.layout)) {
            if (settings.hrtf_folder.empty()) {
                Fail("cannot start the float chain at " + std::to_string(rate) +
                     " Hz: " + (problem ? problem : "unknown problem"));
                return 1;
            }
            // As the player does: the built-in set plays when the listener's cannot be read.
            std::fprintf(stderr,
                         "halvora: the HRTF set %s cannot be used (%s); rendering with "
                         "the built-in set\n",
                         settings.hrtf_folder.c_str(), problem ? problem : "unknown problem");
            if (!chain.Prepare(static_cast<uint32_t>(rate), surround::NumericOptions{}, &problem,
                               {}, job.layout)) {
                Fail(std::string("cannot start the float chain: ") +
                     (problem ? problem : "unknown problem"));
                return 1;
            }
        }
        if (!chain.PrepareCanceller(chain_settings, &problem)) {
            Fail(std::string("cannot design the canceller: ") +
                 (problem ? problem : "unknown problem"));
            return 1;
        }
    }
    // The designed canceller's delay is taken off as on the player's path.
    const int64_t latency = runs ? chain.Latency(chain_settings) : 0;

    AudioOutput output;
    if (!output.Open(job.output_path, options.output_type, file_rate, plugin_channels, &error,
                     input.format(), input.frames())) {
        Fail(error);
        return 1;
    }
    LoudnessMeter meter;
    meter.Open(plugin_channels, file_rate);  // at rates it cannot measure: no ReplayGain
    Resampler up;
    Resampler down;
    if (rate != file_rate && (!up.Open(file_rate, rate, chain_channels, &error, true) ||
                              !down.Open(rate, file_rate, plugin_channels, &error, true))) {
        Fail(error);
        return 1;
    }
    CatchInterrupts();

    Progress progress(!options.quiet && !job.report.active() && isatty(STDERR_FILENO),
                      input.frames(), file_rate);
    std::vector<float> read(static_cast<size_t>(AudioInput::kMaxReadFrames) * channels);
    std::vector<float> stereo;
    std::vector<float> at_rate;
    std::vector<float> processed;
    std::vector<float> left;
    std::vector<float> right;
    int64_t done = 0;
    bool ok = true;
    Delivery<float> delivery(plugin_channels, latency, rate != file_rate ? &down : nullptr);
    auto write = [&](const float* samples, int64_t frames) {
        meter.Add(samples, static_cast<size_t>(frames));
        return output.WriteFloat(samples, static_cast<sf_count_t>(frames), &error);
    };
    // Interleaved frames through the chain (or as they are, where it does not run), appended
    // to `processed`.
    std::vector<std::vector<float>> planes(multichannel ? chain_channels : 0);
    auto process = [&](const float* frames, size_t n) {
        if (multichannel) {
            // Every channel to its own plane, the pair back interleaved.
            const float* planes_in[surround::kMaxChannels] = {};
            for (int c = 0; c < chain_channels; ++c) {
                planes[c].resize(n);
                for (size_t i = 0; i < n; ++i) planes[c][i] = frames[i * chain_channels + c];
                planes_in[c] = planes[c].data();
            }
            left.resize(n);
            right.resize(n);
            chain.ProcessChannels(chain_settings, switched_on, planes_in, left.data(), right.data(),
                                  static_cast<uint32_t>(n));
            for (size_t i = 0; i < n; ++i) {
                processed.push_back(left[i]);
                processed.push_back(right[i]);
            }
            return;
        }
        const size_t start = processed.size();
        processed.insert(processed.end(), frames, frames + n * plugin_channels);
        if (!runs || n == 0) return;
        left.resize(n);
        right.resize(n);
        float* p = processed.data() + start;
        for (size_t i = 0; i < n; ++i) {
            left[i] = p[2 * i];
            right[i] = p[2 * i + 1];
        }
        chain.Process(chain_settings, true, left.data(), right.data(), left.data(), right.data(),
                      static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            p[2 * i] = left[i];
            p[2 * i + 1] = right[i];
        }
    };

    for (;;) {
        if (g_interrupted.load() != 0) {
            ok = false;
            error = "interrupted";
            break;
        }
        const sf_count_t n = input.ReadFloat(read.data(), AudioInput::kMaxReadFrames);
        if (n == 0) {
            if (input.Failed(&error)) ok = false;
            break;
        }
        const float* frames = read.data();
        if (job.upmix) {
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
            process(at_rate.data(), at_rate.size() / chain_channels);
        } else {
            process(frames, static_cast<size_t>(n));
        }
        done += n;
        if (!delivery.Deliver(&processed, done, false, write, &error)) {
            ok = false;
            break;
        }
        progress.Update(done);
        job.report.Progress(done);
    }
    if (ok && rate != file_rate) {
        at_rate.clear();
        ok = up.Flush(&at_rate, &error);
        if (ok) process(at_rate.data(), at_rate.size() / chain_channels);
    }
    if (ok) {
        const std::vector<float> silence(static_cast<size_t>(latency) * chain_channels, 0.0f);
        if (latency > 0) process(silence.data(), static_cast<size_t>(latency));
        ok = delivery.Deliver(&processed, done, true, write, &error);
    }
    if (ok && g_interrupted.load() != 0) {
        ok = false;
        error = "interrupted";
    }
    if (ok) progress.Finish();
    if (ok) ok = Complete(output, meter, job.tags, options, job.report, &error);
    if (!ok) return Failed(error, &progress);
    WarnNonFinite(job);
    if (runs && !options.quiet) {
        const surround::OverLevelCounts& c = chain.over_level();
        const QorbOverLevel counts{c.samples, c.softened, c.over, c.LowestGain()};
        ReportOverLevel(counts, settings[qorb::SettingId::kPad] != 0);
    }
    return 0;
}

}  // namespace

int Render(const Options& options, const std::string& program_path) {
    // From the start: an interrupted render always removes what it began (its private settings,
    // its hidden output), however early the signal comes.
    CatchInterrupts();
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
    if (plugin_path.empty() && !options.float_path) {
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
    if (!input.Open(options.input, &error)) return Failed(error);
    const TrackTags tags =
        options.input == "-" ? TrackTags{} : ReadTags(options.input, input.format());
    Report report(options.report_fd);
    const bool upmix = options.upmix && input.channels() == 1;
    // 5.1 and 7.1: the layout, from the file or --layout, or a refusal naming the problem.
    surround::ChannelLayout layout;
    const bool multichannel = input.channels() == 6 || input.channels() == 8;
    if (multichannel || !options.layout.empty()) {
        if (!InputLayout(input.handle(), input.format(), input.channels(),
                         options.input == "-" ? std::string() : options.input,
                         options.input == "-" ? "standard input" : options.input, options.layout,
                         &layout, &error)) {
            Fail(error);
            return 1;
        }
    }
    const Job job{options,
                  plugin_path,
                  input,
                  settings,
                  tags,
                  report,
                  options.input == "-" ? "standard input" : options.input,
                  output_path,
                  input.rate(),
                  input.channels(),
                  upmix,
                  upmix ? 2 : input.channels(),
                  multichannel,
                  layout};
    if (multichannel) {
        // The player's plug-in passes what it cannot place; the float chain places it.
        if (!options.quiet && !options.float_path)
            std::fprintf(stderr,
                         "halvora: %s is %s; it is rendered to stereo through the float "
                         "chain\n",
                         job.in_name.c_str(), surround::DescribeLayout(layout).c_str());
        return RenderThroughFloatChain(job);
    }
    return options.float_path ? RenderThroughFloatChain(job) : RenderThroughPlayer(job);
}

}  // namespace halvora
