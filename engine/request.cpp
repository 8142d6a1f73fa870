// request.cpp - running a preset over a block of samples: PCM in, planar floats through the
// chain in blocks of the preset's block length, PCM (or floats) out, with the chain's latency
// tail appended.
//
// The chain runs through the preset's four buffers: each effect reads the current input pair
// and writes the current output pair, and after every effect that has a successor the exchange
// index flips, so the next effect reads what the one before it wrote. Nothing here allocates
// unless the caller asks for REQ_ALLOC_OUTPUT.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/convert_wide.h"
#include "engine/engine_internal.h"
#include "engine/round_nearest.h"

namespace {

enum class Variant { kFull, kPcm, kByName };

// Current buffers for the exchange index: index 0 reads buffers 0/2 and writes 1/3, index 1
// the other way round.
void SetCurrentBuffers(Preset* p) {
    const bool one = p->exchange == 1;
    p->in_left = p->buffers[one ? 1 : 0];
    p->in_right = p->buffers[one ? 3 : 2];
    p->out_left = p->buffers[one ? 0 : 1];
    p->out_right = p->buffers[one ? 2 : 3];
}

// One block of p->frames frames through the chain. With float_out the last effect writes there.
void RunChain(Preset* p, float* float_out_left, float* float_out_right) {
    for (EffectNode* n = p->chain; n; n = n->next) {
        if (!n->next && float_out_left) {
            p->out_left = float_out_left;
            p->out_right = float_out_right;
        }
        n->iface->Process(p, n);
        if (n->next) {
            p->exchange ^= 1u;
            SetCurrentBuffers(p);
        }
    }
}

// Bytes one frame needs for the conversion to read or write its channels (one, or left and
// right); 0 for a depth that is not converted.
uint32_t ConvertedBytes(const SampleFormat* f) {
    const uint32_t sample = f->bits == 8 ? 1 : f->bits == 16 ? 2 : f->bits == 32 ? 4 : 0;
    return sample * (f->channels == 1 ? 1 : 2);
}

int16_t ReadInt16(const uint8_t* s) {
    int16_t v;
    std::memcpy(&v, s, 2);  // PCM may sit at any byte address
    return v;
}

// 16-bit output: round to nearest, ties to even; with clip hold to -32767..32767, without it a
// value outside the 16-bit range becomes -32768 (what a saturating store would never give, so
// an overflow stays recognisable).
int16_t ToInt16(float v, bool clip) {
    if (clip) {
        if (v > 32767.0f) return 32767;
        if (v < -32767.0f) return -32767;
        if (v != v) return 0;
        return static_cast<int16_t>(zentrova::RoundNearestEven(v));
    }
    if (!(v >= -32768.5f && v <= 32767.5f)) return -32768;
    const int32_t r = zentrova::RoundNearestEven(v);
    if (r > 32767 || r < -32768) return -32768;
    return static_cast<int16_t>(r);
}

uint8_t ToUInt8(float v, bool mono) {
    if (v > 127.0f) return 255;
    if (v <= -128.0f) return 0;
    if (v != v) return 128;
    // One channel truncates the shifted value; two channels shift the truncated value, so
    // -0.5 gives 127 and 128 respectively.
    if (mono) return static_cast<uint8_t>(static_cast<int>(v + 128.0f));
    return static_cast<uint8_t>(static_cast<int>(v) + 128);
}

// ---- a request in steps ------------------------------------------------------------------------
//
// 1. FindTarget: the preset the request names.
// 2. PlanRequest: everything the request will do, worked out from the request and the preset
//    without changing either; a request refused here leaves no trace.
// 3. Run: the request's formats become the preset's for the time of the request, and the
//    preset's own are put back in one place, whatever Execute returns.
// 4. Execute: size only, or output allocation, Start, the input blocks and the tail blocks.

// What an accepted request will do.
struct RequestPlan {
    Preset* preset;
    SampleFormat* in_format;   // the request's or the preset's
    SampleFormat* out_format;  // the request's or the preset's (refilled with REQ_OUT_FROM_CHAIN)
    bool float_in;
    bool float_out;
    bool streaming;
    uint32_t block;        // frames per run of the chain, never more than the buffers hold
    uint32_t frames;       // input frames of the request
    uint32_t tail;         // latency tail frames this request delivers
    uint32_t flags_after;  // the preset's flags once the request is accepted
    uint32_t tail_left_after;
    uint32_t out_channels;
    uint32_t out_align;  // output bytes per frame
    uint32_t out_size;   // output bytes: (frames + tail) x out_align
};

// Step 1: the preset named by REQ_TARGET (or, by name, REQ_BY_NAME). The by-name variant's
// lookup-only request is answered in Run before this.
FxStatus FindTarget(ProcessRequest* r, Variant variant, PresetLibrary* library, Preset** out) {
    Preset* p = nullptr;
    if (variant == Variant::kByName) {
        if (r->flags & REQ_TARGET) {
            p = r->target;
        } else if (r->flags & REQ_BY_NAME) {
            Preset* found = nullptr;
            const FxStatus status = FindPreset(library, r->name, &found);
            if (status != FX_OK) return status;
            r->target = found;
            p = found;
        } else {
            return FX_ERR_NO_TARGET;
        }
    } else {
        if (r->flags & REQ_LOOKUP_ONLY) return FX_ERR_NOT_READY;
        if (!(r->flags & REQ_TARGET)) return FX_ERR_NO_TARGET;
        p = r->target;
    }
    if (!p) return FX_ERR_NO_TARGET;
    *out = p;
    return FX_OK;
}

// The chain's latency in frames at `rate`: the largest value any effect reports (not the sum),
// in milliseconds, times the rate, truncated.
uint32_t LatencyFrames(const Preset* p, uint32_t rate) {
    uint32_t latency_ms = 0;
    for (EffectNode* n = p->chain; n; n = n->next) {
        uint32_t ms = 0;
        if (n->iface->GetLatency && n->iface->GetLatency(n, &ms) == FX_OK && ms > latency_ms) {
            latency_ms = ms;
        }
    }
    if (latency_ms == 0) return 0;  // the usual case, without the division
    const double frames = std::floor(static_cast<double>(latency_ms) * rate / 1000.0);
    return frames >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
}

// The tail frames of this request and the flushing state they leave behind: one-shot presets
// deliver the whole tail every time; streaming presets only when flushed, within the budget.
void PlanTail(const ProcessRequest* r, Variant variant, RequestPlan* plan) {
    const Preset* p = plan->preset;
    const uint32_t latency = LatencyFrames(p, plan->in_format->rate);
    plan->tail = 0;
    plan->flags_after = p->flags;
    plan->tail_left_after = p->tail_left;
    if (!plan->streaming) {
        plan->tail = latency;
    } else if (variant == Variant::kByName) {
        plan->tail = (r->flags & REQ_FLUSH) ? latency : 0;  // no flushing state kept
    } else if (p->flags & PRESET_FLUSHING) {
        const uint32_t budget = r->budget / plan->in_format->block_align;
        plan->tail = budget < p->tail_left ? budget : p->tail_left;
        plan->tail_left_after = p->tail_left - plan->tail;
    } else if (r->flags & REQ_FLUSH) {
        const uint32_t budget = r->budget / plan->in_format->block_align;
        plan->flags_after |= PRESET_FLUSHING;
        const uint32_t room = budget >= plan->frames ? budget - plan->frames : 0xFFFFFFFFu;
        plan->tail = room < latency ? room : latency;
        plan->tail_left_after = latency - plan->tail;
    }
}

// Whether the request supplies the buffers for the work it asks for.
bool HasBuffers(const ProcessRequest* r, const RequestPlan& plan) {
    const bool two_in = plan.in_format->channels != 1;
    if (plan.float_in && (!r->float_in_left || (two_in && !r->float_in_right))) return false;
    if (!plan.float_in && plan.frames > 0 && !r->input) return false;
    const bool two_out = plan.out_channels != 1;
    if (plan.float_out && (!r->float_out_left || (two_out && !r->float_out_right))) return false;
    if (!plan.float_out && !(r->flags & REQ_ALLOC_OUTPUT) && plan.out_size > 0 && !r->output) {
        return false;
    }
    return true;
}

// Step 2: the plan of a request on preset p, or the status that refuses it.
FxStatus PlanRequest(const ProcessRequest* r, Variant variant, Preset* p, RequestPlan* plan) {
    if (variant != Variant::kByName && (p->flags & PRESET_FLUSHING) && p->tail_left == 0) {
        return FX_ERR_FLUSHED;
    }
    if (!p->chain) return FX_ERR_EMPTY_CHAIN;
    plan->preset = p;
    plan->float_in = variant == Variant::kFull && (r->flags & REQ_FLOAT_IN);
    plan->float_out = variant == Variant::kFull && (r->flags & REQ_FLOAT_OUT);
    plan->streaming = (p->flags & PRESET_STREAMING) != 0;

    plan->in_format = (r->flags & REQ_IN_FORMAT) ? r->input_format : p->input_format;
    plan->out_format = p->output_format;
    if (r->flags & (REQ_OUT_FORMAT | REQ_OUT_FROM_CHAIN)) plan->out_format = r->output_format;
    if (!plan->in_format || !plan->out_format || plan->in_format->block_align == 0) {
        return FX_ERR_NOT_READY;
    }

    // Block frames for this rate, never more than the buffers hold: a preset without buffers,
    // or whose rate gives blocks of no frames, is refused rather than run.
    const uint64_t block64 = uint64_t{p->block_ms} * plan->in_format->rate / 1000;
    if (block64 == 0 || p->buffer_frames == 0 || !p->buffers[0]) return FX_ERR_NOT_READY;
    plan->block = block64 < p->buffer_frames ? static_cast<uint32_t>(block64) : p->buffer_frames;

    plan->frames = r->input_size / plan->in_format->block_align;
    PlanTail(r, variant, plan);

    plan->out_channels = plan->out_format->channels;
    if (r->flags & REQ_OUT_FROM_CHAIN) GetOutputChannels(p, &plan->out_channels);
    plan->out_align = (r->flags & REQ_OUT_FROM_CHAIN)
                          ? uint32_t{plan->in_format->bits} * plan->out_channels / 8
                          : uint32_t{plan->out_format->block_align};
    const uint64_t out_size64 = (uint64_t{plan->frames} + plan->tail) * plan->out_align;
    if (out_size64 > 0xFFFFFFFFu) return FX_ERR_NOT_READY;
    plan->out_size = static_cast<uint32_t>(out_size64);

    if (!(r->flags & REQ_SIZE_ONLY) && !HasBuffers(r, *plan)) return FX_ERR_NOT_READY;
    return FX_OK;
}

// Runs the chain over the current block of n frames and delivers its output: into the caller's
// float buffers at `done`, or converted into the PCM output at *out_pcm, which advances.
void RunAndDeliver(const ProcessRequest* r, const RequestPlan& plan, uint32_t n, uint32_t done,
                   uint8_t** out_pcm) {
    Preset* p = plan.preset;
    if (plan.float_out) {
        RunChain(p, r->float_out_left + done,
                 r->float_out_right ? r->float_out_right + done : nullptr);
        return;
    }
    RunChain(p, nullptr, nullptr);
    ConvertOutput(p, *out_pcm, n, (r->flags & REQ_NO_CLIP) ? 0u : 1u);
    *out_pcm += uint64_t{n} * plan.out_align;
}

// Step 4: an accepted request whose formats the preset now carries.
FxStatus Execute(ProcessRequest* r, const RequestPlan& plan) {
    Preset* p = plan.preset;
    if (r->flags & REQ_OUT_FROM_CHAIN) {
        SetSampleFormat(plan.out_format, plan.in_format->rate, plan.in_format->bits,
                        static_cast<uint16_t>(plan.out_channels));
    }
    p->block_frames = plan.block;
    p->flags = plan.flags_after;
    p->tail_left = plan.tail_left_after;

    if (r->flags & REQ_SIZE_ONLY) {
        r->output_size = plan.out_size;
        return FX_OK;
    }
    uint8_t* out_pcm = static_cast<uint8_t*>(r->output);
    if (r->flags & REQ_ALLOC_OUTPUT) {
        // Allocated as asked also when the samples go to float buffers: the caller owns and
        // releases the buffer either way. It then holds silence of the output's size.
        out_pcm = static_cast<uint8_t*>(EngineAlloc(plan.out_size));
        if (!out_pcm) return FX_ERR_NOMEM;
        if (plan.float_out) std::memset(out_pcm, 0, plan.out_size);
        r->output = out_pcm;
    }
    r->output_size = plan.out_size;

    // Start: every request of a one-shot preset, only the first of a streaming one.
    p->exchange = 0;
    SetCurrentBuffers(p);
    if (!plan.streaming || !(p->flags & PRESET_STARTED)) {
        for (EffectNode* n = p->chain; n; n = n->next) {
            n->frames_hint = plan.block + plan.tail + plan.frames;
            n->iface->Start(p, n);
        }
        if (plan.streaming) p->flags |= PRESET_STARTED;
    }

    // Input blocks.
    const uint8_t* in_pcm = static_cast<const uint8_t*>(r->input);
    uint32_t done = 0;
    while (done < plan.frames) {
        const uint32_t n = plan.frames - done < plan.block ? plan.frames - done : plan.block;
        p->frames = n;
        SetCurrentBuffers(p);
        if (plan.float_in) {
            p->in_left = r->float_in_left + done;
            p->in_right = r->float_in_right ? r->float_in_right + done : nullptr;
        } else {
            ConvertInput(p, in_pcm, n);
            in_pcm += uint64_t{n} * plan.in_format->block_align;
        }
        RunAndDeliver(r, plan, n, done, &out_pcm);
        done += n;
    }
    // Tail blocks: the chain runs on silence until its delayed output is out. With float
    // output the tail follows the input frames in the float buffers.
    for (uint32_t left = plan.tail; left > 0;) {
        const uint32_t n = left < plan.block ? left : plan.block;
        p->frames = n;
        SetCurrentBuffers(p);  // the engine's own buffers, also after float input
        std::memset(p->in_left, 0, n * sizeof(float));
        std::memset(p->in_right, 0, n * sizeof(float));
        RunAndDeliver(r, plan, n, done, &out_pcm);
        done += n;
        left -= n;
    }
    return FX_OK;
}

// Step 3, and the whole request.
FxStatus Run(ProcessRequest* r, Variant variant, PresetLibrary* library) {
    if (!r) return FX_ERR_NOT_READY;
    if (variant == Variant::kByName && (r->flags & REQ_LOOKUP_ONLY)) {
        return FindPreset(library, r->name, &r->target);
    }
    Preset* p = nullptr;
    FxStatus status = FindTarget(r, variant, library, &p);
    if (status != FX_OK) return status;
    RequestPlan plan{};
    status = PlanRequest(r, variant, p, &plan);
    if (status != FX_OK) return status;

    // The request's formats stand in for the preset's own while it runs; this is the one
    // place that puts them back, on every outcome of Execute.
    SampleFormat* own_in = p->input_format;
    SampleFormat* own_out = p->output_format;
    p->input_format = plan.in_format;
    p->output_format = plan.out_format;
    status = Execute(r, plan);
    p->input_format = own_in;
    p->output_format = own_out;
    return status;
}

}  // namespace

