// float_chain.cpp - the surround chain on float buffers: the pack's DSP objects driven directly,
// with every object of every quality and loudspeaker set-up built before the first block.
#include "chain/float_chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "chain/band_split.h"
#include "chain/over_level.h"
#include "effects/binaural.h"
#include "effects/binaural_filter.h"
#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "effects/filters.h"
#include "effects/hrtf.h"
#include "effects/hrtf_carry.h"
#include "effects/hrtf_grid.h"
#include "engine/round_nearest.h"
#include "xtalk/convolver.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"

namespace surround {

namespace {

// The effects' scale: one step of 16-bit PCM is 1.0.
constexpr float kToEffects = 32768.0f;

// The largest input the chain takes, on the effects' scale: 60 dB over full scale. A sample beyond
// it (a host's fault, a damaged file) is held there and a NaN becomes silence, so that one bad
// sample costs a moment of sound while the recursions die away, never the stream: inside the
// canceller and the equalisers an infinity or a NaN would stay for good.
constexpr float kLargestInput = 1000.0f * kToEffects;
inline float Admitted(float x) {
    const float v = x * kToEffects;
    if (std::fabs(v) <= kLargestInput) return v;
    return v > 0.0f ? kLargestInput : (v < 0.0f ? -kLargestInput : 0.0f);
}

// The canceller clears its states' tiny values on this grid of the stream's frames, whatever the
// host's blocks: the output does not depend on how the host cuts the stream.
constexpr uint32_t kCancellerClearPeriod = 1024;
constexpr float kFromEffects = 1.0f / 32768.0f;

constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};

// The rate the higher rates' binaural filters sound like, and the taps their carried records
// have beyond the same length in time.
constexpr uint32_t kCarriedFrom = 44100;
constexpr int32_t kCarriedExtraTaps = 2;

// The LFE: low-passed at 120 Hz (two second-order sections) and added to each ear at its own
// level, as a subwoofer beside the listener would reach both ears alike.
constexpr float kLowFrequencyCorner = 120.0f;
constexpr float kLowFrequencyGain = 1.0f;

constexpr int kQualities = 3;
constexpr float kQualityTaps[kQualities] = {kLowQualityTaps, kMediumQualityTaps, kHighQualityTaps};
constexpr int kSetups = static_cast<int>(std::size(kLoudspeakerAngles));

// Shelf parameters in the filter's order.
constexpr uint32_t kShelfFreqParam = 0;
constexpr uint32_t kShelfHeightParam = 1;
constexpr uint32_t kShelfGainParam = 2;

// The prepared quality nearest to a setting (the hosts hand over one of the three).
int QualityIndex(float taps) {
    if (!(taps > kLowQualityTaps)) return 0;
    return taps > kMediumQualityTaps ? 2 : 1;
}

// The prepared set-up of a loudspeaker angle; -1 for headphones (no canceller).
int SetupIndex(float loudspeakers) {
    if (loudspeakers == kHeadphones || !std::isfinite(loudspeakers)) return -1;
    int best = 0;
    for (int i = 1; i < kSetups; ++i) {
        if (std::fabs(kLoudspeakerAngles[i] - loudspeakers) <
            std::fabs(kLoudspeakerAngles[best] - loudspeakers))
            best = i;
    }
    return best;
}

// The designed canceller's forms, as the chain indexes them.
constexpr int kForms = 2;
constexpr xtalk::Form kFormOf[kForms] = {xtalk::Form::kStandard, xtalk::Form::kLowLatency};
constexpr int kDesignedAngles = xtalk::kHighestAngle - xtalk::kLowestAngle + 1;

// The designed canceller's angle for a loudspeaker setting: whole degrees within its range.
int DesignedAngle(float loudspeakers) {
    return static_cast<int>(
        std::clamp<long>(std::lround(loudspeakers), xtalk::kLowestAngle, xtalk::kHighestAngle));
}

void HoldTo16Bits(float* x, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) x[i] = zentrova::ClippedInt16(x[i]);
}

// The player's output before the treble returns: whole steps of 16-bit PCM, rounded to nearest
// even, a value that is not a number as 0, held to +-kWidestOutput rather than to 16 bits (the
// over-level stage brings it under full scale after the treble).
void ToWholeSteps(float* x, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = x[i] != x[i] ? 0.0f : std::clamp(x[i], -kWidestOutput, kWidestOutput);
        x[i] = static_cast<float>(zentrova::RoundNearestEven(v));
    }
}

