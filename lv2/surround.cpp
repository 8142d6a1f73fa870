// surround.cpp - the surround chain on float buffers: the pack's effects driven directly, with
// every object of every quality and loudspeaker set-up built before the first block.
#include "lv2/surround.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/binaural.h"
#include "effects/binaural_filter.h"
#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "effects/filters.h"
#include "effects/hrtf.h"
#include "effects/pack.h"
#include "engine/effect_interface.h"
#include "platform/platform.h"

namespace halvora_lv2 {

namespace {

// The effects' scale: one step of 16-bit PCM is 1.0.
constexpr float kToEffects = 32768.0f;
constexpr float kFromEffects = 1.0f / 32768.0f;

constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};

// Values the player's chain gives its filters.
constexpr float kSplitFrequency = 10000.0f;  // treble above this bypasses the 3D stages
constexpr float kShelfFrequency = 200.0f;
constexpr float kCutDb = -6.0f;  // bass cut (shelf height) and pad (shelf gain)

// Positions of the filters in the pack's list of filter interfaces (list order 32020 ..).
constexpr int kLowShelfInterface = 3;
constexpr int kLowPass2Interface = 5;
constexpr int kHighPass2Interface = 6;

// Slots of the shelf's parameters.
constexpr uint32_t kShelfHeight = 1;
constexpr uint32_t kShelfGain = 2;

// The real loudspeakers' angles the canceller is built for, by set-up (headphones has none).
constexpr int32_t kCancellerSetups = kSpeakerCount - 1;

// Back to silence without allocating: the state a fresh object starts with.
void ClearDelay(tuvo::DelayLine* line) {
    std::fill(line->buffer, line->buffer + line->size, 0.0f);
    std::fill(line->linear, line->linear + line->size + tuvo::kDelayChunk, 0.0f);
    line->ramp_remaining = 0;
    line->increment = 0.0f;
}

void ClearHrir(tuvo::HrirFilter* filter) {
    std::fill(filter->history, filter->history + filter->order + tuvo::kHrirChunk, 0.0f);
    filter->fade_remaining = 0;
}

void ClearBinaural(tuvo::BinauralFilter* filter) {
    ClearDelay(filter->left_delay);
    ClearDelay(filter->right_delay);
    ClearHrir(filter->left_filter);
    ClearHrir(filter->right_filter);
}

void ClearCanceller(tuvo::Canceller* c) {
    for (tuvo::ShadowFilter& f : c->shadow) f.Reset();
    for (tuvo::EqualizerFilter& f : c->equalizer) f.Reset();
    ClearDelay(c->left_fed);
    ClearDelay(c->right_fed);
}

float EqualizationFor(Quality quality) {
    return quality == Quality::kLow ? 0.0f : 1.0f;  // diffuse-field above the lowest quality
}

}  // namespace

int32_t QualityTaps(Quality quality) {
    switch (quality) {
        case Quality::kLow:
            return 8;
        case Quality::kHigh:
            return 32;
        case Quality::kMedium:
            break;
    }
    return 16;
}

int32_t SpeakerDegrees(Speakers speakers) {
    return 10 * static_cast<int32_t>(speakers);
}

Quality QualityFromPort(float value) {
    if (!std::isfinite(value)) return Quality::kMedium;
    return static_cast<Quality>(std::clamp<long>(std::lround(value), 0, kQualityCount - 1));
}

Speakers SpeakersFromPort(float value) {
    if (!std::isfinite(value)) return Speakers::k20;
    return static_cast<Speakers>(std::clamp<long>(std::lround(value), 0, kSpeakerCount - 1));
}

float AngleFromPort(float value) {
    if (!std::isfinite(value)) return 90.0f;
    return std::clamp(value, 10.0f, 120.0f);
}

bool RateSupported(double rate) {
    return std::any_of(std::begin(kRates), std::end(kRates),
                       [rate](uint32_t r) { return rate == static_cast<double>(r); });
}

struct Surround::Impl {
    uint32_t rate = 0;

    // The HRTF set of the rate: the embedded block copied (the parser turns it to host order
    // in place) and the set that refers to it.
    std::vector<float> hrtf_block;
    tuvo::HrtfSet* set = nullptr;

    // Every quality's virtual speakers (0 left, 1 right) and every set-up's canceller with and
    // without its equaliser.
    tuvo::BinauralFilter* speakers[kQualityCount][2] = {};
    tuvo::Canceller* cancellers[kCancellerSetups][2] = {};

    // The two smoothing filters and the shelf, run through their effect interfaces with a chain
    // record of their own (only its format and buffers are read).
    tuvo::SecondOrderNode low_band{};
    tuvo::SecondOrderNode high_band{};
    tuvo::FirstOrderNode shelf{};
    SampleFormat format{};
    Preset context{};

    // One slice: input pair, treble pair, left speaker's pair (the mix), right speaker's pair.
    std::vector<float> buffers;
    float* in[2] = {};
    float* side[2] = {};
    float* mix[2] = {};
    float* right_pair[2] = {};

