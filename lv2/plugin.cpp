// plugin.cpp - the LV2 entry of the surround chain: a stereo, a 5.1 and a 7.1 plug-in whose
// control ports are the listener's settings (halvora.ttl describes them; halvora-5.1.ttl and
// halvora-7.1.ttl are made from it at build time). The chain itself is the float host's chain
// of chain/float_chain.h, the same stages in the same order as the player's.
//
// instantiate builds the whole chain for the host's rate. At a rate the plug-in has no HRTF set
// and canceller filters for it still starts, says so once in the host's log, and passes the
// sound through unchanged (the 5.1 and 7.1 input as its standard stereo downmix): a desktop's
// sound server that opens it for one stream at such a rate must not lose its sound. run reads
// the control ports and renders one block; it allocates nothing, takes no lock and makes no
// system call.
//
// The designed crosstalk canceller is made from the HRTF set for the angle asked for: activate
// designs the one the controls hold, and when they change to an angle not designed yet, run asks
// the host's worker (LV2 worker extension) to design it while the running canceller goes on.
//
// The HRTF set is the built-in one unless the host sets the plug-in's "HRTF set" parameter (a
// patch:Set of urn:orvane:halvora:hrtf on the control port) to the folder of a listener's own
// set, as `halvora hrtf import` makes it. run hands the path to the worker, which builds a
// complete new chain on that set (reading the files and preparing every stage takes some
// milliseconds and allocates); the worker's response puts it in place of the running chain
// between two blocks, and the chain it replaces goes back to the worker to be freed. A set that
// cannot be read leaves the running chain and its set as they are, with the reason in the host's
// log. The folder is part of the plug-in's state (LV2 state extension), which the host saves with
// its session; the notify port tells the host the folder in use after every change and when
// asked (patch:Get).
//
// A host without a worker lets run do that work itself: design a canceller once per angle, and
// build, swap in and free a chain when the set changes (some milliseconds each). These are the
// cases where run allocates, takes a lock, reads files and writes to the log.
//
// The plug-in computes in floats between its stages. With HALVORA_PLAYER_ARITHMETIC=1 in its
// environment when it starts, it rounds where the player's 16-bit path rounds and gives the
// player's samples exactly (for comparing the two; the float path is the better sound).
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "chain/channel_layout.h"
#include "chain/float_chain.h"
#include "chain/over_level.h"
#include "lv2/ports.h"

