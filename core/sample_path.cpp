// sample_path.cpp - the per-block surround path, run on the player's audio thread.
//
// For every 16-bit stereo block, in place:
//
//   block --(Smooth)--> HP 10 kHz -> side buffer (treble) ; LP 10 kHz in place
//         left channel  -> Position(-SpeakerAngle) --+
//         right channel -> Position(+SpeakerAngle) --+-> sum -> XCancel -> [Low Shelf]
//                                                         -> float pair, in whole 16-bit steps
//         side buffer (treble) added back, in 32 bits --------------------------------+
//         over-level knee -> 16-bit PCM ----------------------------------------------> block
//
// The stages, their order and when each runs are the surround chain's (chain/surround_chain.h);
// here each stage is an engine request on the player's PCM. Nothing is allocated and no lock is
// taken here; parameter changes from the window thread arrive as plain values and two pending
// flags.
//
// The output. The effects leave the chain as a float pair (the last effect's request writes
// floats, as every other float stage does), and the path itself writes the block: each sample
// is rounded to a whole 16-bit step as the engine's conversion rounds it, the treble's 16-bit
// sample is added in 32 bits, and the sum goes through the over-level stage
// (chain/over_level.h) to 16-bit PCM. Below the stage's threshold (-1 dBFS) the sum is written
// as it is, which is exactly what converting to 16 bits and adding the treble with saturation
// gave before the stage existed; above it the sum, which may lie far beyond 16 bits, bends
// smoothly toward full scale instead of being cut flat where it passes it. Keeping the output
// wider than 16 bits up to that one place is what lets the knee see the true sum.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>

#include "chain/over_level.h"
#include "core/chain.h"
#include "core/plugin.h"
#include "core/settings.h"
#include "engine/round_nearest.h"

namespace qorb {

namespace {

// Request kinds of the path (engine/engine.h): PCM in and out; PCM in, float out; float in and
// out; float in, PCM out.
constexpr uint32_t kPcmToPcm = REQ_TARGET | REQ_IN_FORMAT | REQ_OUT_FORMAT;  // 0x19
constexpr uint32_t kPcmToFloat = kPcmToPcm | REQ_FLOAT_OUT;                  // 0x1019
constexpr uint32_t kFloatToFloat = kPcmToFloat | REQ_FLOAT_IN;               // 0x1819

// The over-level stage's threshold in whole steps: a step acts when its magnitude is above it,
// as the float threshold does.
constexpr int32_t kThresholdSteps = static_cast<int32_t>(surround::kOverLevelThreshold);
static_assert(static_cast<float>(kThresholdSteps) == surround::kOverLevelThreshold);

// Keeps Quit from destroying the chain while this block uses it: the block counts itself in,
// then looks at Started again. Quit clears Started before it waits for the count to drain, so
// either the block sees Started clear and leaves, or Quit sees the block and waits for it.
class BlockGuard {
  public:
    BlockGuard() {
        BlocksInProgress.fetch_add(1);
        entered_ = Started.load();
    }
    ~BlockGuard() { BlocksInProgress.fetch_sub(1); }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;
    bool entered() const { return entered_; }