namespace {

#if HALVORA_WIDE_CONVERT
// Whether the processor runs the eight-frame conversions (engine/convert_avx.cpp).
bool DetectWideConvert() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_wide_convert = DetectWideConvert();
#endif

#if defined(__SSE2__)
// Four 16-bit values (the low half of v, sign-extended) as floats.
inline __m128 LowInt16ToFloat(__m128i v) {
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
#endif

// Packed 16-bit PCM (one or two channels) to planar floats, four frames at a time; returns the
// frames done, the rest for the general loop.
uint32_t Int16ToPlanar(const uint8_t* s, bool mono, float* left, float* right, uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if (mono) {
        for (; i + 4 <= frames; i += 4) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * i));
            _mm_storeu_ps(left + i, LowInt16ToFloat(v));
        }
    } else {
        for (; i + 4 <= frames; i += 4) {
            // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 L2 L3 | R0 R1 R2 R3
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_ps(left + i, LowInt16ToFloat(v));
            _mm_storeu_ps(right + i, LowInt16ToFloat(_mm_unpackhi_epi64(v, v)));
        }
    }
#else
    (void)s, (void)mono, (void)left, (void)right, (void)frames;
#endif
    return i;
}

// Planar floats to packed 16-bit PCM with clipping (ToInt16 with clip, four frames at a time);
// returns the frames done, the rest for the general loop.
uint32_t PlanarToInt16Clipped(const float* left, const float* right, bool mono, uint8_t* d,
                              uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 hi = _mm_set1_ps(32767.0f);
    const __m128 lo = _mm_set1_ps(-32767.0f);
    // Not a number gives 0, then the range, then rounding to nearest even.
    auto convert = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_max_ps(_mm_min_ps(v, hi), lo);
        return _mm_cvtps_epi32(v);
    };
    if (mono) {
        for (; i + 4 <= frames; i += 4) {
            const __m128i l = convert(left + i);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * i), _mm_packs_epi32(l, l));
        }
    } else {
        for (; i + 4 <= frames; i += 4) {
            const __m128i l = convert(left + i);
            const __m128i r = convert(right + i);
            const __m128i lr = _mm_packs_epi32(l, r);  // L0..L3 R0..R3
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                             _mm_unpacklo_epi16(lr, _mm_unpackhi_epi64(lr, lr)));
        }
    }