namespace halvora_lv2 {

namespace {

// The three plug-ins: stereo, 5.1 and 7.1 input. They share ports 0 to 15; the 5.1 one has four
// more inputs (16 to 19) and the 7.1 one six (16 to 21).
constexpr const char* kUri = "urn:orvane:halvora:surround";
constexpr const char* kUri51 = "urn:orvane:halvora:surround-5.1";
constexpr const char* kUri71 = "urn:orvane:halvora:surround-7.1";
// The parameter that names the listener's HRTF set (an atom:Path; empty for the built-in set).
constexpr const char* kHrtfParameter = "urn:orvane:halvora:hrtf";

// The input channel of a layout (FL FR FC LFE BL BR SL SR) an audio input port feeds; -1 for
// a port that is no audio input.
int ChannelOfPort(uint32_t port) {
    if (port == kInLeft || port == kInRight) return static_cast<int>(port - kInLeft);
    if (port >= kInCentre && port <= kInLastChannel) return static_cast<int>(port - kInCentre) + 2;
    return -1;
}

// The canceller port's choices.
enum CancellerChoice : int { kFixed = 0, kDesigned = 1, kDesignedLowLatency = 2 };

// The quality and loudspeaker choices of the enumeration ports, in port order.
constexpr float kQualityTaps[] = {surround::kLowQualityTaps, surround::kMediumQualityTaps,
                                  surround::kHighQualityTaps};
constexpr float kSetups[] = {surround::kHeadphones, surround::kLoudspeakerAngles[0],
                             surround::kLoudspeakerAngles[1], surround::kLoudspeakerAngles[2],
                             surround::kLoudspeakerAngles[3]};

// The longest path the parameter takes, its terminating zero included.
constexpr uint32_t kMaxPathBytes = 4096;

// A control port's range and default, as halvora.ttl gives them.
struct Range {
    float minimum, maximum, fallback;
};

// A control's value as the plug-in takes it: held to the port's range (a value beyond it, an
// infinity included, takes the nearest end), the default for a value that is not a number.
float Held(float value, Range range) {
    if (std::isnan(value)) return range.fallback;
    return std::clamp(value, range.minimum, range.maximum);
}

// An enumeration port's value as a choice: held to the choices, then rounded.
template <size_t N>
float Choice(const float (&choices)[N], float value, size_t fallback) {
    const Range range{0.0f, static_cast<float>(N - 1), static_cast<float>(fallback)};
    return choices[std::lround(Held(value, range))];
}

bool PlayerArithmeticAsked() {
    const char* v = std::getenv("HALVORA_PLAYER_ARITHMETIC");
    return v && std::strcmp(v, "1") == 0;
}

// A chain with the folder of the HRTF set it was prepared on ("" for the built-in set). The
// folder never changes after the chain is made: the audio thread reads it without a lock.
struct Chain {
    surround::FloatChain dsp;
    std::string folder;
};

struct Uris {
    LV2_URID atom_path = 0;
    LV2_URID atom_string = 0;
    LV2_URID atom_urid = 0;
    LV2_URID patch_get = 0;
    LV2_URID patch_set = 0;
    LV2_URID patch_property = 0;
    LV2_URID patch_value = 0;
    LV2_URID hrtf = 0;
};

// What run() hands to the worker, and what the worker hands back. The first field of each
// message says which it is.
enum class Job : uint32_t {
    kDesign,  // design a canceller for the running chain
    kLoad,    // build a chain on an HRTF set
    kFree,    // free a chain that no longer runs
};

// A design for the chain that runs when the worker takes the job up (the chain a job was asked
// for may have been replaced since; the worker frees chains in the order the jobs come, so the
// chain it reads stays alive while it designs).
struct DesignJob {
    Job job = Job::kDesign;
    float loudspeakers;
    int32_t low_latency;
};

// A new set: the path as the host gave it (its bytes follow the header, zero-terminated) and the
// settings whose designed canceller the new chain should have ready when it starts.
struct LoadJob {
    Job job = Job::kLoad;
    uint32_t generation = 0;  // the instance's generation when the job was made
    int32_t designed = 0;
    int32_t low_latency = 0;
    float loudspeakers = 0.0f;
    int32_t path_too_long = 0;
    char path[kMaxPathBytes] = {};
};
constexpr uint32_t kLoadHeaderBytes = offsetof(LoadJob, path);

struct FreeJob {
    Job job = Job::kFree;
    Chain* chain;
};

enum class Reply : uint32_t { kDesigned, kLoaded };

// A load's outcome: the new chain, or none when the set could not be used.
struct LoadReply {
    Reply reply = Reply::kLoaded;
    uint32_t generation;
    Chain* chain;
};

struct Instance {
    uint32_t rate = 0;
    surround::NumericOptions options;
    // The running chain (owned). Replaced by the audio thread (work response) and by restore;
    // the worker reads it for a design.
    std::atomic<Chain*> chain{nullptr};
    surround::ChannelLayout layout;  // stereo, 5.1 or 7.1: the plug-in's own
    // At a rate without an HRTF set the chain is never prepared and run passes the input
    // through: stereo as it is, 5.1 and 7.1 as their standard stereo downmix (the LFE left out)
    // with these weights, the same as the chain's own when it is switched off.
    bool pass_through = false;
    float downmix_left[surround::kMaxChannels] = {};
    float downmix_right[surround::kMaxChannels] = {};
    surround::OverLevelCounts downmix_over_level;
    const float* audio_in[surround::kMaxChannels] = {};
    float* audio_out[2] = {};
    const float* controls[kControl] = {};
    // The control values the last block read (as bits: a NaN is the same NaN), and the settings
    // made of them: a block with the same values makes none.
    uint32_t seen[kControl] = {};
    bool seen_valid = false;
    surround::ChainSettings settings;
    float* latency = nullptr;  // the output port that reports the chain's delay
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;

    LV2_Log_Logger logger{};
    LV2_URID_Map* map = nullptr;  // without it the plug-in has no parameter and no state
    Uris uris;
    LV2_Atom_Forge forge{};

    // The host's worker, when it offers one: designs of the canceller and new chains are made
    // there, never in run(). `design_asked` is set while a design is on its way.
    LV2_Worker_Schedule* worker = nullptr;
    bool design_asked = false;