  private:
    bool entered_ = false;
};

// Every object the chain may need, and the buffers.
bool ChainComplete(const PluginState& p) {
    return p.library && p.canceller && p.left_speaker && p.right_speaker && p.high_band &&
           p.low_band && p.shelf && p.left_pair && p.right_pair && p.side;
}

// The designed canceller for the stored angle at the block's rate, when the Canceller setting
// chooses it and there are loudspeakers. Its filters were designed on the window thread when the
// setting changed; only at a rate met for the first time are they designed here. At the rate it
// already runs at, new filters glide in; otherwise the convolver starts from silence. Without a
// design (no set for the rate) the fixed canceller stands in.
void PrepareDesigned(PluginState& p, uint32_t rate) {
    const float angle = XCancelAngle.load(std::memory_order_relaxed);
    const bool wanted =
        Canceller.load(std::memory_order_relaxed) == static_cast<float>(kDesignedCanceller) &&
        angle != surround::kHeadphones && std::isfinite(angle);
    if (!wanted) {
        p.designed_open = false;
        return;
    }
    const int rate_hz = static_cast<int>(rate);
    const int degrees = DesignedDegrees(angle);
    const xtalk::PreparedFilters* filters = p.designs.Find(rate_hz, degrees);
    if (!filters) filters = p.designs.Prepare(rate_hz, degrees);
    if (!filters) {
        p.designed_open = false;
        return;
    }
    if (p.designed_open && p.designed && p.designed_rate == rate) {
        p.designed->Select(filters);
        return;
    }
    if (!p.designed || p.designed_rate != rate)
        p.designed = std::make_unique<xtalk::Convolver>(filters->layout());
    p.designed->Reset();
    p.designed->Select(filters, true);
    p.designed_rate = rate;
    p.treble_ring.assign(2 * static_cast<size_t>(p.designed->latency()), 0);
    p.treble_pos = 0;
    p.designed_open = true;
}

// The chain at a new rate, or for a new loudspeaker spacing: every preset of the library and
// every instance made from one reads the library's two formats, so rewriting them moves all six
// objects to the block's rate; then each effect is opened again.
void Reconfigure(PluginState& p, uint32_t rate, uint16_t bits, uint16_t channels) {
    SetSampleFormat(&p.host_format, rate, bits, channels);
    SetSampleFormat(&p.host_stereo_format, rate, bits, 2);
    SetSampleFormat(&p.float_stereo_format, rate, 32, 2);
    SetSampleFormat(&p.right_input_format, rate, 16, 1);
    SetLibraryFormats(p.library, &p.host_format, &p.host_stereo_format);
    SetChainControl(p.canceller, kCancellerAngle, XCancelAngle.load(std::memory_order_relaxed));
    // The shelf is left alone: it designs for the current rate whenever a control changes.
    // A preset that cannot be prepared for this rate (no buffers, a rate below 5 Hz, or an
    // effect with nothing for this rate, such as the binaural synthesis without an HRTF set)
    // reports it here: the chain then counts as not open.
    const bool canceller_prepared = PreparePreset(p.canceller) == FX_OK;
    const bool low_prepared = PreparePreset(p.low_band) == FX_OK;
    const bool high_prepared = PreparePreset(p.high_band) == FX_OK;
    const bool left_prepared = PreparePreset(p.left_speaker) == FX_OK;
    const bool right_prepared = PreparePreset(p.right_speaker) == FX_OK;
    p.last_rate = rate;
    p.played_rate.store(rate);
    ReconfigurePending.store(false);
    p.filters_open = low_prepared && high_prepared;
    p.speakers_open = left_prepared && right_prepared;
    p.canceller_open = canceller_prepared;
    PrepareDesigned(p, rate);
    ++p.reconfigurations;
}

// A new FIR length for both virtual speakers; the canceller is opened again with them so that
// it takes the Equalization that goes with the new quality.
void ApplyQuality(PluginState& p) {
    const float quality = Quality.load(std::memory_order_relaxed);
    SetChainControl(p.left_speaker, kSpeakerFirLength, quality);
    SetChainControl(p.right_speaker, kSpeakerFirLength, quality);
    SetChainControl(p.canceller, kCancellerEqualization, surround::EqualizationFor(quality));
    const bool left_prepared = PreparePreset(p.left_speaker) == FX_OK;
    const bool right_prepared = PreparePreset(p.right_speaker) == FX_OK;
    const bool canceller_prepared = PreparePreset(p.canceller) == FX_OK;
    QualityPending.store(false);
    p.speakers_open = left_prepared && right_prepared;
    p.canceller_open = canceller_prepared;
}

// One engine request; every field the path does not name stays zero.
struct Request {
    uint32_t flags = 0;
    Preset* target = nullptr;
    const void* input = nullptr;
    uint32_t input_bytes = 0;  // also the frame budget: the path never asks for a tail
    SampleFormat* input_format = nullptr;
    SampleFormat* output_format = nullptr;
    void* output = nullptr;
    float* float_in_left = nullptr;
    float* float_in_right = nullptr;
    float* float_out_left = nullptr;
    float* float_out_right = nullptr;
};

void Run(PluginState& p, const Request& q) {
    ProcessRequest& r = p.request;
    r = ProcessRequest{};
    r.flags = q.flags;
    r.target = q.target;
    r.input = q.input;
    r.input_size = q.input_bytes;
    r.budget = q.input_bytes;
    r.output = q.output;
    r.input_format = q.input_format;
    r.output_format = q.output_format;
    r.float_in_left = q.float_in_left;
    r.float_in_right = q.float_in_right;
    r.float_out_left = q.float_out_left;
    r.float_out_right = q.float_out_right;
    RunRequest(&r);  // a refused request leaves its output as it was; nothing to report here
}

// a[i] += b[i]: the two renderings of one ear mixed.
void MixInto(float* a, const float* b, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    }
#endif
    for (; i < count; ++i) a[i] += b[i];
}

// The right channel of packed stereo frames as a mono signal.
void CopyRightChannel(const int16_t* stereo, int16_t* right, uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= frames; i += 8) {
        // Each 32-bit lane holds a frame, right sample on top: shifting it down (with its sign)
        // leaves the right samples, which pack back to 16 bits unchanged.
        const __m128i* p = reinterpret_cast<const __m128i*>(stereo + 2 * i);
        const __m128i a = _mm_srai_epi32(_mm_loadu_si128(p), 16);
        const __m128i b = _mm_srai_epi32(_mm_loadu_si128(p + 1), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < frames; ++i) right[i] = stereo[2 * i + 1];
}

// A float of the chain's output as a whole 16-bit step, as the engine's conversion rounds it (to
// nearest even, not a number as 0), held to +-kWidestOutput instead of to 16 bits.
int32_t WholeStep(float v) {
    if (v != v) return 0;
    return zentrova::RoundNearestEven(
        std::clamp(v, -surround::kWidestOutput, surround::kWidestOutput));
}

// A sum of steps through the over-level stage to 16-bit PCM, counted.
int16_t Knee(int32_t sum, surround::OverLevelCounts* counts) {
    if (sum <= kThresholdSteps && sum >= -kThresholdSteps) return static_cast<int16_t>(sum);
    const auto x = static_cast<float>(sum);
    counts->Softened(x < 0.0f ? -x : x);
    return static_cast<int16_t>(zentrova::RoundNearestEven(surround::OverLevel(x)));
}

}  // namespace