    // The chain as the last block ran it.
    bool fresh = true;  // no block since Prepare or Reset
    Quality quality = Quality::kMedium;
    Speakers setup = Speakers::k20;
    float angle = 0.0f;
    uint32_t reconfigurations = 0;

    ~Impl() {
        for (auto& pair : speakers)
            for (tuvo::BinauralFilter* f : pair) tuvo::BinauralFilterFree(f);
        for (auto& pair : cancellers)
            for (tuvo::Canceller* c : pair) tuvo::CancellerFree(c);
        tuvo::HrtfSetFree(set);
    }

    bool LoadSet(const char** problem);
    void OpenFilter(EffectNode* node, int interface_index);
    void RunFilter(EffectNode* node, float* const from[2], float* const to[2], uint32_t frames);
    void Apply(const Settings& s);
    void Slice(const Settings& s, const float* l, const float* r, float* out_l, float* out_r,
               uint32_t frames);

    tuvo::BinauralFilter* speaker(int side_index) const {
        return speakers[static_cast<int>(quality)][side_index];
    }
    tuvo::Canceller* canceller() const {
        if (setup == Speakers::kHeadphones) return nullptr;
        return cancellers[static_cast<int>(setup) - 1][EqualizationFor(quality) != 0.0f ? 1 : 0];
    }
};

bool Surround::Impl::LoadSet(const char** problem) {
    char info_name[16], block_name[16];
    std::snprintf(info_name, sizeof info_name, "INFO%u", rate);
    std::snprintf(block_name, sizeof block_name, "COEF%u", rate);
    const void* info = nullptr;
    const void* block = nullptr;
    uint32_t info_size = 0, block_size = 0;
    if (!platform::FindModuleResource(nullptr, "HRTF", info_name, &info, &info_size) ||
        !platform::FindModuleResource(nullptr, "HRTF", block_name, &block, &block_size)) {
        *problem = "the HRTF set of this sample rate is missing from the plug-in";
        return false;
    }
    hrtf_block.assign(block_size / sizeof(float) + 1, 0.0f);
    std::memcpy(hrtf_block.data(), block, block_size);
    set = tuvo::HrtfSetParse("memory", static_cast<const char*>(info), info_size, hrtf_block.data(),
                             block_size, nullptr);
    if (!set) {
        *problem = "the HRTF set of this sample rate cannot be read";
        return false;
    }
    return true;
}

void Surround::Impl::OpenFilter(EffectNode* node, int interface_index) {
    node->iface = &tuvo::g_filter_interfaces[interface_index];
    node->mode = MODE_STEREO;
    context.input_format = &format;
    context.output_format = &format;
    node->iface->Open(&context, node);
}

void Surround::Impl::RunFilter(EffectNode* node, float* const from[2], float* const to[2],
                               uint32_t frames) {
    context.in_left = from[0];
    context.in_right = from[1];
    context.out_left = to[0];
    context.out_right = to[1];
    context.frames = frames;
    node->iface->Process(&context, node);
}

// Settings that changed since the last block, as the player's path applies them: a new quality
// or set-up prepares the speakers and the canceller again (fresh memories, the direction set at
// once), a new angle glides over 1 ms, the shelf's height and gain ramp over 10 ms.
void Surround::Impl::Apply(const Settings& s) {
    if (fresh) {
        // The first block after the start: the virtual speakers open straight ahead and glide
        // to their places within the first millisecond, as the player's first block does.
        quality = s.quality;
        setup = s.speakers;
        angle = 0.0f;
        for (int side_index = 0; side_index < 2; ++side_index)
            tuvo::BinauralFilterSetPositionNow(speaker(side_index), 0.0f, 0.0f);
        fresh = false;
    } else if (s.quality != quality || s.speakers != setup) {
        quality = s.quality;
        setup = s.speakers;
        for (int side_index = 0; side_index < 2; ++side_index) {
            ClearBinaural(speaker(side_index));
            tuvo::BinauralFilterSetPositionNow(speaker(side_index), 0.0f,
                                               side_index == 0 ? -angle : angle);
        }
        if (tuvo::Canceller* c = canceller()) ClearCanceller(c);
        ++reconfigurations;
    }
    if (s.angle != angle) {
        angle = s.angle;
        tuvo::BinauralFilterSetPosition(speaker(0), 0.0f, -angle);
        tuvo::BinauralFilterSetPosition(speaker(1), 0.0f, angle);
    }
    // An equal value changes nothing (the pack ignores it).
    shelf.header.iface->SetParam(&shelf.header, kShelfHeight, s.bass_cut ? kCutDb : 0.0f);
    shelf.header.iface->SetParam(&shelf.header, kShelfGain, s.pad ? kCutDb : 0.0f);
}