    // A change of the HRTF set. The latest path asked for waits in `wanted` until no other load
    // is on its way and no replaced chain waits to be handed to the worker; `retired` is a
    // chain that is no longer run and whose free the worker could not take yet.
    LoadJob wanted;
    bool wanted_pending = false;
    bool load_in_flight = false;
    Chain* retired = nullptr;
    // Counts the sets put in place by restore: a load asked for before one is stale.
    std::atomic<uint32_t> generation{0};
    // The notify port tells the folder in use on the next block.
    bool announce = false;

    // The folder that state save stores: the set of the running chain or of the chain on its
    // way to run. Set by the worker, restore and (without a worker) run; read by save, which may
    // come from any thread.
    std::mutex folder_lock;
    std::string saved_folder;

    // A chain the worker built is always in `chain` or `retired` by now, or freed: the host
    // hands every response the worker made to work_response (the worker extension's rule).
    ~Instance() {
        delete chain.load();
        delete retired;
    }
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// The toggles' range, with their default.
constexpr Range Toggle(bool on) {
    return {0.0f, 1.0f, on ? 1.0f : 0.0f};
}
constexpr Range kAngleRange{10.0f, 120.0f, 90.0f};
constexpr Range kCancellerAngleRange{5.0f, 60.0f, 20.0f};  // whole degrees

// A control's value; a port the host left unconnected keeps the default.
float Control(const Instance& p, Port port, float fallback) {
    const float* v = p.controls[port];
    return v ? *v : fallback;
}

bool Switch(const Instance& p, Port port, bool fallback) {
    return Held(Control(p, port, fallback ? 1.0f : 0.0f), Toggle(fallback)) > 0.5f;
}

// The chain's settings as the control ports hold them now.
surround::ChainSettings Settings(const Instance& p) {
    surround::ChainSettings s;
    s.angle = Held(Control(p, kAngle, kAngleRange.fallback), kAngleRange);
    s.smooth = Switch(p, kSmooth, true);
    s.bass_cut = Switch(p, kBassCut, false);
    s.pad = Switch(p, kPad, false);
    s.quality = Choice(kQualityTaps, Control(p, kQuality, 1.0f), 1);
    s.loudspeakers = Choice(kSetups, Control(p, kSpeakers, 2.0f), 2);
    const float choices[] = {kFixed, kDesigned, kDesignedLowLatency};
    const auto choice =
        static_cast<CancellerChoice>(Choice(choices, Control(p, kCanceller, kFixed), kFixed));
    s.designed_canceller = choice != kFixed;
    s.low_latency = choice == kDesignedLowLatency;
    // With the designed canceller the loudspeakers stand at the angle port's angle, unless the
    // set-up is headphones.
    if (s.designed_canceller && s.loudspeakers != surround::kHeadphones)
        s.loudspeakers = std::round(
            Held(Control(p, kCancellerAngle, kCancellerAngleRange.fallback), kCancellerAngleRange));
    return s;
}

// [audio thread] The settings of the control ports, made again only when a value changed.
const surround::ChainSettings& CurrentSettings(Instance& p) {
    uint32_t now[kControl] = {};
    for (uint32_t port = kEnabled; port < kLatency; ++port)
        if (p.controls[port]) std::memcpy(&now[port], p.controls[port], sizeof now[port]);
    if (!p.seen_valid || std::memcmp(now, p.seen, sizeof now) != 0) {
        p.settings = Settings(p);
        std::memcpy(p.seen, now, sizeof now);
        p.seen_valid = true;
    }
    return p.settings;
}

// [audio thread] The floating-point mode run() computes in, for as long as it runs; the
// caller's mode is back when it returns. Numbers too small for a float's normal range count as
// zero (a denormal input or a filter's tail dying away would otherwise cost many times the
// work), rounding is to nearest and no exception traps, whatever the host set.
class RunFloatMode {
  public:
#if defined(__SSE2__)
    RunFloatMode() : saved_(_mm_getcsr()) {
        // All exceptions masked (0x1F80), round to nearest, flush-to-zero (0x8000) and
        // denormals-are-zero (0x0040).
        _mm_setcsr(0x1F80u | 0x8000u | 0x0040u);
    }
    ~RunFloatMode() {
        _mm_setcsr(saved_);
    }

  private:
    unsigned saved_;
#elif defined(__aarch64__)
    RunFloatMode() {
        __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
        // Flush-to-zero (bit 24) on; round to nearest (bits 22-23 clear); no trap enabled.
        const uint64_t mode =
            (saved_ | (uint64_t{1} << 24)) & ~(uint64_t{3} << 22) & ~uint64_t{0x9F00};
        __asm__ volatile("msr fpcr, %0" : : "r"(mode));
    }
    ~RunFloatMode() {
        __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
    }