void WriteOverLevelPcm(const float* left, const float* right, const int16_t* treble, int16_t* out,
                       uint32_t frames, surround::OverLevelCounts* counts) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 widest = _mm_set1_ps(surround::kWidestOutput);
    const __m128 lowest = _mm_set1_ps(-surround::kWidestOutput);
    const __m128i above = _mm_set1_epi32(kThresholdSteps);
    const __m128i below = _mm_set1_epi32(-kThresholdSteps);
    // WholeStep, four at a time: not a number gives 0, then the range, then rounding.
    auto steps = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(v, widest), lowest));
    };
    auto outside = [&](__m128i v) {
        return _mm_or_si128(_mm_cmpgt_epi32(v, above), _mm_cmplt_epi32(v, below));
    };
    for (; i + 4 <= frames; i += 4) {
        const __m128i l = steps(left + i);
        const __m128i r = steps(right + i);
        __m128i a = _mm_unpacklo_epi32(l, r);  // L0 R0 L1 R1
        __m128i b = _mm_unpackhi_epi32(l, r);  // L2 R2 L3 R3
        if (treble) {
            // The treble's frames, each 16-bit sample sign-extended into its 32-bit lane.
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(treble + 2 * i));
            a = _mm_add_epi32(a, _mm_srai_epi32(_mm_unpacklo_epi16(t, t), 16));
            b = _mm_add_epi32(b, _mm_srai_epi32(_mm_unpackhi_epi16(t, t), 16));
        }
        __m128i* d = reinterpret_cast<__m128i*>(out + 2 * i);
        if (_mm_movemask_epi8(_mm_or_si128(outside(a), outside(b))) == 0) {
            _mm_storeu_si128(d, _mm_packs_epi32(a, b));  // all within 16 bits: packed exactly
            continue;
        }
        alignas(16) int32_t sums[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4), b);
        for (int k = 0; k < 8; ++k) out[2 * i + k] = Knee(sums[k], counts);
    }