#else
    (void)left, (void)right, (void)mono, (void)d, (void)frames;
#endif
    return i;
}

}  // namespace

FxStatus ConvertInput(Preset* preset, const void* source, uint32_t frames) {
    if (!preset || !preset->input_format || frames == 0 || !source) return FX_OK;
    const SampleFormat* f = preset->input_format;
    const uint32_t need = ConvertedBytes(f);
    if (need == 0 || f->block_align < need) return FX_OK;  // nothing this engine converts
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const uint32_t stride = f->block_align;
    const bool mono = f->channels == 1;
    float* left = preset->in_left;
    float* right = preset->in_right;
    uint32_t i = 0;
    if (f->bits == 16 && stride == need) {
#if HALVORA_WIDE_CONVERT
        if (!mono && g_wide_convert) i = StereoInt16ToPlanarWide(s, left, right, frames);
#endif
        i += Int16ToPlanar(s + uint64_t{i} * stride, mono, left + i, right + i, frames - i);
        s += uint64_t{i} * stride;
    }
    for (; i < frames; ++i, s += stride) {
        switch (f->bits) {
            case 8:
                left[i] = static_cast<float>(int{s[0]} - 128);
                if (!mono) right[i] = static_cast<float>(int{s[1]} - 128);
                break;
            case 16:
                left[i] = static_cast<float>(ReadInt16(s));
                if (!mono) right[i] = static_cast<float>(ReadInt16(s + 2));
                break;
            default:  // 32: floats as they are
                std::memcpy(&left[i], s, 4);
                if (!mono) std::memcpy(&right[i], s + 4, 4);
                break;
        }
    }
    return FX_OK;
}