  private:
    uint64_t saved_ = 0;
#else
    RunFloatMode() = default;
#endif

  public:
    RunFloatMode(const RunFloatMode&) = delete;
    RunFloatMode& operator=(const RunFloatMode&) = delete;
};

// ---- HRTF sets ----------------------------------------------------------------------------

// [not the audio thread] The folder of the set a path names: the folder itself, or a file in
// it (a host's file chooser may hand over hrtf44100.txt). A path that names nothing yet counts
// as a folder unless it ends in one of the set's file types. "" stays "" (the built-in set).
std::string SetFolderOf(const std::string& path) {
    if (path.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    if (!fs::is_directory(p, ec)) {
        const fs::path extension = p.extension();
        if (fs::is_regular_file(p, ec) || extension == ".txt" || extension == ".bin")
            p = p.parent_path();
    }
    std::string folder = p.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// [not the audio thread] A new chain for the instance's rate on the set of `folder`, with the
// designed canceller of `settings` ready when they ask for one. Null, with the reason in the
// host's log, when the set cannot be used.
std::unique_ptr<Chain> BuildChain(Instance& p, const std::string& folder,
                                  const surround::ChainSettings& settings) {
    const auto refuse = [&p](const char* problem) {
        lv2_log_error(&p.logger, "Halvora: the HRTF set stays as it was: %s\n",
                      problem ? problem : "unknown problem");
    };
    try {
        auto next = std::make_unique<Chain>();
        next->folder = folder;
        const char* problem = nullptr;  // the chain's own text: logged while the chain lives
        if (!next->dsp.Prepare(p.rate, p.options, &problem, folder, p.layout)) {
            refuse(problem);
            return nullptr;
        }
        next->dsp.SetDesignOnAudioThread(p.worker == nullptr);
        next->dsp.PrepareCanceller(settings, nullptr);
        lv2_log_note(&p.logger, "Halvora: HRTF set: %s\n",
                     folder.empty() ? "built-in" : folder.c_str());
        return next;
    } catch (const std::bad_alloc&) {
        refuse("out of memory");
    }
    return nullptr;
}

void RememberFolder(Instance& p, const std::string& folder) {
    const std::lock_guard<std::mutex> hold(p.folder_lock);
    p.saved_folder = folder;
}

// [not concurrently with run] Puts a new chain on the set of `folder` in place at once, and
// frees the one it replaces. False, keeping the running chain, when the set cannot be used.
bool LoadNow(Instance& p, const std::string& folder) {
    std::unique_ptr<Chain> next = BuildChain(p, folder, Settings(p));
    if (!next) return false;
    RememberFolder(p, folder);
    delete p.chain.exchange(next.release(), std::memory_order_acq_rel);
    p.announce = true;
    return true;
}

// [audio thread] Hands `chain` to the worker to be freed, or keeps it in `retired` until the
// worker can take it.
void Retire(Instance& p, Chain* chain) {
    if (!chain) return;
    const FreeJob job{Job::kFree, chain};
    if (p.worker->schedule_work(p.worker->handle, sizeof job, &job) != LV2_WORKER_SUCCESS)
        p.retired = chain;
}

void RefuseLongPath(Instance& p) {
    lv2_log_error(&p.logger,
                  "Halvora: the HRTF set stays as it was: its path is longer than %u bytes\n",
                  kMaxPathBytes - 1);
}

// [audio thread] The path of a patch:Set waits for its load; a later one replaces it.
void AskForSet(Instance& p, const LV2_Atom* value) {
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    const size_t length = strnlen(text, value->size);
    LoadJob& job = p.wanted;
    job.path_too_long = length >= kMaxPathBytes ? 1 : 0;
    const size_t kept = job.path_too_long ? 0 : length;
    std::memcpy(job.path, text, kept);
    job.path[kept] = '\0';
    p.wanted_pending = true;
}

// [audio thread] The patch messages of the control port: a new set, or a question for the
// parameter's value.
void ReadMessages(Instance& p) {
    if (!p.control || !p.map) return;
    const Uris& u = p.uris;
    LV2_ATOM_SEQUENCE_FOREACH(p.control, event) {
        if (!lv2_atom_forge_is_object_type(&p.forge, event->body.type)) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, u.patch_property, &property, u.patch_value, &value, 0);
        const bool ours = property && property->type == u.atom_urid &&
                          reinterpret_cast<const LV2_Atom_URID*>(property)->body == u.hrtf;
        if (object->body.otype == u.patch_get) {
            if (!property || ours) p.announce = true;
        } else if (object->body.otype == u.patch_set && ours && value &&
                   (value->type == u.atom_path || value->type == u.atom_string)) {
            AskForSet(p, value);
        }
    }
}

// [audio thread] Starts the load of the set asked for when the worker is free for it; without a
// worker, loads it here.
void StartLoad(Instance& p, const surround::ChainSettings& s) {
    if (!p.wanted_pending) return;
    LoadJob& job = p.wanted;
    if (!p.worker) {
        p.wanted_pending = false;
        p.announce = true;
        try {
            if (job.path_too_long)
                RefuseLongPath(p);
            else
                LoadNow(p, SetFolderOf(job.path));
        } catch (const std::bad_alloc&) {
            lv2_log_error(&p.logger, "Halvora: the HRTF set stays as it was: out of memory\n");
        }
        return;
    }
    if (p.load_in_flight || p.retired) return;
    job.job = Job::kLoad;
    job.generation = p.generation.load(std::memory_order_relaxed);
    job.designed = s.designed_canceller ? 1 : 0;
    job.low_latency = s.low_latency ? 1 : 0;
    job.loudspeakers = s.loudspeakers;
    const auto size = static_cast<uint32_t>(kLoadHeaderBytes + std::strlen(job.path) + 1);
    // The flag first: a host whose worker runs at once answers inside schedule_work.
    p.load_in_flight = true;
    p.wanted_pending = false;
    if (p.worker->schedule_work(p.worker->handle, size, &job) != LV2_WORKER_SUCCESS) {
        // The worker's queue is full: asked again on the next block.
        p.load_in_flight = false;
        p.wanted_pending = true;
    }
}

// [audio thread] The parameter's value on the notify port, when the host is to hear it; the
// port always gets a valid sequence.
void WriteNotify(Instance& p) {
    LV2_Atom_Sequence* out = p.notify;
    if (!out || !p.map) return;
    const uint32_t capacity = out->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence)) return;
    LV2_Atom_Forge& forge = p.forge;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(out), capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    const std::string& folder = p.chain.load(std::memory_order_relaxed)->folder;
    // The event, the object and its two properties take less than 128 bytes besides the path.
    if (p.announce && capacity >= sizeof(LV2_Atom_Sequence) + 128 + folder.size()) {
        const Uris& u = p.uris;
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, u.patch_set);
        lv2_atom_forge_key(&forge, u.patch_property);
        lv2_atom_forge_urid(&forge, u.hrtf);
        lv2_atom_forge_key(&forge, u.patch_value);
        lv2_atom_forge_path(&forge, folder.c_str(), static_cast<uint32_t>(folder.size()));
        lv2_atom_forge_pop(&forge, &object);
        p.announce = false;
    }
    lv2_atom_forge_pop(&forge, &sequence);
}

// ---- the descriptor's functions -----------------------------------------------------------

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* /*bundle_path*/,
                       const LV2_Feature* const* features) {
    LV2_Log_Logger logger{};
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    LV2_Worker_Schedule* worker = nullptr;
    lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false,
                       LV2_WORKER__schedule, &worker, false, nullptr);
    lv2_log_logger_init(&logger, map, log);

    const bool supported = surround::FloatChainRateSupported(rate);
    if (!supported)
        lv2_log_warning(&logger,
                        "Halvora: no HRTF set for %.10g Hz; the sound passes unchanged (it renders "
                        "at 44100, 48000, 88200 and 96000 Hz)\n",
                        rate);
    // Memory is short when a buffer cannot be had: no exception may leave this C entry point.
    Instance* p = nullptr;
    const char* problem = nullptr;
    bool prepared = false;
    try {
        p = new Instance;
        // 0 for a rate without a set (a chain built for it later refuses it).
        p->rate = supported ? static_cast<uint32_t>(rate) : 0;
        const std::string uri = descriptor ? descriptor->URI : kUri;
        p->layout = uri == kUri51   ? surround::Layout51()
                    : uri == kUri71 ? surround::Layout71()
                                    : surround::StereoLayout();
        p->options = PlayerArithmeticAsked() ? surround::NumericOptions::Player()
                                             : surround::NumericOptions{};
        p->logger = logger;
        p->worker = worker;
        Chain* chain = new Chain;
        p->chain.store(chain);
        if (supported) {
            prepared = chain->dsp.Prepare(p->rate, p->options, &problem, {}, p->layout);
        } else {
            // The chain stays unprepared (it renders nothing, reports no latency and designs
            // nothing); run passes the sound through instead.
            p->pass_through = true;
            for (int c = 0; c < p->layout.channels; ++c)
                surround::TrebleShare(p->layout.order[c], &p->downmix_left[c],
                                      &p->downmix_right[c]);
            prepared = true;
        }
        // With a worker the audio thread never designs; without one it designs what it needs
        // when the angle changes (set-up time is spent there once per angle).
        chain->dsp.SetDesignOnAudioThread(worker == nullptr);
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    if (!prepared) {
        lv2_log_error(&logger, "Halvora: cannot start at %.10g Hz: %s\n", rate,
                      problem ? problem : "unknown problem");
        delete p;
        return nullptr;
    }
    if (map) {
        p->map = map;
        lv2_atom_forge_init(&p->forge, map);
        Uris& u = p->uris;
        u.atom_path = p->forge.Path;
        u.atom_string = p->forge.String;
        u.atom_urid = p->forge.URID;
        u.patch_get = map->map(map->handle, LV2_PATCH__Get);
        u.patch_set = map->map(map->handle, LV2_PATCH__Set);
        u.patch_property = map->map(map->handle, LV2_PATCH__property);
        u.patch_value = map->map(map->handle, LV2_PATCH__value);
        u.hrtf = map->map(map->handle, kHrtfParameter);
    }
    return p;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance* p = static_cast<Instance*>(handle);
    switch (port) {
        case kInLeft:
        case kInRight:
            p->audio_in[ChannelOfPort(port)] = static_cast<const float*>(data);
            break;
        case kOutLeft:
        case kOutRight:
            p->audio_out[port - kOutLeft] = static_cast<float*>(data);
            break;
        case kLatency:
            p->latency = static_cast<float*>(data);
            break;
        case kControl:
            p->control = static_cast<const LV2_Atom_Sequence*>(data);
            break;
        case kNotify:
            p->notify = static_cast<LV2_Atom_Sequence*>(data);
            break;
        default:
            if (port < kControl) {
                p->controls[port] = static_cast<const float*>(data);
                p->seen_valid = false;  // an unconnected port holds no value but the default
            } else if (const int channel = ChannelOfPort(port);
                       channel >= 0 && channel < p->layout.channels) {
                p->audio_in[channel] = static_cast<const float*>(data);
            }
            break;
    }
}

