// plugin.cpp - the LV2 entry of the surround chain: one stereo plug-in whose control ports are
// the listener's settings (halvora.ttl describes them). The chain itself is the float host's
// chain of chain/float_chain.h, the same stages in the same order as the player's.
//
// instantiate builds the whole chain for the host's rate, or refuses a rate the plug-in has no
// HRTF set and canceller filters for, saying so in the host's log. run reads the control ports
// and renders one block; it allocates nothing, takes no lock and makes no system call.
//
// The plug-in computes in floats between its stages. With HALVORA_PLAYER_ARITHMETIC=1 in its
// environment when it starts, it rounds where the player's 16-bit path rounds and gives the
// player's samples exactly (for comparing the two; the float path is the better sound).
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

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
    kPortCount = 11,
};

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
};

// A control's value; a port the host left unconnected keeps the default.
float Control(const Instance& p, Port port, float fallback) {
    const float* v = p.controls[port];
    return v ? *v : fallback;
}

bool Toggle(const Instance& p, Port port, bool fallback) {
    return Control(p, port, fallback ? 1.0f : 0.0f) > 0.5f;
}

LV2_Handle Instantiate(const LV2_Descriptor* /*descriptor*/, double rate,
                       const char* /*bundle_path*/, const LV2_Feature* const* features) {
    LV2_Log_Logger logger{};
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false, nullptr);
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
        default:
            if (port < kPortCount) p->controls[port] = static_cast<const float*>(data);
            break;
    }
}

void Activate(LV2_Handle handle) {
    static_cast<Instance*>(handle)->chain.Reset();
}

// [audio thread] One block with the controls as the host holds them now.
void Run(LV2_Handle handle, uint32_t frames) {
    Instance* p = static_cast<Instance*>(handle);
    if (!p->audio_in[0] || !p->audio_in[1] || !p->audio_out[0] || !p->audio_out[1]) return;
    surround::ChainSettings s;
    s.angle = AngleFromPort(Control(*p, kAngle, 90.0f));
    s.smooth = Toggle(*p, kSmooth, true);
    s.bass_cut = Toggle(*p, kBassCut, false);
    s.pad = Toggle(*p, kPad, false);
    s.quality = Choice(kQualityTaps, Control(*p, kQuality, 1.0f), 1);
    s.loudspeakers = Choice(kSetups, Control(*p, kSpeakers, 2.0f), 2);
    p->chain.Process(s, Toggle(*p, kEnabled, true), p->audio_in[0], p->audio_in[1], p->audio_out[0],
                     p->audio_out[1], frames);
}

void Cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const LV2_Descriptor kDescriptor = {
    kUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, nullptr,
};

}  // namespace

}  // namespace halvora_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &halvora_lv2::kDescriptor : nullptr;
}
