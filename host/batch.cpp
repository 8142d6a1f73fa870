// batch.cpp - planning a batch (which file goes where, which belong to an album), running one
// child render per file with at most N at once, and putting the outputs in place.
#include "host/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "host/audio_io.h"
#include "host/loudness.h"
#include "host/progress.h"
#include "host/stored_settings.h"
#include "host/tags.h"

namespace halvora {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_stop{false};

void OnStop(int) {
    g_stop.store(true);
}

void Say(const std::string& text) {
    std::fprintf(stderr, "halvora: %s\n", text.c_str());
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One file of the batch.
struct Task {
    std::string input;   // as the command line and the folder walk spell it
    std::string output;  // in the output folder
    std::string type;    // the output's format, handed to the child as --type
    int64_t frames = 0;
    int format = 0;
    std::string album;    // the album's key; empty for none
    std::string failure;  // a reason already known before it runs

    // While it runs and after.
    pid_t pid = -1;
    int report_fd = -1;
    int error_fd = -1;
    std::string report;  // what the child reported, not yet read as lines
    std::string errors;  // what it wrote on its standard error, not yet relayed
    std::string last_error;
    int64_t progress = 0;
    bool counted = false;  // its frames are part of the progress bar's total
    bool started = false;
    bool finished = false;
    bool ok = false;
    std::string hidden;  // its complete output, waiting for its name
    bool placed = false;
    double loudness = -HUGE_VAL;
    double peak = 0.0;
    std::vector<double> blocks;
};

int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// A path that a child cannot take for an option.
std::string Argument(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

std::string Unhex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// The output's path below the output folder: `relative` with the extension of its type.
std::string OutputName(const fs::path& relative, const std::string& type) {
    const std::string ext = Lower(relative.extension().string());
    const int wanted = FormatForType(type);
    // The input's own extension stays when it names the same format (.aif, .oga).
    if (!ext.empty() && FormatForType(ext.substr(1)) == wanted) return relative.string();
    fs::path out = relative;
    out.replace_extension("." + type);
    return out.string();
}

struct Plan {
    std::vector<Task> tasks;
    std::map<std::string, std::vector<size_t>> albums;  // key -> tasks, in the batch's order
};

class Planner {
  public:
    Planner(const Options& options, Plan* plan) : options_(options), plan_(plan) {
        struct stat st {};
        if (stat(options.output_dir.c_str(), &st) == 0) {
            output_dev_ = st.st_dev;
            output_ino_ = st.st_ino;
            have_output_ = true;
        }
    }

    // A file or folder of the command line. False (after the message) when it cannot be
    // walked at all.
    void Add(const std::string& arg) {
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            Walk(arg);
        } else {
            AddFile(arg, fs::path(arg).filename());
        }
    }

    void Finish() {
        // Outputs that would replace an input, or another file's output.
        std::set<std::pair<dev_t, ino_t>> inputs;
        for (const Task& t : plan_->tasks) {
            struct stat st {};
            if (stat(t.input.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
        }
        std::map<std::string, size_t> outputs;
        for (size_t i = 0; i < plan_->tasks.size(); ++i) {
            Task& t = plan_->tasks[i];
            if (!t.failure.empty()) continue;
            struct stat st {};
            if (stat(t.output.c_str(), &st) == 0 && inputs.count({st.st_dev, st.st_ino})) {
                t.failure = "refusing to write over an input: '" + t.output + "'";
                continue;
            }
            const auto [at, fresh] = outputs.emplace(t.output, i);
            if (!fresh) {
                t.failure = "'" + plan_->tasks[at->second].input + "' renders to the same '" +
                            t.output + "'";
            }
        }
        // A track refused here still belongs to its album, which is then not whole.
        for (size_t i = 0; i < plan_->tasks.size(); ++i) {
            const Task& t = plan_->tasks[i];
            if (!t.album.empty()) plan_->albums[t.album].push_back(i);
        }
    }

  private:
    void Walk(const std::string& folder) {
        std::vector<std::pair<std::string, fs::path>> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, ec);
        if (ec) {
            Task t;
            t.input = folder;
            t.failure = "cannot read the folder '" + folder + "': " + ec.message();
            plan_->tasks.push_back(t);
            return;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                Task t;
                t.input = it->path().string();
                t.failure = "cannot read '" + t.input + "': " + ec.message();
                plan_->tasks.push_back(t);
                break;
            }
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            std::error_code kind;
            const bool folder_entry = it->is_directory(kind);
            // Hidden files (a render's own unfinished outputs among them) and the output
            // folder, when it lies inside the input, are not part of the input.
            if (!name.empty() && name[0] == '.') {
                if (folder_entry) it.disable_recursion_pending();
                continue;
            }
            if (folder_entry) {
                struct stat st {};
                if (have_output_ && stat(path.c_str(), &st) == 0 && st.st_dev == output_dev_ &&
                    st.st_ino == output_ino_)
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(kind) || !IsAudioFileName(name)) continue;
            found.emplace_back(path.string(), fs::path(path).lexically_relative(folder));
        }
        std::sort(found.begin(), found.end());
        for (const auto& [path, relative] : found) AddFile(path, relative);
    }

    void AddFile(const std::string& path, const fs::path& relative) {
        Task t;
        t.input = path;
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) {
            std::string reason = sf_strerror(nullptr);
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
                reason.pop_back();
            t.failure = "cannot read '" + path + "': " + reason;
            plan_->tasks.push_back(t);
            return;
        }
        sf_close(f);
        t.frames = info.frames;
        t.format = info.format;
        t.type =
            options_.output_type.empty() ? TypeOfFormat(info.format) : Lower(options_.output_type);
        if (t.type == "wave") t.type = "wav";
        if (t.type == "aif") t.type = "aiff";
        if (t.type == "oga") t.type = "ogg";
        if (t.type.empty()) {
            t.failure = "'" + path +
                        "' is in a format halvora does not write: choose one with --type (flac, "
                        "wav, ...)";
            plan_->tasks.push_back(t);
            return;
        }
        t.output = (fs::path(options_.output_dir) / OutputName(relative, t.type)).string();
        const TrackTags tags = ReadTags(path, info.format, false);  // the album's fields
        const std::string album = tags.Value("ALBUM");
        const std::string artist = tags.Value("ALBUMARTIST");
        if (!album.empty()) {
            const std::string folder = fs::absolute(fs::path(path)).parent_path().string();
            t.album = (artist.empty() ? "folder\n" + folder : "artist\n" + artist) + "\n" + album;
        }
        plan_->tasks.push_back(t);
    }

    const Options& options_;
    Plan* plan_;
    bool have_output_ = false;
    dev_t output_dev_ = 0;
    ino_t output_ino_ = 0;
};

// The child of one task: this program, its descriptors in place, started with an explicit
// argument list. False with a reason when it could not be started.
bool Start(Task& t, const Options& options, const std::string& program, int null_fd,
           std::string* error) {
    int report[2];
    int errors[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot start a render: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(errors, O_CLOEXEC) != 0) {
        *error = std::string("cannot start a render: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    std::vector<std::string> args = {program,  "render", "--report-fd", std::to_string(report[1]),
                                     "--type", t.type};
    if (options.quiet) args.emplace_back("--quiet");
    if (options.float_path) args.emplace_back("--float");
    if (!options.layout.empty()) args.insert(args.end(), {"--layout", options.layout});
    if (options.upmix) args.emplace_back("--upmix");
    if (!options.resample) args.emplace_back("--no-resample");
    if (!options.plugin.empty()) args.insert(args.end(), {"--plugin", Argument(options.plugin)});
    args.push_back(Argument(t.input));
    args.push_back(Argument(t.output));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a render: ") + std::strerror(errno);
        for (int fd : {report[0], report[1], errors[0], errors[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        fcntl(report[1], F_SETFD, 0);  // the report descriptor stays open across exec
        dup2(errors[1], STDERR_FILENO);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        execv(program.c_str(), argv.data());
        const char message[] = "halvora: cannot start the render program\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    close(errors[1]);
    t.pid = pid;
    t.report_fd = report[0];
    t.error_fd = errors[0];
    t.started = true;
    return true;
}

// The complete lines of a child's report, read so far.
void ReadReport(Task& t) {
    for (size_t end = t.report.find('\n'); end != std::string::npos; end = t.report.find('\n')) {
        const std::string line = t.report.substr(0, end);
        t.report.erase(0, end + 1);
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "progress") {
            t.progress = std::strtoll(rest.c_str(), nullptr, 10);
        } else if (word == "loudness") {
            char* end_of_first = nullptr;
            t.loudness = std::strtod(rest.c_str(), &end_of_first);
            t.peak = std::strtod(end_of_first, nullptr);
        } else if (word == "blocks") {
            const char* p = rest.c_str();
            for (;;) {
                char* next = nullptr;
                const double e = std::strtod(p, &next);
                if (next == p) break;
                t.blocks.push_back(e);
                p = next;
            }
        } else if (word == "hold") {
            t.hidden = Unhex(rest);
        } else if (word == "placed") {
            t.placed = true;
        }
    }
}

// Reads what is waiting on one of a child's descriptors; false at its end.
bool Drain(int fd, std::string* into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into->append(buffer, static_cast<size_t>(n));
        return true;
    }
}

bool SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

class Runner {
  public:
    Runner(const Options& options, Plan& plan, const std::string& program)
        : options_(options), plan_(plan), program_(program) {
        for (Task& t : plan.tasks) {
            t.counted = t.failure.empty();
            if (t.counted) total_ += t.frames;
        }
        progress_ =
            std::make_unique<Progress>(!options.quiet && isatty(STDERR_FILENO), total_, 44100);
    }

    int Run() {
        const int jobs = options_.jobs > 0 ? options_.jobs : Processors();
        const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::vector<Task>& tasks = plan_.tasks;
        size_t next = 0;
        int running = 0;
        bool stopping = false;
        for (;;) {
            if (g_stop.load() && !stopping) {
                stopping = true;
                for (Task& t : tasks)
                    if (t.started && !t.finished) kill(t.pid, SIGTERM);
            }
            while (!stopping && running < jobs && next < tasks.size()) {
                Task& t = tasks[next++];
                if (!t.failure.empty()) {
                    Finished(t);
                    continue;
                }
                std::error_code ec;
                fs::create_directories(fs::path(t.output).parent_path(), ec);
                std::string error;
                if (ec) {
                    t.failure = "cannot make the folder '" +
                                fs::path(t.output).parent_path().string() + "': " + ec.message();
                    Finished(t);
                } else if (!Start(t, options_, program_, null_fd, &error)) {
                    t.failure = error;
                    Finished(t);
                } else {
                    ++running;
                }
            }
            if (running == 0) break;
            Wait(&running);
            Draw();
        }
        if (null_fd >= 0) close(null_fd);
        // Outputs still waiting for an album that will not be complete.
        for (Task& t : tasks) {
            if (!t.hidden.empty()) {
                unlink(t.hidden.c_str());
                t.hidden.clear();
                if (t.ok) {
                    t.ok = false;
                    t.failure = "interrupted";
                }
            }
            if (stopping && t.failure.empty() && !t.ok) t.failure = "interrupted";
        }
        progress_->Clear();
        return Summary(stopping);
    }

  private:
    // Waits for output of the running children; reaps those that have ended.
    void Wait(int* running) {
        std::vector<pollfd> fds;
        std::vector<std::pair<Task*, bool>> owners;  // task, its report (else its errors)
        for (Task& t : plan_.tasks) {
            if (!t.started || t.finished) continue;
            if (t.report_fd >= 0) {
                fds.push_back({t.report_fd, POLLIN, 0});
                owners.emplace_back(&t, true);
            }
            if (t.error_fd >= 0) {
                fds.push_back({t.error_fd, POLLIN, 0});
                owners.emplace_back(&t, false);
            }
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), 200) < 0) return;  // a signal
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Task& t = *owners[i].first;
            if (owners[i].second) {
                if (!Drain(t.report_fd, &t.report)) {
                    close(t.report_fd);
                    t.report_fd = -1;
                }
                ReadReport(t);
            } else {
                if (!Drain(t.error_fd, &t.errors)) {
                    close(t.error_fd);
                    t.error_fd = -1;
                    if (!t.errors.empty()) t.errors += '\n';
                }
                Relay(t);
            }
        }
        for (Task& t : plan_.tasks) {
            if (!t.started || t.finished || t.report_fd >= 0 || t.error_fd >= 0) continue;
            int status = 0;
            while (waitpid(t.pid, &status, 0) < 0 && errno == EINTR) {
            }
            --*running;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (!t.hidden.empty() || t.placed)) {
                t.ok = true;
            } else {
                // A render that fails says why on its last line; one that was killed cannot.
                if (WIFSIGNALED(status)) {
                    t.failure = g_stop.load() ? "interrupted"
                                              : "the render was killed by signal " +
                                                    std::to_string(WTERMSIG(status));
                } else if (WEXITSTATUS(status) != 0 && !t.last_error.empty()) {
                    t.failure = t.last_error;
                } else {
                    t.failure = "the render ended without its output";
                }
                if (!t.hidden.empty()) unlink(t.hidden.c_str());
                t.hidden.clear();
            }
            Finished(t);
        }
    }

    // A child's complete lines on its standard error, printed above the progress bar.
    void Relay(Task& t) {
        for (size_t end = t.errors.find('\n'); end != std::string::npos;
             end = t.errors.find('\n')) {
            std::string line = t.errors.substr(0, end);
            t.errors.erase(0, end + 1);
            // Each render stopped with the batch would say so: the summary does, once.
            if (line.empty() || (g_stop.load() && line == "halvora: interrupted")) {
                if (!line.empty()) t.last_error = "interrupted";
                continue;
            }
            progress_->Clear();
            std::fprintf(stderr, "%s\n", line.c_str());
            if (line.rfind("halvora: ", 0) == 0) line.erase(0, 9);
            if (line.rfind("warning: ", 0) != 0) t.last_error = line;
        }
    }

    void Finished(Task& t) {
        t.finished = true;
        done_frames_ += t.counted ? t.frames : 0;
        ++finished_;
        if (t.album.empty() || plan_.albums[t.album].size() < 2) {
            Place(t, nullptr);
            return;
        }
        const std::vector<size_t>& album = plan_.albums[t.album];
        for (size_t i : album)
            if (!plan_.tasks[i].finished) return;
        // The album's last track: its gain from all their blocks, in the album's order.
        bool whole = true;
        std::vector<double> blocks;
        Gain gain;
        for (size_t i : album) {
            const Task& track = plan_.tasks[i];
            whole = whole && track.ok && !track.hidden.empty();
            blocks.insert(blocks.end(), track.blocks.begin(), track.blocks.end());
            gain.peak = std::max(gain.peak, track.peak);
        }
        const double loudness = GatedLoudness(blocks);
        gain.gain_db = ReplayGainFor(loudness);
        const bool with_gain = whole && std::isfinite(loudness);
        for (size_t i : album) Place(plan_.tasks[i], with_gain ? &gain : nullptr);
    }

    // A finished task's output: its album gain, then its name.
    void Place(Task& t, const Gain* album) {
        if (!t.ok || t.hidden.empty()) return;
        std::string error;
        if (album && !WriteAlbumGain(t.hidden, "'" + t.output + "'", FormatForType(t.type), *album,
                                     &error)) {
            t.ok = false;
            t.failure = error;
        } else if ((album && !SyncFile(t.hidden)) ||  // the child synced it before the album
                   std::rename(t.hidden.c_str(), t.output.c_str()) != 0) {
            t.ok = false;
            t.failure = "cannot write '" + t.output + "': " + std::strerror(errno);
        }
        if (!t.ok) unlink(t.hidden.c_str());
        t.hidden.clear();
        t.blocks = {};  // needed no more
    }

    void Draw() {
        int64_t done = done_frames_;
        for (const Task& t : plan_.tasks)
            if (t.started && !t.finished) done += std::min(t.progress, t.frames);
        progress_->SetTail(std::to_string(finished_) + "/" + std::to_string(plan_.tasks.size()) +
                           " files");
        progress_->Update(done);
    }

    int Summary(bool stopped) {
        size_t rendered = 0;
        std::vector<const Task*> failed;
        for (const Task& t : plan_.tasks) {
            if (t.ok) {
                ++rendered;
            } else if (!stopped || t.failure != "interrupted") {  // not listed one by one
                failed.push_back(&t);
            }
        }
        const std::string into = " into " + options_.output_dir;
        if (stopped) {
            Say("interrupted: rendered " + std::to_string(rendered) + " of " +
                std::to_string(plan_.tasks.size()) + " files" + into +
                (failed.empty() ? "" : "; " + std::to_string(failed.size()) + " failed:"));
            for (const Task* t : failed)
                std::fprintf(stderr, "  %s: %s\n", t->input.c_str(), t->failure.c_str());
            return 130;
        }
        if (failed.empty()) {
            if (!options_.quiet) {
                Say("rendered " + std::to_string(rendered) + (rendered == 1 ? " file" : " files") +
                    into);
            }
            return 0;
        }
        Say("rendered " + std::to_string(rendered) + " of " + std::to_string(plan_.tasks.size()) +
            " files" + into + "; " + std::to_string(failed.size()) + " failed:");
        for (const Task* t : failed)
            std::fprintf(stderr, "  %s: %s\n", t->input.c_str(), t->failure.c_str());
        return 1;
    }

    const Options& options_;
    Plan& plan_;
    const std::string& program_;
    std::unique_ptr<Progress> progress_;
    int64_t total_ = 0;
    int64_t done_frames_ = 0;
    size_t finished_ = 0;
};

}  // namespace

