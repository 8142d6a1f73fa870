// plugin.cpp - the LV2 entry of the surround chain: one stereo plug-in whose control ports are
// the listener's settings (halvora.ttl describes them). The chain itself is the float host's
// chain of chain/float_chain.h, the same stages in the same order as the player's.
//
// instantiate builds the whole chain for the host's rate, or refuses a rate the plug-in has no
// HRTF set and canceller filters for, saying so in the host's log. run reads the control ports
// and renders one block; it allocates nothing, takes no lock and makes no system call.
//
// The designed crosstalk canceller is made from the HRTF set for the angle asked for: activate
// designs the one the controls hold, and when they change to an angle not designed yet, run asks
// the host's worker (LV2 worker extension) to design it while the running canceller goes on.
// A host without a worker lets run design it itself, once per angle (some milliseconds): the
// one case where run allocates and takes a lock.
//
// The plug-in computes in floats between its stages. With HALVORA_PLAYER_ARITHMETIC=1 in its
// environment when it starts, it rounds where the player's 16-bit path rounds and gives the
// player's samples exactly (for comparing the two; the float path is the better sound).
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chain/float_chain.h"

namespace halvora_lv2 {

namespace {

constexpr const char* kUri = "urn:orvane:halvora:surround";

// Port indices, as in halvora.ttl.
enum Port : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kOutLeft = 2,
    kOutRight = 3,
    kEnabled = 4,
    kAngle = 5,
    kSmooth = 6,
    kBassCut = 7,
    kPad = 8,
    kQuality = 9,
    kSpeakers = 10,
    kCanceller = 11,
    kCancellerAngle = 12,
    kLatency = 13,
    kPortCount = 14,
};

// The canceller port's choices.
enum CancellerChoice : int { kFixed = 0, kDesigned = 1, kDesignedLowLatency = 2 };

// The quality and loudspeaker choices of the enumeration ports, in port order.
constexpr float kQualityTaps[] = {surround::kLowQualityTaps, surround::kMediumQualityTaps,
                                  surround::kHighQualityTaps};
constexpr float kSetups[] = {surround::kHeadphones, surround::kLoudspeakerAngles[0],
                             surround::kLoudspeakerAngles[1], surround::kLoudspeakerAngles[2],
                             surround::kLoudspeakerAngles[3]};

// An enumeration port's value as a choice: rounded, held to the choices; a value that is not a
// number takes the default.
template <size_t N>
float Choice(const float (&choices)[N], float value, size_t fallback) {
    if (!std::isfinite(value)) return choices[fallback];
    const long index = std::clamp<long>(std::lround(value), 0, static_cast<long>(N) - 1);
    return choices[index];
}

float AngleFromPort(float value) {
    if (!std::isfinite(value)) return 90.0f;
    return std::clamp(value, 10.0f, 120.0f);
}

bool PlayerArithmeticAsked() {
    const char* v = std::getenv("HALVORA_PLAYER_ARITHMETIC");
    return v && std::strcmp(v, "1") == 0;
}

struct Instance {
    surround::FloatChain chain;
    const float* audio_in[2] = {};
    float* audio_out[2] = {};
    const float* controls[kPortCount] = {};
    float* latency = nullptr;  // the output port that reports the chain's delay
    // The host's worker, when it offers one: designs of the canceller are made there, never in
    // run(). `design_asked` is set while one is on its way.
    LV2_Worker_Schedule* worker = nullptr;
    bool design_asked = false;
};

// The request run() hands to the worker: the settings whose canceller is to be designed.
struct DesignRequest {
    float loudspeakers;
    int32_t low_latency;
};

// A control's value; a port the host left unconnected keeps the default.
float Control(const Instance& p, Port port, float fallback) {
    const float* v = p.controls[port];
    return v ? *v : fallback;
}

bool Toggle(const Instance& p, Port port, bool fallback) {
    return Control(p, port, fallback ? 1.0f : 0.0f) > 0.5f;
}

// The designed canceller's angle: whole degrees from 5 to 60 (20 for a value that is not a
// number).
float CancellerAngleFromPort(float value) {
    if (!std::isfinite(value)) return 20.0f;
    return std::clamp(std::round(value), 5.0f, 60.0f);
}

// The chain's settings as the control ports hold them now.
surround::ChainSettings Settings(const Instance& p) {
    surround::ChainSettings s;
    s.angle = AngleFromPort(Control(p, kAngle, 90.0f));
    s.smooth = Toggle(p, kSmooth, true);
    s.bass_cut = Toggle(p, kBassCut, false);
    s.pad = Toggle(p, kPad, false);
    s.quality = Choice(kQualityTaps, Control(p, kQuality, 1.0f), 1);
    s.loudspeakers = Choice(kSetups, Control(p, kSpeakers, 2.0f), 2);
    const float canceller = Control(p, kCanceller, 0.0f);
    // Held to the choices before rounding, so that a huge value takes the nearest end.
    const long choice =
        std::isfinite(canceller) ? std::lround(std::clamp(canceller, 0.0f, 2.0f)) : 0L;
    s.designed_canceller = choice != kFixed;
    s.low_latency = choice == kDesignedLowLatency;
    // With the designed canceller the loudspeakers stand at the angle port's angle, unless the
    // set-up is headphones.
    if (s.designed_canceller && s.loudspeakers != surround::kHeadphones)
        s.loudspeakers = CancellerAngleFromPort(Control(p, kCancellerAngle, 20.0f));
    return s;
}

LV2_Handle Instantiate(const LV2_Descriptor* /*descriptor*/, double rate,
                       const char* /*bundle_path*/, const LV2_Feature* const* features) {
    LV2_Log_Logger logger{};
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    LV2_Worker_Schedule* worker = nullptr;
    lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false,
                       LV2_WORKER__schedule, &worker, false, nullptr);
    lv2_log_logger_init(&logger, map, log);