// A channel of the host's (full scale 1.0) through the over-level stage, on the effects' scale
// (the scaling by a power of two is exact both ways).
void HoldHostChannelUnderFullScale(float* x, uint32_t frames, OverLevelCounts* counts) {
    for (uint32_t i = 0; i < frames; ++i) {
        float v = x[i] * kToEffects;
        HoldUnderFullScale(&v, 1, counts);
        x[i] = v * kFromEffects;
    }
}

bool Overlap(const float* a, const float* b, uint32_t frames) {
    return a < b + frames && b < a + frames;
}

// The input pair handed on unchanged, whichever of the host's buffers are the same (LV2 lets an
// output share its buffer with either input): each output is written only after the input it
// may overwrite was read.
void PassPair(const float* in_left, const float* in_right, float* out_left, float* out_right,
              uint32_t frames) {
    const size_t bytes = frames * sizeof(float);
    if (!Overlap(out_left, in_right, frames)) {
        if (out_left != in_left) std::memmove(out_left, in_left, bytes);
        if (out_right != in_right) std::memmove(out_right, in_right, bytes);
    } else if (!Overlap(out_right, in_left, frames)) {
        if (out_right != in_right) std::memmove(out_right, in_right, bytes);
        if (out_left != in_left) std::memmove(out_left, in_left, bytes);
    } else {
        // Each output is the other input's buffer (the pair swapped, or all one buffer).
        for (uint32_t i = 0; i < frames; ++i) {
            const float l = in_left[i];
            const float r = in_right[i];
            out_left[i] = l;
            out_right[i] = r;
        }
    }
}

}  // namespace

bool FloatChainRateSupported(double rate) {
    return std::any_of(std::begin(kRates), std::end(kRates),
                       [rate](uint32_t r) { return rate == static_cast<double>(r); });
}

struct FloatChain::Impl {
    uint32_t rate = 0;
    NumericOptions options;
    tuvo::HrtfSet* set = nullptr;
    // Above 44100 Hz each quality's filters play the 44100 Hz set carried to the rate
    // (effects/hrtf_carry.h), so that every rate sounds as 44100 Hz does; null at 44100 Hz.
    tuvo::HrtfSet* carried[kQualities] = {};
    std::string problem_text;  // a problem of Prepare that needs words of its own

    // The input's channels: stereo, or 5.1 and 7.1 (chain/channel_layout.h). Each channel but
    // the low-frequency one is a virtual loudspeaker (a source): source s renders input channel
    // source_channel[s]; in stereo the two follow the angle setting, in 5.1 and 7.1 each stands
    // at its channel's place.
    ChannelLayout layout;
    int sources = 2;
    int source_channel[kMaxChannels] = {0, 1};
    float source_azimuth[kMaxChannels] = {};
    int low_frequency = -1;  // the LFE's input channel, or -1
    float treble_left[kMaxChannels] = {};
    float treble_right[kMaxChannels] = {};
    bool multichannel() const { return layout.channels > 2; }

    // Every quality's virtual speakers (in stereo 0 left, 1 right; else by source) and every
    // set-up's canceller with and without its equaliser.
    tuvo::BinauralFilter* speakers[kQualities][kMaxChannels] = {};
    tuvo::Canceller* cancellers[kSetups][2] = {};
    BandSplit low_band;
    BandSplit high_band;
    tuvo::StereoFilter shelf;
    // The shelf runs while bass cut or pad asks for it, and after the last of them is switched
    // off until its glide back to flat has ended; it then leaves the chain, and comes back from
    // silence at flat (where it passes the signal as it is) when one is switched on again.
    bool shelf_wanted = false;
    bool shelf_on = false;
    // The LFE's low-pass: two second-order sections at kLowFrequencyCorner (24 dB per octave),
    // each running the one channel as both of its pair.
    tuvo::StereoFilter low_frequency_pass[2];

    // The designed canceller: a convolver per form, and the designs made so far, by form and
    // angle (made when first asked for, kept until the chain goes). A design is made under
    // `design_lock` by whichever thread asks first (a host's worker, its set-up, or the audio
    // thread when the host allows it) and published through `ready`, which the audio thread
    // reads without a lock.
    std::unique_ptr<xtalk::Convolver> convolvers[kForms];
    std::mutex design_lock;
    std::vector<std::unique_ptr<xtalk::PreparedFilters>> owned_designs;
    std::atomic<const xtalk::PreparedFilters*> ready[kForms][kDesignedAngles] = {};
    bool design_on_audio_thread = true;
    // While the designed canceller runs, the treble that bypasses it waits as long as the
    // canceller delays the band below: a ring of the canceller's latency per channel.
    std::vector<float> treble_ring[2];
    uint32_t treble_length = 0;
    uint32_t treble_pos = 0;

