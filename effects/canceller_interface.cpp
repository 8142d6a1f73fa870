// canceller_interface.cpp - the "OV XCancel" effect: its interface record with the property
// page, and the operation slots that run the canceller (effects/canceller.cpp).
#include "effects/canceller.h"
#include "effects/pack.h"
#include "effects/pages.h"

namespace tuvo {

// ---- interface slots ------------------------------------------------------------------------

namespace {

CancellerNode* AsCanceller(EffectNode* node) {
    return reinterpret_cast<CancellerNode*>(node);
}

// Builds a fresh canceller for the chain's rate and the stored angle and equalisation. The
// pointer already in the node is not released: after a byte copy of a node it belongs to the
// source node, and a node being prepared again has been closed first.
// The record set of the chain's rate: the player's rates from the player's table, 48000, 88200
// and 96000 Hz from the table made for them. At any other rate the node stays closed and answers
// FX_ERR_NOT_FOUND: no record fits it, and the chain's pair passes it unchanged.
FxStatus FX_CALL Open(Preset* preset, EffectNode* node) {
    CancellerNode* n = AsCanceller(node);
    const uint32_t rate = InputRate(preset);
    const CancellerTable& table = CancellerTableFor(rate);
    if (CancellerRateIndex(table, rate) < 0) return FX_ERR_NOT_FOUND;
    n->canceller = CancellerCreate(table, rate, n->params[kCancellerSpeakerAngle],
                                   n->params[kCancellerEqualization]);
    return n->canceller ? FX_OK : FX_ERR_NOMEM;
}

FxStatus FX_CALL Close(Preset* /*preset*/, EffectNode* node) {
    CancellerNode* n = AsCanceller(node);
    if (!n->canceller) return FX_ERR_NOT_READY;
    CancellerFree(n->canceller);
    n->canceller = nullptr;
    return FX_OK;
}

// [audio thread] one block from input buffers 0/1 to output buffers 0/1; never allocates.
FxStatus FX_CALL Process(Preset* preset, EffectNode* node) {
    Canceller* c = AsCanceller(node)->canceller;
    if (!c) return FX_ERR_NOT_READY;
    CancellerRun(c, preset->in_left, preset->in_right, preset->out_left, preset->out_right,
                 preset->frames);
    return FX_OK;
}

// Nothing to reset: the states were cleared when the node was opened.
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

// The canceller needs no class state of its own. First in the list, it holds the library's lock
// from its ClassInit to its ClassExit (effects/pack.h).
FxStatus FX_CALL ClassInit(uint32_t, uint32_t) {
    HoldPackLock();
    return FX_OK;
}

FxStatus FX_CALL ClassExit(uint32_t, uint32_t) {
    ReleasePackLock();
    return FX_OK;
}

}  // namespace

EffectInterface g_canceller_interface = {
    Open,
    Close,
    NoLatency,
    nullptr,
    Process,
    Start,
    GetParam,
    SetParam,
    {nullptr, nullptr, nullptr},
    ClassInit,
    ClassExit,
    PackAbout,
    {nullptr, nullptr, nullptr, nullptr},
    sizeof(CancellerNode),
    MODE_STEREO,
    MODE_STEREO,
    0,
    0,
    PageProcedure(),
    103,
    kCancellerParams,
    kCancellerParamInfo,
    nullptr,
    "tuvo1.hlp",
    "OV XCancel",
    kCancellerId,
};

}  // namespace tuvo