// Not on the audio thread: the canceller the controls ask for now is designed here, so that the
// first block already has it. The HRTF set stays the one last chosen.
void Activate(LV2_Handle handle) {
    Instance* p = static_cast<Instance*>(handle);
    surround::FloatChain& chain = p->chain.load()->dsp;
    chain.Reset();
    const surround::ChainSettings s = Settings(*p);
    chain.PrepareCanceller(s, nullptr);
    p->design_asked = false;
    p->announce = true;
    if (p->latency) *p->latency = static_cast<float>(chain.Latency(s));
}

// [audio thread] A block at a rate without an HRTF set: stereo as it is, 5.1 and 7.1 as their
// standard stereo downmix held under full scale. The outputs may be input buffers: each frame
// is read whole before it is written.
void PassThrough(Instance& p, surround::FloatChain& unprepared, uint32_t frames) {
    if (p.layout.channels == 2) {
        // The chain's own switched-off path: safe for any sharing of buffers LV2 allows.
        unprepared.Process({}, false, p.audio_in[0], p.audio_in[1], p.audio_out[0], p.audio_out[1],
                           frames);
        return;
    }
    constexpr float kToSteps = 32768.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < p.layout.channels; ++c) {
            l += p.downmix_left[c] * p.audio_in[c][i];
            r += p.downmix_right[c] * p.audio_in[c][i];
        }
        float held[2] = {l * kToSteps, r * kToSteps};
        surround::HoldUnderFullScale(held, 2, &p.downmix_over_level);
        p.audio_out[0][i] = held[0] / kToSteps;
        p.audio_out[1][i] = held[1] / kToSteps;
    }
}