    // One slice: the input channels, treble pair, left speaker's pair (the mix), right speaker's
    // pair (in 5.1 and 7.1 each further source's pair in turn).
    std::vector<float> buffers;
    float* in[kMaxChannels] = {};
    float* side[2] = {};
    float* mix[2] = {};
    float* right_pair[2] = {};

    // The chain as the last block ran it.
    bool fresh = true;  // no block since Prepare or Reset
    int quality = 1;
    int setup = 1;
    bool designed = false;  // the designed canceller runs (with loudspeakers)
    int form = 0;
    int design_angle = 0;
    float angle = 0.0f;
    uint32_t reconfigurations = 0;
    // The settings of the last block, and whether the chain runs all they ask for (not while
    // a designed canceller they ask for is being designed): the next block with the same
    // settings has nothing to apply.
    ChainSettings applied;
    bool settled = false;
    OverLevelCounts over_level;  // what the over-level stage did since Prepare

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (auto& pair : speakers)
            for (tuvo::BinauralFilter* f : pair) tuvo::BinauralFilterFree(f);
        for (auto& pair : cancellers)
            for (tuvo::Canceller* c : pair) tuvo::CancellerFree(c);
        tuvo::HrtfSetFree(set);
        for (tuvo::HrtfSet* c : carried) tuvo::HrtfSetFree(c);
    }

    bool LoadSet(const std::string& folder, const char** problem);
    bool CarrySets(const std::string& folder, const char** problem);
    const xtalk::PreparedFilters* DesignFor(int form_index, int degrees, const char** problem);
    const xtalk::PreparedFilters* Ready(int form_index, int degrees);
    void StartDesigned(int form_index, int degrees, const xtalk::PreparedFilters* filters);
    void DelayTreble(uint32_t frames);
    void Apply(const ChainSettings& s);
    void OpenShelf();
    void RunSlices(const ChainSettings& settings, const float* in_left, const float* in_right,
                   const float* const* channels, float* out_left, float* out_right,
                   uint32_t frames);
    void Slice(const ChainPlan& plan, const float* l, const float* r, float* out_l, float* out_r,
               uint32_t frames);
    void SliceChannels(const ChainPlan& plan, const float* const* channels, uint32_t offset,
                       float* out_l, float* out_r, uint32_t frames);

    class Stages;

    tuvo::BinauralFilter* speaker(int side_index) const { return speakers[quality][side_index]; }
    // Every source placed at once where it stands (the stereo pair at -angle and +angle).
    void PlaceSourcesNow(float stereo_angle) {
        for (int s = 0; s < sources; ++s) {
            const float azimuth =
                multichannel() ? source_azimuth[s] : (s == 0 ? -stereo_angle : stereo_angle);
            tuvo::BinauralFilterSetPositionNow(speaker(s), 0.0f, azimuth);
        }
    }
    tuvo::Canceller* canceller() const {
        if (setup < 0) return nullptr;
        return cancellers[setup][EqualizationFor(kQualityTaps[quality]) != 0.0f ? 1 : 0];
    }
};

// The chain's stages on the float buffers of one slice.
class FloatChain::Impl::Stages {
  public:
    explicit Stages(Impl& m) : m_(m) {}

    void SplitTreble(uint32_t frames) {
        if (m_.multichannel()) {
            SplitDownmixedTreble(frames);
            return;
        }
        m_.high_band.Process(m_.in[0], m_.in[1], m_.side[0], m_.side[1], frames);
        m_.low_band.Process(m_.in[0], m_.in[1], m_.in[0], m_.in[1], frames);
        if (m_.options.split_to_16_bits) {
            for (int ch = 0; ch < 2; ++ch) {
                HoldTo16Bits(m_.side[ch], frames);
                HoldTo16Bits(m_.in[ch], frames);
            }
        }
    }

    void RenderSpeakers(uint32_t frames) {
        if (m_.multichannel()) {
            RenderSources(frames);
            return;
        }
        const auto n = static_cast<int32_t>(frames);
        tuvo::BinauralFilterProcess(m_.speaker(0), m_.in[0], m_.mix[0], m_.mix[1], n);
        tuvo::BinauralFilterProcess(m_.speaker(1), m_.in[1], m_.right_pair[0], m_.right_pair[1], n);
        for (int ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < frames; ++i) m_.mix[ch][i] += m_.right_pair[ch][i];
    }

    void CancelCrosstalk(uint32_t frames) {
        if (m_.designed)
            m_.convolvers[m_.form]->Process(m_.mix[0], m_.mix[1], m_.mix[0], m_.mix[1], frames);
        else
            tuvo::CancellerRun(m_.canceller(), m_.mix[0], m_.mix[1], m_.mix[0], m_.mix[1], frames);
    }

