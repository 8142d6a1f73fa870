// presets.cpp - presets (effect chains), preset instances, their buffers and controls.
//
// A preset processes in blocks of block_ms milliseconds at its input rate, through four planar
// float buffers that consecutive effects exchange. One-shot presets take
// their buffers from the arena, which every sizing resets, so all one-shot presets share the
// arena's first bytes as scratch; a streaming preset owns a block of its own.
//
// A preset records how many frames each of its four buffers holds (buffer_frames), so that a
// request can never run a block longer than the buffers it was given.
#include <cstring>

#include "engine/engine_internal.h"
#include "profile/profile.h"

namespace {

constexpr uint32_t kBufferSlackBytes = 1024;  // behind every buffer: effects may run a little past

uint32_t NodeBytes(const EffectInterface* iface) {
    return iface->node_size > sizeof(EffectNode) ? iface->node_size
                                                 : static_cast<uint32_t>(sizeof(EffectNode));
}

void ReleaseOwnedBlock(Preset* preset) {
    if (preset->engine_state & PRESET_OWNS_BUFFERS) {
        EngineFree(preset->buffers[0]);
        preset->engine_state &= ~PRESET_OWNS_BUFFERS;
    }
}

void CloseAll(Preset* preset) {
    for (EffectNode* n = preset->chain; n; n = n->next) n->iface->Close(preset, n);
}

void OpenAll(Preset* preset) {
    for (EffectNode* n = preset->chain; n; n = n->next) n->iface->Open(preset, n);
}

// Closes and releases every node of the chain.
void ReleaseNodes(Preset* preset) {
    EffectNode* n = preset->chain;
    while (n) {
        EffectNode* next = n->next;
        n->iface->Close(preset, n);
        EngineFree(n);
        n = next;
    }
    preset->chain = nullptr;
}

// The slot of a control call, or null with the status to answer.
ControlSlot* Slot(Preset* preset, uint32_t slot, FxStatus* status) {
    if (!preset) {
        *status = FX_ERR_NOT_READY;
        return nullptr;
    }
    if (slot >= PRESET_CONTROL_SLOTS || !(preset->controls[slot].flags & CTRL_DEFINED)) {
        *status = FX_ERR_NO_CONTROL;
        return nullptr;
    }
    return &preset->controls[slot];
}

}  // namespace

void SetSampleFormat(SampleFormat* format, uint32_t rate, uint16_t bits, uint16_t channels) {
    if (!format) return;
    format->format_tag = 1;
    format->channels = channels;
    format->rate = rate;
    format->block_align = static_cast<uint16_t>(uint32_t{bits} * channels / 8);
    format->bytes_per_second = uint32_t{format->block_align} * rate;
    format->bits = bits;
    format->extra_size = 0;
}

FxStatus AllocateBuffers(Preset* preset) {
    if (!preset || !preset->input_format) return FX_ERR_NOT_READY;
    ArenaReset();
    const uint64_t frames64 = uint64_t{preset->block_ms} * preset->input_format->rate / 1000;
    // An input rate below 5 Hz gives blocks of no frames: such a preset could never make
    // progress through a request, so it gets no buffers and keeps what it had.
    if (frames64 == 0 || frames64 > (0x7FFFFFFFu - kBufferSlackBytes) / 16) return FX_ERR_NOT_READY;
    const uint32_t frames = static_cast<uint32_t>(frames64);
    const uint32_t bytes = frames * 4 + kBufferSlackBytes;
    const bool streaming = (preset->flags & PRESET_STREAMING) != 0;
    uint8_t* block =
        static_cast<uint8_t*>(streaming ? EngineAlloc(4 * bytes) : ArenaAlloc(4 * bytes));
    if (!block) return FX_ERR_NOMEM;
    // The new block is in place: a block the preset owned before goes.
    ReleaseOwnedBlock(preset);
    if (streaming) preset->engine_state |= PRESET_OWNS_BUFFERS;
    preset->block_frames = frames;
    preset->buffer_frames = frames;
    for (uint32_t i = 0; i < PRESET_BUFFERS; ++i) {
        preset->buffers[i] = reinterpret_cast<float*>(block + i * bytes);
    }
    preset->in_left = preset->buffers[0];
    preset->in_right = preset->buffers[2];
    preset->out_left = preset->buffers[1];
    preset->out_right = preset->buffers[3];
    preset->exchange = 0;
    preset->chain = nullptr;
    return FX_OK;
}

