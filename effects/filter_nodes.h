// filter_nodes.h - the operation slots of the two filter node families (effects/filters.cpp),
// from which the interface records of the nine filters are built (effects/filter_interfaces.cpp).
// Only those two files use this header: hosts reach the slots through the records.
#pragma once

#include "effects/filters.h"

namespace tuvo {

// [setup] Open of a node of either family: designs `design` at the chain's rate at once (no
// ramp), sets the ramp length to 10 ms of that rate and keeps the history as it was.
FxStatus OpenFirstOrder(EffectNode* node, FirstOrderDesign design, ValueText text,
                        const Preset* preset);
FxStatus OpenSecondOrder(EffectNode* node, SecondOrderDesign design, ValueText text,
                         const Preset* preset);

// [audio thread] One block: a changed parameter redesigns under the pack lock and ramps over
// 10 ms, ending exactly on the new design; filtering runs outside the lock; never allocates.
FxStatus FX_CALL ProcessFirstOrder(Preset* preset, EffectNode* node);
FxStatus FX_CALL ProcessSecondOrder(Preset* preset, EffectNode* node);

// [audio thread] Clears the history; the coefficients and a running ramp stay.
FxStatus FX_CALL StartFirstOrder(Preset* preset, EffectNode* node);
FxStatus FX_CALL StartSecondOrder(Preset* preset, EffectNode* node);

// A parameter slot (ParamInfo order, spare slots included) and its kind word.
FxStatus FX_CALL GetParamFirstOrder(EffectNode* node, uint32_t index, float* value, uint32_t* kind);
FxStatus FX_CALL GetParamSecondOrder(EffectNode* node, uint32_t index, float* value,
                                     uint32_t* kind);

// [any thread] Stores a different value under the pack lock and flags a redesign; an equal
// value or a slot out of range answers FX_ERR_BAD_PARAM and changes nothing.
FxStatus FX_CALL SetParamFirstOrder(EffectNode* node, uint32_t index, float value);
FxStatus FX_CALL SetParamSecondOrder(EffectNode* node, uint32_t index, float value);

// Nothing to release: a filter node holds no memory of its own.
FxStatus FX_CALL CloseFilter(Preset* preset, EffectNode* node);

}  // namespace tuvo