// [audio thread] One block with the controls as the host holds them now. A block of 0 frames
// hands over the messages and the latency but does not act on the controls: what it alone saw
// neither starts a design nor sets the chain up again.
void Run(LV2_Handle handle, uint32_t frames) {
    const RunFloatMode float_mode;
    Instance* p = static_cast<Instance*>(handle);
    const surround::ChainSettings s = CurrentSettings(*p);
    ReadMessages(*p);
    if (p->retired && p->worker) Retire(*p, std::exchange(p->retired, nullptr));
    StartLoad(*p, s);
    // Read after the messages: a host whose worker runs at once has swapped the chain by now.
    surround::FloatChain& chain = p->chain.load(std::memory_order_relaxed)->dsp;
    if (frames > 0 && p->worker && !p->design_asked && !chain.CancellerReady(s)) {
        const DesignJob job{Job::kDesign, s.loudspeakers, s.low_latency ? 1 : 0};
        // Set first: such a host answers inside schedule_work.
        p->design_asked = true;
        if (p->worker->schedule_work(p->worker->handle, sizeof job, &job) != LV2_WORKER_SUCCESS)
            p->design_asked = false;
    }
    if (p->latency) *p->latency = static_cast<float>(chain.Latency(s));
    WriteNotify(*p);
    for (int c = 0; c < p->layout.channels; ++c)
        if (!p->audio_in[c]) return;
    if (!p->audio_out[0] || !p->audio_out[1]) return;
    if (frames == 0) return;
    if (p->pass_through) {
        PassThrough(*p, chain, frames);
        return;
    }
    chain.ProcessChannels(s, Switch(*p, kEnabled, true), p->audio_in, p->audio_out[0],
                          p->audio_out[1], frames);
}

