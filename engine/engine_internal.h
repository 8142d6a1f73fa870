// engine_internal.h - the engine's own steps and state bits, shared by its source files (the
// preset functions, the loader, the request) and by the engine's tests; hosts use engine.h.
#pragma once

#include "engine/engine.h"

// Bit of Preset.engine_state, a word no preset library file reaches: the preset owns its
// buffer block (made in streaming mode) and releases it when it gets a new one or goes.
#define PRESET_OWNS_BUFFERS 0x1u

// Buffers for the current input rate (arena for one-shot presets, own block when streaming);
// records their size in frames (Preset.buffer_frames) and resets the chain head to null.
// FX_OK; FX_ERR_NOMEM; FX_ERR_NOT_READY (0 block frames or no input format), changing nothing.
FxStatus AllocateBuffers(Preset* preset);

// Opens node on preset and links it at the end of the chain; a failing Open is returned and
// the node is not linked.
FxStatus AppendEffect(Preset* preset, EffectNode* node);

// Binds each defined control slot to its target node (interface id and occurrence).
FxStatus BindControls(Preset* preset);

// Close on every node, then releases the owned buffer block.
FxStatus ReleasePresetState(Preset* preset);