    // Switched off, the shelf runs the frames its glide to flat has left, and no more.
    void Shelve(uint32_t frames) {
        tuvo::StereoFilter& shelf = m_.shelf;
        const uint32_t n = m_.shelf_wanted ? frames : std::min(frames, shelf.RampFramesLeft());
        shelf.Process(m_.mix[0], m_.mix[1], m_.mix[0], m_.mix[1], n);
        if (!m_.shelf_wanted && shelf.RampFramesLeft() == 0) m_.shelf_on = false;
    }

    // 5.1 and 7.1: the treble of the standard stereo downmix (the high-pass is linear, so the
    // downmix's treble is the treble's downmix): one pair of filters however many channels.
    void SplitDownmixedTreble(uint32_t frames) {
        for (int ch = 0; ch < 2; ++ch) {
            const float* share = ch == 0 ? m_.treble_left : m_.treble_right;
            float* t = m_.side[ch];
            std::fill(t, t + frames, 0.0f);
            for (int c = 0; c < m_.layout.channels; ++c) {
                if (share[c] == 0.0f) continue;
                const float* x = m_.in[c];
                for (uint32_t i = 0; i < frames; ++i) t[i] += share[c] * x[i];
            }
        }
        m_.high_band.Process(m_.side[0], m_.side[1], m_.side[0], m_.side[1], frames);
        split_ = true;
    }

    // 5.1 and 7.1: every source rendered at its place and summed at the ears, the LFE low-passed
    // and added to both ears alike. The band below 10 kHz is taken from the sum at the ears
    // rather than from every channel before (the sources stand still, so filter and renderings
    // commute): one low-pass pair however many channels.
    void RenderSources(uint32_t frames) {
        const auto n = static_cast<int32_t>(frames);
        tuvo::BinauralFilterProcess(m_.speaker(0), m_.in[m_.source_channel[0]], m_.mix[0],
                                    m_.mix[1], n);
        for (int s = 1; s < m_.sources; ++s) {
            tuvo::BinauralFilterProcess(m_.speaker(s), m_.in[m_.source_channel[s]],
                                        m_.right_pair[0], m_.right_pair[1], n);
            for (int ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < frames; ++i) m_.mix[ch][i] += m_.right_pair[ch][i];
        }
        if (m_.low_frequency >= 0) {
            const float* lfe = m_.in[m_.low_frequency];
            float* a = m_.right_pair[0];
            float* b = m_.right_pair[1];
            m_.low_frequency_pass[0].Process(lfe, lfe, a, b, frames);
            m_.low_frequency_pass[1].Process(a, b, a, b, frames);
            for (uint32_t i = 0; i < frames; ++i) {
                m_.mix[0][i] += kLowFrequencyGain * a[i];
                m_.mix[1][i] += kLowFrequencyGain * b[i];
            }
        }
        if (split_) m_.low_band.Process(m_.mix[0], m_.mix[1], m_.mix[0], m_.mix[1], frames);
    }

    void Output(uint32_t frames) {
        if (!m_.options.output_to_16_bits) return;
        for (auto& mix : m_.mix) ToWholeSteps(mix, frames);
    }

    void ReturnTreble(uint32_t frames) {
        if (m_.designed) m_.DelayTreble(frames);
        for (int ch = 0; ch < 2; ++ch) {
            float* y = m_.mix[ch];
            const float* t = m_.side[ch];
            for (uint32_t i = 0; i < frames; ++i) y[i] += t[i];
        }
    }

    void HoldUnderFullScale(uint32_t frames) {
        for (auto& mix : m_.mix) {
            surround::HoldUnderFullScale(mix, frames, &m_.over_level);
            if (m_.options.output_to_16_bits) HoldTo16Bits(mix, frames);
        }
    }

  private:
    Impl& m_;
    bool split_ = false;  // 5.1 and 7.1: the treble was split off in this slice
};

bool FloatChain::Impl::LoadSet(const std::string& folder, const char** problem) {
    std::string why;
    set = xtalk::ChosenSet(static_cast<int>(rate), folder, &why).release();
    if (set) return true;
    if (folder.empty()) {
        *problem = "the HRTF set of this sample rate is missing from the plug-in or unreadable";
    } else {
        problem_text = why;
        *problem = problem_text.c_str();
    }
    return false;
}