bool IsAudioFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = Lower(name.substr(dot + 1));
    static const std::set<std::string> kKnown = [] {
        // libsndfile's own list, and the other names its formats go by.
        std::set<std::string> known = {"ogg", "opus", "oga", "aif", "aifc", "wave", "mp3", "mp2"};
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
                info.extension)
                known.insert(Lower(info.extension));
        }
        known.erase("raw");  // headerless: nothing tells a raw file from any other
        return known;
    }();
    return kKnown.count(ext) > 0;
}

int RenderBatch(const Options& options, const std::string& program_path) {
    struct sigaction action {};
    action.sa_handler = OnStop;  // no SA_RESTART: a signal wakes the wait at once
    // As a single render: the signals that stop the batch, unless started ignored (nohup).
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction was {};
        if (sigaction(stop, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(stop, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    if (!options.output_type.empty() && FormatForType(options.output_type) == 0) {
        Say("unknown format '" + options.output_type + "' for --type");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(options.output_dir, ec);
    if (ec || !fs::is_directory(options.output_dir)) {
        Say("cannot make the output folder '" + options.output_dir +
            "': " + (ec ? ec.message() : std::string("it is not a folder")));
        return 1;
    }

    Plan plan;
    Planner planner(options, &plan);
    for (const std::string& input : options.inputs) planner.Add(input);
    planner.Finish();
    if (plan.tasks.empty()) {
        Say("no audio files to render in " + options.inputs.front() +
            (options.inputs.size() > 1 ? " and the rest" : ""));
        return 1;
    }

    if (!options.quiet && !options.float_path) {
        size_t deep = 0;
        for (const Task& t : plan.tasks)
            if (t.failure.empty() && DepthOf(t.format) > 16) ++deep;
        if (deep > 0) {
            Say(std::to_string(deep) + (deep == 1 ? " input is" : " inputs are") +
                " deeper than 16 bits; the player's path renders them in 16 bits (--float "
                "keeps their depth)");
        }
    }

    // One copy of the settings for every render of the batch (each child copies it again).
    PrivateSettings store;
    if (!store.Open(options.changes, &error)) {
        Say(error);
        return 1;
    }

    if (g_stop.load()) {
        Say("interrupted before the first render");
        return 130;
    }
    Runner runner(options, plan, program_path);
    return runner.Run();
}

}  // namespace halvora
