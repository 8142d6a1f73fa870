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

#include "engine/engine.h"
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

FxStatus Run(ProcessRequest* r, Variant variant, PresetLibrary* library) {
    if (!r) return FX_ERR_NOT_READY;
    Preset* p = nullptr;
    if (variant == Variant::kByName) {
        if (r->flags & REQ_LOOKUP_ONLY) return FindPreset(library, r->name, &r->target);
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
    const bool tracks_flush = variant != Variant::kByName;
    if (tracks_flush && (p->flags & PRESET_FLUSHING) && p->tail_left == 0) return FX_ERR_FLUSHED;
    if (!p->chain) return FX_ERR_EMPTY_CHAIN;

    const bool float_in = variant == Variant::kFull && (r->flags & REQ_FLOAT_IN);
    const bool float_out = variant == Variant::kFull && (r->flags & REQ_FLOAT_OUT);

    // The formats of this request; the preset's own are put back on every return below.
    SampleFormat* in_format = (r->flags & REQ_IN_FORMAT) ? r->input_format : p->input_format;
    SampleFormat* out_format = p->output_format;
    if (r->flags & (REQ_OUT_FORMAT | REQ_OUT_FROM_CHAIN)) out_format = r->output_format;
    if (!in_format || !out_format || in_format->block_align == 0) return FX_ERR_NOT_READY;

    // Block frames for this rate, never more than the buffers hold: a preset without buffers,
    // or whose rate gives blocks of no frames, is refused rather than run.
    const uint64_t block64 = uint64_t{p->block_ms} * in_format->rate / 1000;
    if (block64 == 0 || p->reserved120 == 0 || !p->buffers[0]) return FX_ERR_NOT_READY;
    const uint32_t block =
        block64 < p->reserved120 ? static_cast<uint32_t>(block64) : p->reserved120;

    const uint32_t frames = r->input_size / in_format->block_align;
    uint32_t latency_ms = 0;
    for (EffectNode* n = p->chain; n; n = n->next) {
        uint32_t ms = 0;
        if (n->iface->GetLatency && n->iface->GetLatency(n, &ms) == FX_OK && ms > latency_ms) {
            latency_ms = ms;
        }
    }
    const double latency_frames_d =
        std::floor(static_cast<double>(latency_ms) * in_format->rate / 1000.0);
    const uint32_t latency_frames =
        latency_frames_d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(latency_frames_d);
    const uint32_t budget = r->budget / in_format->block_align;

    // Tail frames and the flushing state they leave behind (committed once nothing refuses).
    uint32_t tail = 0;
    uint32_t flags_after = p->flags;
    uint32_t tail_left_after = p->tail_left;
    const bool streaming = (p->flags & PRESET_STREAMING) != 0;
    if (!streaming) {
        tail = latency_frames;
    } else if (!tracks_flush) {
        tail = (r->flags & REQ_FLUSH) ? latency_frames : 0;
    } else if (p->flags & PRESET_FLUSHING) {
        tail = budget < p->tail_left ? budget : p->tail_left;
        tail_left_after = p->tail_left - tail;
    } else if (r->flags & REQ_FLUSH) {
        flags_after |= PRESET_FLUSHING;
        const uint32_t room = budget >= frames ? budget - frames : 0xFFFFFFFFu;
        tail = room < latency_frames ? room : latency_frames;
        tail_left_after = latency_frames - tail;
    }

    uint32_t out_channels = out_format->channels;
    if (r->flags & REQ_OUT_FROM_CHAIN) GetOutputChannels(p, &out_channels);
    const uint32_t out_align = (r->flags & REQ_OUT_FROM_CHAIN)
                                   ? uint32_t{in_format->bits} * out_channels / 8
                                   : uint32_t{out_format->block_align};
    const uint64_t out_size64 = (uint64_t{frames} + tail) * out_align;
    if (out_size64 > 0xFFFFFFFFu) return FX_ERR_NOT_READY;
    const uint32_t out_size = static_cast<uint32_t>(out_size64);

    // Buffers the request must supply for the work it asks for.
    const bool size_only = (r->flags & REQ_SIZE_ONLY) != 0;
    if (!size_only) {
        const bool two_in = in_format->channels != 1;
        if (float_in && (!r->float_in_left || (two_in && !r->float_in_right)))
            return FX_ERR_NOT_READY;
        if (!float_in && frames > 0 && !r->input) return FX_ERR_NOT_READY;
        const bool two_out = out_channels != 1;
        if (float_out && (!r->float_out_left || (two_out && !r->float_out_right))) {
            return FX_ERR_NOT_READY;
        }
        if (!float_out && !(r->flags & REQ_ALLOC_OUTPUT) && out_size > 0 && !r->output) {
            return FX_ERR_NOT_READY;
        }
    }

    // From here the request is accepted.
    SampleFormat* saved_in = p->input_format;
    SampleFormat* saved_out = p->output_format;
    p->input_format = in_format;
    p->output_format = out_format;
    if (r->flags & REQ_OUT_FROM_CHAIN) {
        SetSampleFormat(out_format, in_format->rate, in_format->bits,
                        static_cast<uint16_t>(out_channels));
    }
    p->block_frames = block;
    p->flags = flags_after;
    p->tail_left = tail_left_after;

    if (size_only) {
        r->output_size = out_size;
        p->input_format = saved_in;
        p->output_format = saved_out;
        return FX_OK;
    }
    uint8_t* out_pcm = static_cast<uint8_t*>(r->output);
    if ((r->flags & REQ_ALLOC_OUTPUT) && !float_out) {
        out_pcm = static_cast<uint8_t*>(EngineAlloc(out_size));
        if (!out_pcm) {
            p->input_format = saved_in;
            p->output_format = saved_out;
            return FX_ERR_NOMEM;
        }
        r->output = out_pcm;
    }
    r->output_size = out_size;

    // Start.
    p->exchange = 0;
    SetCurrentBuffers(p);
    if (!streaming || !(p->flags & PRESET_STARTED)) {
        for (EffectNode* n = p->chain; n; n = n->next) {
            n->frames_hint = block + tail + frames;
            n->iface->Start(p, n);
        }
        if (streaming) p->flags |= PRESET_STARTED;
    }

    const bool clip = !(r->flags & REQ_NO_CLIP);
    const uint8_t* in_pcm = static_cast<const uint8_t*>(r->input);
    uint32_t done = 0;
    // Runs the chain over the current block of n frames and delivers its output: into the
    // caller's float buffers at `done`, or converted into the PCM output.
    auto run_and_deliver = [&](uint32_t n) {
        if (float_out) {
            RunChain(p, r->float_out_left + done,
                     r->float_out_right ? r->float_out_right + done : nullptr);
        } else {
            RunChain(p, nullptr, nullptr);
            ConvertOutput(p, out_pcm, n, clip ? 1u : 0u);
            out_pcm += uint64_t{n} * out_align;
        }
    };
    // Input blocks.
    while (done < frames) {
        const uint32_t n = frames - done < block ? frames - done : block;
        p->frames = n;
        SetCurrentBuffers(p);
        if (float_in) {
            p->in_left = r->float_in_left + done;
            p->in_right = r->float_in_right ? r->float_in_right + done : nullptr;
        } else {
            ConvertInput(p, in_pcm, n);
            in_pcm += uint64_t{n} * in_format->block_align;
        }
        run_and_deliver(n);
        done += n;
    }
    // Tail blocks: the chain runs on silence until its delayed output is out. With float
    // output the tail follows the input frames in the float buffers.
    for (uint32_t left = tail; left > 0;) {
        const uint32_t n = left < block ? left : block;
        p->frames = n;
        SetCurrentBuffers(p);  // the engine's own buffers, also after float input
        std::memset(p->in_left, 0, n * sizeof(float));
        std::memset(p->in_right, 0, n * sizeof(float));
        run_and_deliver(n);
        done += n;
        left -= n;
    }

    p->input_format = saved_in;
    p->output_format = saved_out;
    return FX_OK;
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
    for (uint32_t i = 0; i < frames; ++i, s += stride) {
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

FxStatus ConvertOutput(Preset* preset, void* destination, uint32_t frames, uint32_t clip) {
    if (!preset || !preset->output_format || frames == 0 || !destination) return FX_OK;
    const SampleFormat* f = preset->output_format;
    const uint32_t need = ConvertedBytes(f);
    if (need == 0 || f->block_align < need) return FX_OK;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint32_t stride = f->block_align;
    const bool mono = f->channels == 1;
    const float* left = preset->out_left;
    const float* right = preset->out_right;
    for (uint32_t i = 0; i < frames; ++i, d += stride) {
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