// The filters of a quality at the rates above 44100 Hz: the 44100 Hz filter of that quality (its
// taps, faded out as the filter fades them), carried to the rate in a few more taps than the
// same length in time, since the carried response spreads a little beyond it. A folder that
// holds no 44100 Hz set (only the rate's own) plays the rate's own set.
bool FloatChain::Impl::CarrySets(const std::string& folder, const char** problem) {
    if (rate <= kCarriedFrom) return true;
    std::string why;
    const xtalk::SetPointer reference =
        xtalk::ChosenSet(static_cast<int>(kCarriedFrom), folder, &why);
    if (!reference) return true;
    for (int q = 0; q < kQualities; ++q) {
        const int32_t reference_taps =
            std::min(tuvo::BinauralTaps(kQualityTaps[q], kCarriedFrom), reference->stored_taps);
        std::vector<float> window(static_cast<size_t>(reference_taps));
        tuvo::BinauralWindow(reference_taps, reference->stored_taps, window.data());
        const int32_t taps = std::min(tuvo::BinauralTaps(kQualityTaps[q], rate) + kCarriedExtraTaps,
                                      tuvo::kHrirMaxTaps);
        carried[q] = tuvo::HrtfCarrySet(*reference, reference_taps, window.data(),
                                        static_cast<int32_t>(rate), taps);
        if (!carried[q]) {
            *problem = "out of memory for the binaural filters";
            return false;
        }
    }
    return true;
}

const xtalk::PreparedFilters* FloatChain::Impl::DesignFor(int form_index, int degrees,
                                                          const char** problem) {
    std::atomic<const xtalk::PreparedFilters*>& slot =
        ready[form_index][degrees - xtalk::kLowestAngle];
    const std::lock_guard<std::mutex> hold(design_lock);
    if (const xtalk::PreparedFilters* done = slot.load(std::memory_order_acquire)) return done;
    xtalk::Filters filters;
    std::string why;
    if (!xtalk::Design(*set, static_cast<int>(rate), degrees, kFormOf[form_index], &filters,
                       &why)) {
        *problem = "the crosstalk canceller cannot be designed from the HRTF set";
        return nullptr;
    }
    owned_designs.push_back(std::make_unique<xtalk::PreparedFilters>(filters));
    slot.store(owned_designs.back().get(), std::memory_order_release);
    return owned_designs.back().get();
}

// A design the audio thread may use now: made already, or made here when the host lets the
// audio thread design; null otherwise (the host's worker is making it).
const xtalk::PreparedFilters* FloatChain::Impl::Ready(int form_index, int degrees) {
    const xtalk::PreparedFilters* filters =
        ready[form_index][degrees - xtalk::kLowestAngle].load(std::memory_order_acquire);
    if (filters || !design_on_audio_thread) return filters;
    const char* problem = nullptr;
    return DesignFor(form_index, degrees, &problem);
}

// The designed canceller from silence with `filters`, with the treble's wait to match.
void FloatChain::Impl::StartDesigned(int form_index, int degrees,
                                     const xtalk::PreparedFilters* filters) {
    designed = true;
    form = form_index;
    design_angle = degrees;
    convolvers[form]->Reset();
    convolvers[form]->Select(filters, true);
    treble_length = static_cast<uint32_t>(convolvers[form]->latency());
    treble_pos = 0;
    for (auto& ring : treble_ring) std::fill(ring.begin(), ring.end(), 0.0f);
}

void FloatChain::Impl::DelayTreble(uint32_t frames) {
    uint32_t pos = treble_pos;
    for (int ch = 0; ch < 2; ++ch) {
        float* ring = treble_ring[ch].data();
        float* t = side[ch];
        pos = treble_pos;
        for (uint32_t i = 0; i < frames; ++i) {
            const float delayed = ring[pos];
            ring[pos] = t[i];
            t[i] = delayed;
            if (++pos == treble_length) pos = 0;
        }
    }
    treble_pos = pos;
}

