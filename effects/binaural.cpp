// binaural.cpp - the "OV Binaural Synth" effect: interface record, parameters and slots.
#include "effects/binaural.h"

#include "effects/pack.h"

namespace tuvo {

namespace {

const ParamInfo kParams[kBinauralParams] = {
    {"Azimuth", 0.0f, -180.0f, 180.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Elevation", 0.0f, -40.0f, 90.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"FIR Length", 32.0f, 8.0f, 64.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
};

BinauralNode* AsBinaural(EffectNode* node) { return reinterpret_cast<BinauralNode*>(node); }

// No HRTF set is available yet, so no rate can be rendered.
FxStatus FX_CALL Open(Preset* /*preset*/, EffectNode* node) {
    BinauralNode* n = AsBinaural(node);
    n->set = nullptr;
    n->filter = nullptr;
    return FX_ERR_NOMEM;
}

FxStatus FX_CALL Close(Preset* /*preset*/, EffectNode* node) {
    BinauralNode* n = AsBinaural(node);
    if (!n->filter) return FX_ERR_NOT_READY;
    n->filter = nullptr;
    return FX_OK;
}

FxStatus FX_CALL Process(Preset* /*preset*/, EffectNode* node) {
    if (!AsBinaural(node)->filter) return FX_ERR_NOT_READY;
    return FX_OK;
}

FxStatus FX_CALL Start(Preset* /*preset*/, EffectNode* node) {
    return AsBinaural(node)->filter ? FX_OK : FX_ERR_NOT_READY;
}

FxStatus FX_CALL GetParam(EffectNode* node, uint32_t index, float* value, uint32_t* kind) {
    return ReadParam(AsBinaural(node)->params, kBinauralParams, index, value, kind);
}

FxStatus FX_CALL SetParam(EffectNode* node, uint32_t index, float value) {
    BinauralNode* n = AsBinaural(node);
    return StoreParamAndFlag(n->params, kBinauralParams, &n->changed, index, value);
}

FxStatus FX_CALL ClassInit(uint32_t, uint32_t) { return FX_OK; }

// Releases the cached HRTF sets; there are none to release yet.
FxStatus FX_CALL ClassExit(uint32_t, uint32_t) { return FX_OK; }

}  // namespace

EffectInterface g_binaural_interface = {
    Open, Close, NoLatency, nullptr, Process, Start, GetParam, SetParam,
    {nullptr, nullptr, nullptr}, ClassInit, ClassExit, PackAbout,
    {nullptr, nullptr, nullptr, nullptr},
    sizeof(BinauralNode), MODE_MONO_TO_STEREO, MODE_MONO_TO_STEREO, 0, 0,
    nullptr, 113, kBinauralParams, kParams, nullptr, "tuvo1.hlp", "OV Binaural Synth", kBinauralId,
};

}  // namespace tuvo