// [the host's worker thread] Builds the chain on the set a load job names and hands it to run()
// (none when the set cannot be used, or when a restore since has put another set in place).
LV2_Worker_Status LoadWork(Instance& p, LV2_Worker_Respond_Function respond,
                           LV2_Worker_Respond_Handle respond_handle, uint32_t size,
                           const void* data) {
    if (size <= kLoadHeaderBytes || size > sizeof(LoadJob)) return LV2_WORKER_ERR_UNKNOWN;
    LoadReply reply{Reply::kLoaded, 0, nullptr};
    std::unique_ptr<Chain> next;
    try {
        auto job = std::make_unique<LoadJob>();
        std::memcpy(job.get(), data, size);
        job->path[size - kLoadHeaderBytes - 1] = '\0';
        reply.generation = job->generation;
        // A set restored since the job was made has the last word.
        if (job->generation == p.generation.load(std::memory_order_relaxed)) {
            if (job->path_too_long) {
                RefuseLongPath(p);
            } else {
                surround::ChainSettings s;
                s.designed_canceller = job->designed != 0;
                s.low_latency = job->low_latency != 0;
                s.loudspeakers = job->loudspeakers;
                next = BuildChain(p, SetFolderOf(job->path), s);
            }
        }
        reply.chain = next.get();
        const std::string folder = next ? next->folder : std::string();
        const LV2_Worker_Status status = respond(respond_handle, sizeof reply, &reply);
        if (status != LV2_WORKER_SUCCESS) return status;  // `next` goes with it
        if (next.release()) RememberFolder(p, folder);
        return LV2_WORKER_SUCCESS;
    } catch (const std::bad_alloc&) {
        lv2_log_error(&p.logger, "Halvora: the HRTF set stays as it was: out of memory\n");
    }
    reply.chain = nullptr;
    return respond(respond_handle, sizeof reply, &reply);
}