// Settings that changed since the last block: a new quality, set-up or canceller switches to its
// prepared objects, reset, with the speakers placed at once; a new angle of the designed
// canceller glides to its filters; a new angle of the virtual speakers glides; the shelf's
// height and gain ramp (an equal value changes nothing).
void FloatChain::Impl::Apply(const ChainSettings& s) {
    if (settled && !fresh && s.smooth == applied.smooth && s.bass_cut == applied.bass_cut &&
        s.pad == applied.pad && s.angle == applied.angle && s.quality == applied.quality &&
        s.loudspeakers == applied.loudspeakers &&
        s.designed_canceller == applied.designed_canceller && s.low_latency == applied.low_latency)
        return;
    const int q = QualityIndex(s.quality);
    const int a = SetupIndex(s.loudspeakers);
    const int f = s.low_latency ? 1 : 0;
    const int degrees = DesignedAngle(s.loudspeakers);
    // The designed canceller asked for, if its design is ready. While a new angle is being
    // designed the running design goes on; until the first one is ready the fixed canceller
    // stands in.
    const xtalk::PreparedFilters* target =
        s.designed_canceller && a >= 0 ? Ready(f, degrees) : nullptr;
    const bool keep_running = s.designed_canceller && a >= 0 && designed && f == form;
    const bool use_designed = target != nullptr || keep_running;
    const bool canceller_changed =
        use_designed != designed || (use_designed ? f != form : a != setup);
    const bool restart = fresh || q != quality || canceller_changed;
    if (restart) {
        const int start_degrees = target ? degrees : design_angle;
        const xtalk::PreparedFilters* start = target ? target : convolvers[form]->selected();
        quality = q;
        setup = a;
        designed = false;
        if (use_designed) StartDesigned(f, start_degrees, start);
    }
    if (fresh) {
        // The first block after the start: the stereo pair opens straight ahead and glides to
        // its places within the first millisecond; in 5.1 and 7.1 every source stands at its
        // place from the start.
        angle = 0.0f;
        if (multichannel()) {
            angle = s.angle;
            PlaceSourcesNow(angle);
        } else {
            for (int side_index = 0; side_index < 2; ++side_index)
                tuvo::BinauralFilterSetPositionNow(speaker(side_index), 0.0f, 0.0f);
        }
        fresh = false;
    } else if (restart) {
        for (int source = 0; source < sources; ++source) tuvo::BinauralFilterReset(speaker(source));
        PlaceSourcesNow(angle);
        if (tuvo::Canceller* c = canceller()) tuvo::CancellerReset(c);
        ++reconfigurations;
    } else if (designed && target && degrees != design_angle) {
        convolvers[form]->Select(target);
        design_angle = degrees;
    }
    if (s.angle != angle && !multichannel()) {
        angle = s.angle;
        tuvo::BinauralFilterSetPosition(speaker(0), 0.0f, -angle);
        tuvo::BinauralFilterSetPosition(speaker(1), 0.0f, angle);
    }
    // A shelf that left the chain stands at flat: it comes back from silence, where the flat
    // shelf's output is its input, and glides from there.
    shelf_wanted = s.bass_cut || s.pad;
    if (shelf_wanted && !shelf_on) shelf.Reset();
    shelf.SetParam(kShelfHeightParam, ShelfHeightFor(s.bass_cut));
    shelf.SetParam(kShelfGainParam, ShelfGainFor(s.pad));
    shelf_on = shelf_wanted || (shelf_on && shelf.RampFramesLeft() > 0);
    applied = s;
    settled = !s.designed_canceller || a < 0 || (designed && form == f && design_angle == degrees);
}

// The shelf as Prepare leaves it: flat, at 200 Hz or at the library's own frequency; the chain's
// values reach it as changes, which ramp in on the first block it runs.
void FloatChain::Impl::OpenShelf() {
    const float flat[3] = {kShelfFrequency, 0.0f, 0.0f};
    shelf.Prepare(tuvo::FilterKind::kLowShelf, rate,
                  options.shelf_from_library ? kLibraryShelf : flat, 3);
    shelf.SetParam(kShelfFreqParam, kShelfFrequency);
    shelf_wanted = false;
    shelf_on = false;
}

// A block in slices, the settings applied first; `channels` for 5.1 and 7.1, the pair otherwise.
void FloatChain::Impl::RunSlices(const ChainSettings& settings, const float* in_left,
                                 const float* in_right, const float* const* channels,
                                 float* out_left, float* out_right, uint32_t frames) {
    Apply(settings);
    ChainPlan plan = PlanFor(settings);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kFloatSliceFrames, frames - done);
        plan.shelf = shelf_on;
        if (channels)
            SliceChannels(plan, channels, done, out_left + done, out_right + done, n);
        else
            Slice(plan, in_left + done, in_right + done, out_left + done, out_right + done, n);
        done += n;
    }
}

void FloatChain::Impl::Slice(const ChainPlan& plan, const float* l, const float* r, float* out_l,
                             float* out_r, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        in[0][i] = Admitted(l[i]);
        in[1][i] = Admitted(r[i]);
    }
    Stages stages(*this);
    RunChainSlice(stages, plan, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        out_l[i] = mix[0][i] * kFromEffects;
        out_r[i] = mix[1][i] * kFromEffects;
    }
}