void Surround::Impl::Slice(const Settings& s, const float* l, const float* r, float* out_l,
                           float* out_r, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        in[0][i] = l[i] * kToEffects;
        in[1][i] = r[i] * kToEffects;
    }
    if (s.smooth) {
        RunFilter(&high_band.header, in, side, frames);
        RunFilter(&low_band.header, in, in, frames);
    }
    tuvo::BinauralFilterProcess(speaker(0), in[0], mix[0], mix[1], static_cast<int32_t>(frames));
    tuvo::BinauralFilterProcess(speaker(1), in[1], right_pair[0], right_pair[1],
                                static_cast<int32_t>(frames));
    for (int ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < frames; ++i) mix[ch][i] += right_pair[ch][i];
    if (tuvo::Canceller* c = canceller())
        tuvo::CancellerRun(c, mix[0], mix[1], mix[0], mix[1], frames);
    if (s.bass_cut || s.pad) RunFilter(&shelf.header, mix, mix, frames);
    if (s.smooth) {
        for (uint32_t i = 0; i < frames; ++i) {
            out_l[i] = (mix[0][i] + side[0][i]) * kFromEffects;
            out_r[i] = (mix[1][i] + side[1][i]) * kFromEffects;
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            out_l[i] = mix[0][i] * kFromEffects;
            out_r[i] = mix[1][i] * kFromEffects;
        }
    }
}

Surround::Surround() : impl_(std::make_unique<Impl>()) {}
Surround::~Surround() = default;

bool Surround::Prepare(uint32_t rate, const char** problem) {
    static const char* ignored = nullptr;
    if (!problem) problem = &ignored;
    impl_ = std::make_unique<Impl>();
    Impl& m = *impl_;
    if (!RateSupported(rate)) {
        *problem = "sample rate not supported (44100, 48000, 88200 or 96000 Hz)";
        return false;
    }
    m.rate = rate;
    if (!m.LoadSet(problem)) return false;

    const int32_t fade = static_cast<int32_t>(std::lround(rate / 1000.0));  // 1 ms
    for (int q = 0; q < kQualityCount; ++q) {
        const int32_t taps =
            tuvo::BinauralTaps(static_cast<float>(QualityTaps(static_cast<Quality>(q))), rate);
        for (int side_index = 0; side_index < 2; ++side_index) {
            tuvo::BinauralFilter* f =
                tuvo::BinauralFilterCreate(m.set, taps, tuvo::DELAY_INTERP_LAGRANGE);
            m.speakers[q][side_index] = f;
            if (!f) {
                *problem = "out of memory for the binaural filters";
                return false;
            }
            tuvo::BinauralFilterSetFadeLength(f, fade);
        }
    }
    for (int a = 0; a < kCancellerSetups; ++a) {
        for (int eq = 0; eq < 2; ++eq) {
            m.cancellers[a][eq] =
                tuvo::CancellerCreate(tuvo::kKlWarp4Lv2Table, rate,
                                      static_cast<float>(10 * (a + 1)), static_cast<float>(eq));
            if (!m.cancellers[a][eq]) {
                *problem = "out of memory for the crosstalk canceller";
                return false;
            }
        }
    }

    m.format = SampleFormat{1, 2, rate, rate * 8, 8, 32, 0};
    m.low_band.p[0] = kSplitFrequency;
    m.high_band.p[0] = kSplitFrequency;
    m.OpenFilter(&m.low_band.header, kLowPass2Interface);
    m.OpenFilter(&m.high_band.header, kHighPass2Interface);
    // The shelf opens flat at 200 Hz; bass cut and pad reach it as changes, which ramp in.
    m.shelf.p[0] = kShelfFrequency;
    m.OpenFilter(&m.shelf.header, kLowShelfInterface);

    m.buffers.assign(8 * static_cast<size_t>(kSliceFrames), 0.0f);
    float* b = m.buffers.data();
    for (int ch = 0; ch < 2; ++ch) {
        m.in[ch] = b + (0 + ch) * kSliceFrames;
        m.side[ch] = b + (2 + ch) * kSliceFrames;
        m.mix[ch] = b + (4 + ch) * kSliceFrames;
        m.right_pair[ch] = b + (6 + ch) * kSliceFrames;
    }
    return true;
}

void Surround::Reset() {
    Impl& m = *impl_;
    if (!m.set) return;
    for (auto& pair : m.speakers)
        for (tuvo::BinauralFilter* f : pair) ClearBinaural(f);
    for (auto& pair : m.cancellers)
        for (tuvo::Canceller* c : pair) ClearCanceller(c);
    for (EffectNode* node : {&m.low_band.header, &m.high_band.header, &m.shelf.header})
        node->iface->Start(&m.context, node);
    m.fresh = true;
}

void Surround::Process(const Settings& settings, const float* in_left, const float* in_right,
                       float* out_left, float* out_right, uint32_t frames) {
    Impl& m = *impl_;
    if (!settings.enabled || !m.set) {
        // Passed through as it is; the chain keeps its state for when it is switched on again.
        if (out_left != in_left) std::memmove(out_left, in_left, frames * sizeof(float));
        if (out_right != in_right) std::memmove(out_right, in_right, frames * sizeof(float));
        return;
    }
    m.Apply(settings);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kSliceFrames, frames - done);
        m.Slice(settings, in_left + done, in_right + done, out_left + done, out_right + done, n);
        done += n;
    }
}

uint32_t Surround::reconfigurations() const {
    return impl_->reconfigurations;
}

}  // namespace halvora_lv2
