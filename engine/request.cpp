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

#include "engine/engine_internal.h"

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

FxStatus RunRequest(ProcessRequest* request) {
    return Run(request, Variant::kFull, nullptr);
}

FxStatus RunRequestPcm(ProcessRequest* request) {
    return Run(request, Variant::kPcm, nullptr);
}

FxStatus RunRequestByName(PresetLibrary* library, ProcessRequest* request) {
    return Run(request, Variant::kByName, library);
}