void FloatChain::Impl::SliceChannels(const ChainPlan& plan, const float* const* channels,
                                     uint32_t offset, float* out_l, float* out_r, uint32_t frames) {
    for (int c = 0; c < layout.channels; ++c) {
        const float* x = channels[c] + offset;
        for (uint32_t i = 0; i < frames; ++i) in[c][i] = Admitted(x[i]);
    }
    Stages stages(*this);
    RunChainSlice(stages, plan, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        out_l[i] = mix[0][i] * kFromEffects;
        out_r[i] = mix[1][i] * kFromEffects;
    }
}

FloatChain::FloatChain() : impl_(std::make_unique<Impl>()) {}
FloatChain::~FloatChain() = default;

bool FloatChain::Prepare(uint32_t rate, const NumericOptions& options, const char** problem,
                         const std::string& hrtf_folder, const ChannelLayout& layout) {
    static const char* ignored = nullptr;
    if (!problem) problem = &ignored;
    impl_ = std::make_unique<Impl>();
    Impl& m = *impl_;
    if (!FloatChainRateSupported(rate)) {
        *problem = "sample rate not supported (44100, 48000, 88200 or 96000 Hz)";
        return false;
    }
    std::string layout_problem;
    if (!CheckLayout(layout, &layout_problem)) {
        m.problem_text = layout_problem;
        *problem = m.problem_text.c_str();
        return false;
    }
    m.rate = rate;
    m.options = options;
    m.layout = layout;
    m.sources = 0;
    for (int c = 0; c < layout.channels; ++c) {
        TrebleShare(layout.order[c], &m.treble_left[c], &m.treble_right[c]);
        if (layout.order[c] == Channel::kLowFrequency) {
            m.low_frequency = c;
            continue;
        }
        m.source_channel[m.sources] = c;
        m.source_azimuth[m.sources] = ChannelAzimuth(layout.order[c], layout);
        ++m.sources;
    }
    if (!m.LoadSet(hrtf_folder, problem)) return false;
    if (!m.CarrySets(hrtf_folder, problem)) return false;

    const auto glide = static_cast<int32_t>(std::lround(rate * kDirectionGlideSeconds));
    for (int q = 0; q < kQualities; ++q) {
        tuvo::HrtfSet* source = m.carried[q] ? m.carried[q] : m.set;
        const int32_t taps =
            m.carried[q] ? source->stored_taps : tuvo::BinauralTaps(kQualityTaps[q], rate);
        for (int side_index = 0; side_index < m.sources; ++side_index) {
            tuvo::BinauralFilter* f =
                tuvo::BinauralFilterCreate(source, taps, tuvo::DELAY_INTERP_LAGRANGE);
            m.speakers[q][side_index] = f;
            if (!f) {
                *problem = "out of memory for the binaural filters";
                return false;
            }
            tuvo::BinauralFilterSetFadeLength(f, glide);
        }
    }
    for (int a = 0; a < kSetups; ++a) {
        for (int eq = 0; eq < 2; ++eq) {
            m.cancellers[a][eq] = tuvo::CancellerCreate(
                tuvo::kKlWarp4Lv2Table, rate, kLoudspeakerAngles[a], static_cast<float>(eq));
            if (!m.cancellers[a][eq]) {
                *problem = "out of memory for the crosstalk canceller";
                return false;
            }
            tuvo::CancellerClearOnGrid(m.cancellers[a][eq], kCancellerClearPeriod);
        }
    }

    uint32_t longest_latency = 0;
    for (int f = 0; f < kForms; ++f) {
        m.convolvers[f] = std::make_unique<xtalk::Convolver>(
            xtalk::LayoutFor(static_cast<int>(rate), kFormOf[f]));
        longest_latency =
            std::max(longest_latency, static_cast<uint32_t>(m.convolvers[f]->latency()));
    }
    for (auto& ring : m.treble_ring) ring.assign(longest_latency, 0.0f);

    m.low_band.Prepare(false, kSplitFrequency, rate);
    m.high_band.Prepare(true, kSplitFrequency, rate);
    m.OpenShelf();

    const float corner[1] = {kLowFrequencyCorner};
    for (tuvo::StereoFilter& section : m.low_frequency_pass)
        section.Prepare(tuvo::FilterKind::kLowPass2, rate, corner, 1);

    // The input channels, then the treble pair, the mix and the right speaker's pair.
    const int channels = layout.channels;
    m.buffers.assign(static_cast<size_t>(channels + 6) * kFloatSliceFrames, 0.0f);
    float* b = m.buffers.data();
    for (int c = 0; c < channels; ++c) m.in[c] = b + static_cast<size_t>(c) * kFloatSliceFrames;
    for (int ch = 0; ch < 2; ++ch) {
        m.side[ch] = b + static_cast<size_t>(channels + ch) * kFloatSliceFrames;
        m.mix[ch] = b + static_cast<size_t>(channels + 2 + ch) * kFloatSliceFrames;
        m.right_pair[ch] = b + static_cast<size_t>(channels + 4 + ch) * kFloatSliceFrames;
    }
    return true;
}