FxStatus AppendEffect(Preset* preset, EffectNode* node) {
    if (!preset || !node) return FX_ERR_NOT_READY;
    const FxStatus status = node->iface->Open(preset, node);
    if (status != FX_OK) return status;
    node->next = nullptr;
    EffectNode** link = &preset->chain;
    while (*link) link = &(*link)->next;
    *link = node;
    return FX_OK;
}

FxStatus BindControls(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    for (ControlSlot& slot : preset->controls) {
        if (!(slot.flags & CTRL_DEFINED)) continue;
        uint32_t count = 0;
        for (EffectNode* n = preset->chain; n; n = n->next) {
            if (n->iface->id != slot.iface_id) continue;
            if (count == slot.occurrence) {
                slot.node = n;
                break;
            }
            ++count;
        }
    }
    return FX_OK;
}

FxStatus ReleasePresetState(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    CloseAll(preset);
    ReleaseOwnedBlock(preset);
    return FX_OK;
}

FxStatus FindPreset(PresetLibrary* library, const char* name, Preset** out) {
    if (!library || !library->presets) return FX_ERR_NO_PRESETS;
    if (out) *out = nullptr;
    if (!name) return FX_ERR_NO_SUCH_PRESET;
    for (Preset* p = library->presets; p; p = p->next) {
        if (ProfileEqualsNoCase(p->description, name)) {
            if (out) *out = p;
            return FX_OK;
        }
    }
    return FX_ERR_NO_SUCH_PRESET;
}

FxStatus CreatePresetInstance(Preset* source, Preset** out) {
    if (!source || !out) return FX_ERR_NOT_READY;
    Preset* copy = static_cast<Preset*>(EngineAlloc(sizeof(Preset)));
    if (!copy) {
        *out = nullptr;
        return FX_ERR_NOMEM;
    }
    std::memcpy(copy, source, sizeof(Preset));
    copy->chain = nullptr;
    copy->next = nullptr;
    // The copy borrows the source's buffers until it is prepared: it owns none of them.
    copy->flags &= ~(PRESET_FLUSHING | PRESET_STARTED);
    copy->engine_state &= ~PRESET_OWNS_BUFFERS;
    copy->flags |= PRESET_STREAMING;

    EffectNode** link = &copy->chain;
    for (EffectNode* n = source->chain; n; n = n->next) {
        EffectInterface* iface = n->iface;
        const uint32_t bytes = NodeBytes(iface);
        EffectNode* node = static_cast<EffectNode*>(EngineAlloc(bytes));
        if (!node) {
            ReleaseNodes(copy);
            EngineFree(copy);
            *out = nullptr;
            return FX_ERR_NOMEM;
        }
        std::memcpy(node, n, bytes);
        node->next = nullptr;
        iface->Open(copy, node);
        // Hand the parameters to the fresh working state once more.
        for (uint32_t i = 0; i < iface->param_count; ++i) {
            float value = 0.0f;
            uint32_t kind = 0;
            iface->GetParam(node, i, &value, &kind);
            iface->SetParam(node, i, value);
        }
        *link = node;
        link = &node->next;
    }
    BindControls(copy);
    *out = copy;
    return FX_OK;
}

FxStatus DestroyPresetInstance(Preset* instance) {
    if (!instance) return FX_ERR_NOT_READY;
    ReleaseNodes(instance);
    ReleaseOwnedBlock(instance);
    EngineFree(instance);
    return FX_OK;
}

FxStatus PreparePreset(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    EffectNode* chain = preset->chain;
    const FxStatus status = AllocateBuffers(preset);
    preset->chain = chain;
    if (status == FX_ERR_NOT_READY) return status;  // no usable block length: left as it was
    // Every effect is opened again; the first that does not open decides the status, so that
    // the caller learns here whether the chain can run (an effect with nothing for this rate).
    FxStatus opened = FX_OK;
    for (EffectNode* n = chain; n; n = n->next) {
        n->iface->Close(preset, n);
        const FxStatus s = n->iface->Open(preset, n);
        if (opened == FX_OK) opened = s;
    }
    return status != FX_OK ? status : opened;
}

FxStatus FreePresetLibrary(PresetLibrary* library) {
    if (!library) return FX_ERR_NO_PRESETS;
    Preset* p = library->presets;
    while (p) {
        Preset* next = p->next;
        ReleasePresetState(p);
        EffectNode* n = p->chain;
        while (n) {
            EffectNode* following = n->next;
            EngineFree(n);
            n = following;
        }
        EngineFree(p);
        p = next;
    }
    EngineFree(library);
    return FX_OK;
}

