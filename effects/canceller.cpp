// canceller.cpp - the "OV XCancel" effect: interface record, parameters and operation slots.
#include "effects/canceller.h"

#include "effects/pack.h"

namespace tuvo {

namespace {

const ParamInfo kParams[kCancellerParams] = {
    {"Speaker Angle", 20.0f, 10.0f, 40.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Equalization", 0.0f, 0.0f, 2.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Quality", 0.0f, 0.0f, 1.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
};

CancellerNode* AsCanceller(EffectNode* node) { return reinterpret_cast<CancellerNode*>(node); }

// The working object is not built yet: the canceller cannot run, and says so the way it says
// it for any working state it cannot build.
FxStatus FX_CALL Open(Preset* /*preset*/, EffectNode* node) {
    AsCanceller(node)->canceller = nullptr;
    return FX_ERR_NOMEM;
}

FxStatus FX_CALL Close(Preset* /*preset*/, EffectNode* node) {
    CancellerNode* n = AsCanceller(node);
    if (!n->canceller) return FX_ERR_NOT_READY;
    n->canceller = nullptr;
    return FX_OK;
}

FxStatus FX_CALL Process(Preset* /*preset*/, EffectNode* node) {
    if (!AsCanceller(node)->canceller) return FX_ERR_NOT_READY;
    return FX_OK;
}

FxStatus FX_CALL Start(Preset* /*preset*/, EffectNode* node) {
    return AsCanceller(node)->canceller ? FX_OK : FX_ERR_NOT_READY;
}

FxStatus FX_CALL GetParam(EffectNode* node, uint32_t index, float* value, uint32_t* kind) {
    return ReadParam(AsCanceller(node)->params, kCancellerParams, index, value, kind);
}

// No lock and no flag: the canceller reads its parameters only in Open.
FxStatus FX_CALL SetParam(EffectNode* node, uint32_t index, float value) {
    if (index >= kCancellerParams) return FX_ERR_BAD_PARAM;
    AsCanceller(node)->params[index] = value;
    return FX_OK;
}

// First in the list: creates the lock that the whole pack shares.
FxStatus FX_CALL ClassInit(uint32_t, uint32_t) {
    CreatePackLock();
    return FX_OK;
}

FxStatus FX_CALL ClassExit(uint32_t, uint32_t) {
    DestroyPackLock();
    return FX_OK;
}

}  // namespace

EffectInterface g_canceller_interface = {
    Open, Close, NoLatency, nullptr, Process, Start, GetParam, SetParam,
    {nullptr, nullptr, nullptr}, ClassInit, ClassExit, PackAbout,
    {nullptr, nullptr, nullptr, nullptr},
    sizeof(CancellerNode), MODE_STEREO, MODE_STEREO, 0, 0,
    nullptr, 103, kCancellerParams, kParams, nullptr, "tuvo1.hlp", "OV XCancel", kCancellerId,
};

}  // namespace tuvo