// The chain's reset, written once over its stages.
void FloatChain::Reset() {
    Impl& m = *impl_;
    if (!m.set) return;
    m.high_band.Reset();
    m.low_band.Reset();
    for (auto& by_source : m.speakers)
        for (tuvo::BinauralFilter* f : by_source)
            if (f) tuvo::BinauralFilterReset(f);
    for (auto& pair : m.cancellers)
        for (tuvo::Canceller* c : pair) tuvo::CancellerReset(c);
    // The shelf's glide is history too: it starts flat again, as after Prepare.
    m.OpenShelf();
    for (tuvo::StereoFilter& section : m.low_frequency_pass) section.Reset();
    for (auto& convolver : m.convolvers) convolver->Reset();
    for (auto& ring : m.treble_ring) std::fill(ring.begin(), ring.end(), 0.0f);
    m.treble_pos = 0;
    m.fresh = true;
}

void FloatChain::Process(const ChainSettings& settings, bool enabled, const float* in_left,
                         const float* in_right, float* out_left, float* out_right,
                         uint32_t frames) {
    Impl& m = *impl_;
    // A block without frames changes nothing: settings seen only there are not acted on.
    if (frames == 0) return;
    if (!enabled || !m.set) {
        // Passed through as it is; the chain keeps its state for when it is switched on again.
        PassPair(in_left, in_right, out_left, out_right, frames);
        return;
    }
    m.RunSlices(settings, in_left, in_right, nullptr, out_left, out_right, frames);
}

void FloatChain::ProcessChannels(const ChainSettings& settings, bool enabled,
                                 const float* const* channels, float* out_left, float* out_right,
                                 uint32_t frames) {
    Impl& m = *impl_;
    if (!m.multichannel()) {
        Process(settings, enabled, channels[0], channels[1], out_left, out_right, frames);
        return;
    }
    if (frames == 0) return;
    if (!enabled || !m.set) {
        // Switched off: the standard stereo downmix (the LFE left out), the chain's state kept.
        // The downmix is a sum that may pass full scale: it leaves through the over-level stage.
        for (uint32_t i = 0; i < frames; ++i) {
            float l = 0, r = 0;
            for (int c = 0; c < m.layout.channels; ++c) {
                l += m.treble_left[c] * channels[c][i];
                r += m.treble_right[c] * channels[c][i];
            }
            out_left[i] = l;
            out_right[i] = r;
        }
        HoldHostChannelUnderFullScale(out_left, frames, &m.over_level);
        HoldHostChannelUnderFullScale(out_right, frames, &m.over_level);
        return;
    }
    m.RunSlices(settings, nullptr, nullptr, channels, out_left, out_right, frames);
}

uint32_t FloatChain::reconfigurations() const {
    return impl_->reconfigurations;
}

const OverLevelCounts& FloatChain::over_level() const {
    return impl_->over_level;
}

uint32_t FloatChain::Latency(const ChainSettings& settings) const {
    const Impl& m = *impl_;
    if (!m.set || !settings.designed_canceller || !PlanFor(settings).cancel) return 0;
    return static_cast<uint32_t>(m.convolvers[settings.low_latency ? 1 : 0]->latency());
}

bool FloatChain::PrepareCanceller(const ChainSettings& settings, const char** problem) {
    static const char* ignored = nullptr;
    if (!problem) problem = &ignored;
    Impl& m = *impl_;
    if (!m.set) {
        *problem = "the chain is not prepared";
        return false;
    }
    if (!settings.designed_canceller || SetupIndex(settings.loudspeakers) < 0) return true;
    return m.DesignFor(settings.low_latency ? 1 : 0, DesignedAngle(settings.loudspeakers),
                       problem) != nullptr;
}

bool FloatChain::CancellerReady(const ChainSettings& settings) const {
    const Impl& m = *impl_;
    if (!m.set || !settings.designed_canceller || SetupIndex(settings.loudspeakers) < 0)
        return true;
    return m.ready[settings.low_latency ? 1 : 0]
                  [DesignedAngle(settings.loudspeakers) - xtalk::kLowestAngle]
                      .load(std::memory_order_acquire) != nullptr;
}

void FloatChain::SetDesignOnAudioThread(bool allowed) {
    impl_->design_on_audio_thread = allowed;
}

}  // namespace surround