namespace {

// Planar floats into PCM of format f: one channel writes the left buffer only, otherwise left
// and right interleaved.
void FloatsToPcm(const float* left, const float* right, const SampleFormat* f, void* destination,
                 uint32_t frames, uint32_t clip) {
    if (!f || frames == 0 || !destination) return;
    const uint32_t need = ConvertedBytes(f);
    if (need == 0 || f->block_align < need) return;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint32_t stride = f->block_align;
    const bool mono = f->channels == 1;
    uint32_t i = 0;
    if (f->bits == 16 && clip != 0 && stride == need) {
#if HALVORA_WIDE_CONVERT
        if (!mono && g_wide_convert) i = StereoPlanarToInt16ClippedWide(left, right, d, frames);
#endif
        i += PlanarToInt16Clipped(left + i, right + i, mono, d + uint64_t{i} * stride, frames - i);
        d += uint64_t{i} * stride;
    }
    for (; i < frames; ++i, d += stride) {
        switch (f->bits) {
            case 8:
                d[0] = ToUInt8(left[i], mono);
                if (!mono) d[1] = ToUInt8(right[i], mono);
                break;
            case 16: {
                const int16_t l = ToInt16(left[i], clip != 0);
                std::memcpy(d, &l, 2);
                if (!mono) {
                    const int16_t r = ToInt16(right[i], clip != 0);
                    std::memcpy(d + 2, &r, 2);
                }
                break;
            }
            default:
                std::memcpy(d, &left[i], 4);
                if (!mono) std::memcpy(d + 4, &right[i], 4);
                break;
        }
    }
}

}  // namespace

FxStatus ConvertOutput(Preset* preset, void* destination, uint32_t frames, uint32_t clip) {
    if (!preset) return FX_OK;
    FloatsToPcm(preset->out_left, preset->out_right, preset->output_format, destination, frames,
                clip);
    return FX_OK;
}

FxStatus ConvertFloatsToPcm(const float* left, const float* right, const SampleFormat* format,
                            void* destination, uint32_t frames, uint32_t clip) {
    if (!format) return FX_ERR_NOT_READY;
    FloatsToPcm(left, right, format, destination, frames, clip);
    return FX_OK;
}

FxStatus RunRequest(ProcessRequest* request) {
    return Run(request, Variant::kFull, nullptr);
}

FxStatus RunRequestPcm(ProcessRequest* request) {
    return Run(request, Variant::kPcm, nullptr);
}

FxStatus RunRequestByName(PresetLibrary* library, ProcessRequest* request) {
    return Run(request, Variant::kByName, library);
}