#endif
    for (; i < frames; ++i) {
        const int32_t l = WholeStep(left[i]) + (treble ? treble[2 * i] : 0);
        const int32_t r = WholeStep(right[i]) + (treble ? treble[2 * i + 1] : 0);
        out[2 * i] = Knee(l, counts);
        out[2 * i + 1] = Knee(r, counts);
    }
    counts->samples += 2 * uint64_t{frames};
}

namespace {

// The chain's stages as engine requests on the block's 16-bit PCM. The float stages read and
// write the mixed pair in place; the over-level stage writes the block.
class PlayerStages {
  public:
    PlayerStages(PluginState& p, int16_t* samples)
        : p_(p),
          samples_(samples),
          left_l_(p.left_pair),
          left_r_(p.left_pair + BlockCapacity),
          right_l_(p.right_pair),
          right_r_(p.right_pair + BlockCapacity) {}

    // Smoothing: the treble goes to the side buffer, the block keeps the band below 10 kHz.
    void SplitTreble(uint32_t frames) {
        FilterBlock(p_.high_band, p_.side, frames);
        FilterBlock(p_.low_band, samples_, frames);
    }

    // The binaural effect renders the first channel of its input. The left speaker reads the
    // block as it is; the right speaker gets the right channel copied out as a mono signal, so
    // that no request reads past the end of the block.
    void RenderSpeakers(uint32_t frames) {
        RenderSpeaker(p_.left_speaker, samples_, &p_.host_format, left_l_, left_r_, frames);
        int16_t* right_channel = p_.side + 2 * BlockCapacity;
        CopyRightChannel(samples_, right_channel, frames);
        RenderSpeaker(p_.right_speaker, right_channel, &p_.right_input_format, right_l_, right_r_,
                      frames);
        MixInto(left_l_, right_l_, frames);
        MixInto(left_r_, right_r_, frames);
    }

    void CancelCrosstalk(uint32_t frames) {
        if (!p_.designed_open) {
            RunOnPair(p_.canceller, frames);
            return;
        }
        p_.designed->Process(left_l_, left_r_, left_l_, left_r_, frames);
    }

    void Shelve(uint32_t frames) { RunOnPair(p_.shelf, frames); }

    // The mixed pair is the chain's output: it waits, in floats, for the treble and the
    // over-level stage, which round it to whole steps as they write the block.
    void Output(uint32_t /*frames*/) {}

    // While the designed canceller runs, the treble first waits as long as it delays the rest;
    // the over-level stage adds it.
    void ReturnTreble(uint32_t frames) {
        if (p_.designed_open) DelayTreble(2 * frames);
        treble_ = p_.side;
    }

    void HoldUnderFullScale(uint32_t frames) {
        WriteOverLevelPcm(left_l_, left_r_, treble_, samples_, frames, &p_.over_level);
    }

  private:
    void DelayTreble(uint32_t count) {
        int16_t* ring = p_.treble_ring.data();
        const auto length = static_cast<uint32_t>(p_.treble_ring.size());
        uint32_t pos = p_.treble_pos;
        for (uint32_t i = 0; i < count; ++i) {
            const int16_t delayed = ring[pos];
            ring[pos] = p_.side[i];
            p_.side[i] = delayed;
            if (++pos == length) pos = 0;
        }
        p_.treble_pos = pos;
    }

    // One of the split filters on the block's 16-bit stereo PCM, into `output`.
    void FilterBlock(Preset* target, int16_t* output, uint32_t frames) {
        Run(p_, {.flags = kPcmToPcm,
                 .target = target,
                 .input = samples_,
                 .input_bytes = frames * p_.host_stereo_format.block_align,
                 .input_format = &p_.host_stereo_format,
                 .output_format = &p_.host_stereo_format,
                 .output = output});
    }