FxStatus SetControl(Preset* preset, uint32_t slot, float value) {
    FxStatus status = FX_OK;
    ControlSlot* c = Slot(preset, slot, &status);
    if (!c) return status;
    if (!c->node) return FX_ERR_NO_CONTROL;  // its effect is not in the chain
    float param;
    if (c->flags & CTRL_NORMALIZED) {
        if (value > 1.0f) value = 1.0f;
        if (value < 0.0f) value = 0.0f;
        param = c->minimum + (c->maximum - c->minimum) * value;
    } else {
        param = value;
        if (value > c->maximum) param = c->maximum;
        if (value < c->minimum) param = c->minimum;
    }
    c->node->iface->SetParam(c->node, c->param_index, param);
    return FX_OK;
}

FxStatus GetControl(Preset* preset, uint32_t slot, float* value) {
    FxStatus status = FX_OK;
    ControlSlot* c = Slot(preset, slot, &status);
    if (!c) return status;
    if (!c->node) return FX_ERR_NO_CONTROL;
    float v = 0.0f;
    uint32_t kind = 0;
    status = c->node->iface->GetParam(c->node, c->param_index, &v, &kind);
    if (status != FX_OK) return status;
    if (c->flags & CTRL_NORMALIZED) {
        const float range = c->maximum - c->minimum;
        v = range != 0.0f ? (v - c->minimum) / range : 0.0f;
    }
    if (value) *value = v;
    return FX_OK;
}

FxStatus GetControlInfo(Preset* preset, uint32_t slot, float* minimum, float* maximum,
                        float* initial, uint32_t* kind) {
    FxStatus status = FX_OK;
    ControlSlot* c = Slot(preset, slot, &status);
    if (!c) return status;
    if (c->flags & CTRL_NORMALIZED) {
        const float range = c->maximum - c->minimum;
        if (minimum) *minimum = 0.0f;
        if (maximum) *maximum = 1.0f;
        if (initial) *initial = range != 0.0f ? (c->initial - c->minimum) / range : 0.0f;
        if (kind) *kind = 2;
    } else {
        if (minimum) *minimum = c->minimum;
        if (maximum) *maximum = c->maximum;
        if (initial) *initial = c->initial;
        if (kind) *kind = 1;
    }
    return FX_OK;
}

FxStatus GetControlName(Preset* preset, uint32_t slot, const char** name) {
    if (!name) return FX_ERR_NOT_READY;
    FxStatus status = FX_OK;
    const ControlSlot* c = Slot(preset, slot, &status);
    if (!c) return status;
    *name = c->name;
    return FX_OK;
}

FxStatus StartPresetEffects(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    if (!preset->chain) return FX_ERR_EMPTY_CHAIN;
    for (EffectNode* n = preset->chain; n; n = n->next) {
        if (!n->iface) return FX_ERR_NOT_READY;
        if (n->iface->Start) {
            const FxStatus status = n->iface->Start(preset, n);
            if (status != FX_OK) return status;
        }
    }
    return FX_OK;
}

FxStatus SetLibraryFormats(PresetLibrary* library, const SampleFormat* input,
                           const SampleFormat* output) {
    if (!library) return FX_ERR_NO_PRESETS;
    if (input) library->input_format = *input;
    if (output) library->output_format = *output;
    return FX_OK;
}

FxStatus GetOutputChannels(Preset* preset, uint32_t* channels) {
    if (!preset) return FX_ERR_NOT_READY;
    if (!preset->chain) return FX_ERR_EMPTY_CHAIN;
    EffectNode* last = preset->chain;
    while (last->next) last = last->next;
    if (channels) *channels = (last->mode & (MODE_MONO_TO_STEREO | MODE_STEREO)) ? 2u : 1u;
    return FX_OK;
}

FxStatus BeginStream(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    if (preset->stream_count != 0) {
        ++preset->stream_count;
        return FX_OK;
    }
    ++preset->stream_count;
    preset->flags &= ~(PRESET_STREAMING | PRESET_STARTED);
    CloseAll(preset);
    preset->flags |= PRESET_STREAMING;
    OpenAll(preset);
    return FX_OK;
}

FxStatus EndStream(Preset* preset) {
    if (!preset) return FX_ERR_NOT_READY;
    if (preset->stream_count == 0) return FX_OK;  // not switched by BeginStream: nothing to end
    if (--preset->stream_count > 0) return FX_OK;
    CloseAll(preset);
    preset->flags &= ~PRESET_STREAMING;
    EffectNode* chain = preset->chain;
    AllocateBuffers(preset);  // back to arena scratch; the owned block is released
    preset->chain = chain;
    OpenAll(preset);
    return FX_OK;
}