    if (!surround::FloatChainRateSupported(rate)) {
        lv2_log_error(&logger,
                      "Halvora: the sample rate %.0f Hz is not supported; it renders at 44100, "
                      "48000, 88200 and 96000 Hz\n",
                      rate);
        return nullptr;
    }
    // Memory is short when a buffer cannot be had: no exception may leave this C entry point.
    Instance* p = nullptr;
    const char* problem = nullptr;
    bool prepared = false;
    try {
        p = new Instance;
        const surround::NumericOptions options = PlayerArithmeticAsked()
                                                     ? surround::NumericOptions::Player()
                                                     : surround::NumericOptions{};
        prepared = p->chain.Prepare(static_cast<uint32_t>(rate), options, &problem);
        p->worker = worker;
        // With a worker the audio thread never designs; without one it designs what it needs
        // when the angle changes (set-up time is spent there once per angle).
        p->chain.SetDesignOnAudioThread(worker == nullptr);
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    if (!prepared) {
        lv2_log_error(&logger, "Halvora: cannot start at %.0f Hz: %s\n", rate,
                      problem ? problem : "unknown problem");
        delete p;
        return nullptr;
    }
    return p;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance* p = static_cast<Instance*>(handle);
    switch (port) {
        case kInLeft:
        case kInRight:
            p->audio_in[port - kInLeft] = static_cast<const float*>(data);
            break;
        case kOutLeft:
        case kOutRight:
            p->audio_out[port - kOutLeft] = static_cast<float*>(data);
            break;
        case kLatency:
            p->latency = static_cast<float*>(data);
            break;
        default:
            if (port < kPortCount) p->controls[port] = static_cast<const float*>(data);
            break;
    }
}

// Not on the audio thread: the canceller the controls ask for now is designed here, so that the
// first block already has it.
void Activate(LV2_Handle handle) {
    Instance* p = static_cast<Instance*>(handle);
    p->chain.Reset();
    const surround::ChainSettings s = Settings(*p);
    p->chain.PrepareCanceller(s, nullptr);
    p->design_asked = false;
    if (p->latency) *p->latency = static_cast<float>(p->chain.Latency(s));
}

// [audio thread] One block with the controls as the host holds them now.
void Run(LV2_Handle handle, uint32_t frames) {
    Instance* p = static_cast<Instance*>(handle);
    const surround::ChainSettings s = Settings(*p);
    if (p->worker && !p->design_asked && !p->chain.CancellerReady(s)) {
        const DesignRequest request{s.loudspeakers, s.low_latency ? 1 : 0};
        p->design_asked = p->worker->schedule_work(p->worker->handle, sizeof request, &request) ==
                          LV2_WORKER_SUCCESS;
    }
    if (p->latency) *p->latency = static_cast<float>(p->chain.Latency(s));
    if (!p->audio_in[0] || !p->audio_in[1] || !p->audio_out[0] || !p->audio_out[1]) return;
    p->chain.Process(s, Toggle(*p, kEnabled, true), p->audio_in[0], p->audio_in[1], p->audio_out[0],
                     p->audio_out[1], frames);
}

// [the host's worker thread] Designs the canceller run() asked for.
LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, uint32_t size, const void* data) {
    Instance* p = static_cast<Instance*>(handle);
    DesignRequest request{};
    if (size != sizeof request) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&request, data, sizeof request);
    surround::ChainSettings s;
    s.designed_canceller = true;
    s.loudspeakers = request.loudspeakers;
    s.low_latency = request.low_latency != 0;
    try {
        p->chain.PrepareCanceller(s, nullptr);
    } catch (const std::bad_alloc&) {
        // Memory is short: the chain keeps the canceller it runs.
    }
    return respond(respond_handle, 0, nullptr);
}

// [audio thread] The worker is done: run() may ask again (for the angle the controls hold by
// now, when the design made was for an earlier one).
LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t /*size*/, const void* /*data*/) {
    static_cast<Instance*>(handle)->design_asked = false;
    return LV2_WORKER_SUCCESS;
}

const void* ExtensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

void Cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const LV2_Descriptor kDescriptor = {
    kUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData,
};

}  // namespace

}  // namespace halvora_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &halvora_lv2::kDescriptor : nullptr;
}