// [the host's worker thread] Designs the canceller run() asked for, builds the chain on a new
// set, or frees a chain that no longer runs.
LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, uint32_t size, const void* data) {
    Instance* p = static_cast<Instance*>(handle);
    Job kind{};
    if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&kind, data, sizeof kind);
    switch (kind) {
        case Job::kDesign: {
            DesignJob job{};
            if (size != sizeof job) return LV2_WORKER_ERR_UNKNOWN;
            std::memcpy(&job, data, sizeof job);
            surround::ChainSettings s;
            s.designed_canceller = true;
            s.loudspeakers = job.loudspeakers;
            s.low_latency = job.low_latency != 0;
            try {
                p->chain.load(std::memory_order_acquire)->dsp.PrepareCanceller(s, nullptr);
            } catch (const std::bad_alloc&) {
                // Memory is short: the chain keeps the canceller it runs.
            }
            const Reply reply = Reply::kDesigned;
            return respond(respond_handle, sizeof reply, &reply);
        }
        case Job::kLoad:
            return LoadWork(*p, respond, respond_handle, size, data);
        case Job::kFree: {
            FreeJob job{};
            if (size != sizeof job) return LV2_WORKER_ERR_UNKNOWN;
            std::memcpy(&job, data, sizeof job);
            delete job.chain;
            return LV2_WORKER_SUCCESS;
        }
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

// [audio thread] The worker is done. After a design run() may ask again (for the angle the
// controls hold by now, when the design made was for an earlier one); after a load the new
// chain takes the running one's place and the running one goes to the worker to be freed.
LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* data) {
    Instance* p = static_cast<Instance*>(handle);
    Reply kind{};
    if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == Reply::kDesigned) {
        p->design_asked = false;
        return LV2_WORKER_SUCCESS;
    }
    LoadReply reply{};
    if (size != sizeof reply) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&reply, data, sizeof reply);
    p->load_in_flight = false;
    p->announce = true;  // the folder in use, also after a set that could not be used
    if (reply.generation != p->generation.load(std::memory_order_relaxed)) {
        Retire(*p, reply.chain);
    } else if (reply.chain) {
        // The new chain has the designed canceller of the settings of the request ready; a
        // design on its way is made for it instead of the old one.
        Retire(*p, p->chain.exchange(reply.chain, std::memory_order_acq_rel));
    }
    return LV2_WORKER_SUCCESS;
}

// ---- state: the folder of the HRTF set ----------------------------------------------------

void FreePath(const LV2_State_Free_Path* free_path, char* path) {
    if (!path) return;
    if (free_path)
        free_path->free_path(free_path->handle, path);
    else
        std::free(path);
}

// [any thread] Stores the set's folder, through the host's map of paths when it has one (so
// that a session moved to another place or machine finds it).
LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle state_handle, uint32_t /*flags*/,
                      const LV2_Feature* const* features) {
    Instance* p = static_cast<Instance*>(handle);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    LV2_State_Map_Path* map_path = nullptr;
    LV2_State_Free_Path* free_path = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &map_path, false, LV2_STATE__freePath,
                       &free_path, false, nullptr);
    std::string folder;
    try {
        const std::lock_guard<std::mutex> hold(p->folder_lock);
        folder = p->saved_folder;
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    char* abstract = nullptr;
    if (!folder.empty() && map_path)
        abstract = map_path->abstract_path(map_path->handle, folder.c_str());
    const char* value = abstract ? abstract : folder.c_str();
    const LV2_State_Status status =
        store(state_handle, p->uris.hrtf, value, std::strlen(value) + 1, p->uris.atom_path,
              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    FreePath(free_path, abstract);
    return status;
}

// [instantiation class: never while run() or the worker runs] Puts the saved set in place at
// once; no saved folder, or an empty one, is the built-in set. A set that cannot be used leaves
// the running one, with the reason in the host's log.
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state_handle, uint32_t /*flags*/,
                         const LV2_Feature* const* features) {
    Instance* p = static_cast<Instance*>(handle);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    LV2_State_Map_Path* map_path = nullptr;
    LV2_State_Free_Path* free_path = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &map_path, false, LV2_STATE__freePath,
                       &free_path, false, nullptr);
    try {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t value_flags = 0;
        const void* value = retrieve(state_handle, p->uris.hrtf, &size, &type, &value_flags);
        std::string path;
        if (value && (type == p->uris.atom_path || type == p->uris.atom_string))
            path.assign(static_cast<const char*>(value),
                        strnlen(static_cast<const char*>(value), size));
        if (!path.empty() && map_path) {
            char* absolute = map_path->absolute_path(map_path->handle, path.c_str());
            if (absolute) path = absolute;
            FreePath(free_path, absolute);
        }
        const std::string folder = SetFolderOf(path);
        // A load on its way from before is of no use now.
        p->generation.fetch_add(1, std::memory_order_relaxed);
        p->wanted_pending = false;
        p->announce = true;
        if (folder != p->chain.load()->folder) LoadNow(*p, folder);
        // What save stores is the set that runs now (a load from before may have named another).
        RememberFolder(*p, p->chain.load()->folder);
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

const void* ExtensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
    static const LV2_State_Interface state = {Save, Restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

void Cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const LV2_Descriptor kDescriptors[] = {
    {kUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kUri51, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kUri71, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

}  // namespace halvora_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < std::size(halvora_lv2::kDescriptors) ? &halvora_lv2::kDescriptors[index]
                                                        : nullptr;
}