    // One virtual speaker: the first channel of `input` rendered as a float pair.
    void RenderSpeaker(Preset* target, const int16_t* input, SampleFormat* format, float* left,
                       float* right, uint32_t frames) {
        Run(p_, {.flags = kPcmToFloat,
                 .target = target,
                 .input = input,
                 .input_bytes = frames * format->block_align,
                 .input_format = format,
                 .output_format = &p_.float_stereo_format,
                 .float_out_left = left,
                 .float_out_right = right});
    }

    // A float effect on the mixed pair, in place.
    void RunOnPair(Preset* target, uint32_t frames) {
        Run(p_, {.flags = kFloatToFloat,
                 .target = target,
                 .input = left_l_,
                 .input_bytes = frames * p_.float_stereo_format.block_align,
                 .input_format = &p_.float_stereo_format,
                 .output_format = &p_.float_stereo_format,
                 .float_in_left = left_l_,
                 .float_in_right = left_r_,
                 .float_out_left = left_l_,
                 .float_out_right = left_r_});
    }

    PluginState& p_;
    int16_t* samples_;
    float* left_l_;  // the left speaker's pair; after the sum, the mixed pair
    float* left_r_;
    float* right_l_;  // the right speaker's pair
    float* right_r_;
    const int16_t* treble_ = nullptr;  // the treble's frames once returned, for the stage
};

}  // namespace

int32_t ModifySamples(DspModule* /*module*/, int16_t* samples, int32_t count, int32_t bits,
                      int32_t channels, int32_t rate) {
    if (!Started.load()) return count;
    BlockGuard guard;
    if (!guard.entered()) return count;

    // Blocks the surround path leaves as they are: effect off, mono, 8-bit; and, as natural
    // extensions, anything but 16-bit stereo, and empty or malformed blocks.
    if (OnOff.load(std::memory_order_relaxed) == 0 || channels == 1 || bits == 8) return count;
    if (channels != 2 || bits != 16 || count <= 0 || rate <= 0 || !samples) return count;

    PluginState& p = g_plugin;
    if (!ChainComplete(p)) return count;  // start-up could not build the chain

    const uint32_t block_rate = static_cast<uint32_t>(rate);
    if (block_rate != p.last_rate || ReconfigurePending.load()) {
        Reconfigure(p, block_rate, static_cast<uint16_t>(bits), static_cast<uint16_t>(channels));
    }
    if (QualityPending.load()) ApplyQuality(p);

    const float angle = SpeakerAngle.load(std::memory_order_relaxed);
    SetChainControl(p.left_speaker, kSpeakerAzimuth, -angle);
    SetChainControl(p.right_speaker, kSpeakerAzimuth, angle);

    // The settings are read once per block, so that the treble return follows the split and
    // every slice of a long block takes the same path.
    surround::ChainSettings settings;
    settings.smooth = Smooth.load(std::memory_order_relaxed) != 0;
    settings.bass_cut = BassCut.load(std::memory_order_relaxed) != 0;
    settings.pad = Pad.load(std::memory_order_relaxed) != 0;
    settings.loudspeakers = XCancelAngle.load(std::memory_order_relaxed);
    const surround::ChainPlan plan = surround::PlanFor(settings);

    // Without its binaural renderings (a rate that has no HRTF set) or a canceller it needs,
    // the chain has nothing to offer: the block passes unchanged rather than as silence.
    if (!p.speakers_open || (plan.cancel && !p.canceller_open && !p.designed_open) ||
        (plan.smooth && !p.filters_open)) {
        return count;
    }

    const uint32_t total = static_cast<uint32_t>(count);
    for (uint32_t done = 0; done < total;) {
        const uint32_t frames = std::min(BlockCapacity, total - done);
        PlayerStages stages(p, samples + 2 * static_cast<size_t>(done));
        surround::RunChainSlice(stages, plan, frames);
        done += frames;
    }
    return count;
}

}  // namespace qorb
