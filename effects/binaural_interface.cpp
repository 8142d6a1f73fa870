// binaural_interface.cpp - the "OV Binaural Synth" effect: interface record with its property
// page, parameters and the slots that run the two-ear filter (effects/binaural_filter.cpp).
#include <algorithm>
#include <cmath>

#include "effects/binaural.h"
#include "effects/binaural_filter.h"
#include "effects/hrtf_cache.h"
#include "effects/pack.h"
#include "effects/pages.h"

namespace tuvo {

namespace {

const ParamInfo kParams[kBinauralParams] = {
    {"Azimuth", 0.0f, -180.0f, 180.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"Elevation", 0.0f, -40.0f, 90.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
    {"FIR Length", 32.0f, 8.0f, 64.0f, 1, FX_SCALE_LINEAR, FX_PARAM_KIND},
};

BinauralNode* AsBinaural(EffectNode* node) {
    return reinterpret_cast<BinauralNode*>(node);
}

// Builds the filter for the preset's input rate, placed at once at the stored direction.
FxStatus FX_CALL Open(Preset* preset, EffectNode* node) {
    BinauralNode* n = AsBinaural(node);
    // Fresh state, always: the engine opens byte copies of open nodes (preset instances), and
    // the filter a copied node still points to belongs to its source. The engine closes a
    // node before it opens it again, so nothing is lost here.
    n->filter = nullptr;
    const int32_t rate = static_cast<int32_t>(InputRate(preset));
    n->set = HrtfSetForRate(rate);
    if (!n->set) return FX_ERR_NOMEM;
    BinauralFilter* filter = BinauralFilterCreate(
        n->set, BinauralTaps(n->params[kBinauralFirLength], static_cast<uint32_t>(rate)),
        DELAY_INTERP_LAGRANGE);
    if (!filter) return FX_ERR_NOMEM;
    BinauralFilterSetPositionNow(filter, n->params[kBinauralElevation],
                                 n->params[kBinauralAzimuth]);
    // Direction changes cross-fade over 1 ms.
    BinauralFilterSetFadeLength(filter, RoundHalfAway(rate / 1000.0));
    n->changed = 0;
    n->filter = filter;
    return FX_OK;
}

// Releases the filter; the HRTF set stays cached for the next Open.
FxStatus FX_CALL Close(Preset* /*preset*/, EffectNode* node) {
    BinauralNode* n = AsBinaural(node);
    if (!n->filter) return FX_ERR_NOT_READY;
    BinauralFilterFree(n->filter);
    n->filter = nullptr;
    return FX_OK;
}

// [audio thread] One block: mono in, two ears out. A direction set since the last block glides
// in under the pack lock; the filtering runs outside it and allocates nothing.
FxStatus FX_CALL Process(Preset* preset, EffectNode* node) {
    BinauralNode* n = AsBinaural(node);
    if (!n->filter) return FX_ERR_NOT_READY;
    {
        PackLockGuard guard;
        if (n->changed) {
            // A new "FIR Length" alone changes nothing here: it waits for the next Open.
            BinauralFilterSetPosition(n->filter, n->params[kBinauralElevation],
                                      n->params[kBinauralAzimuth]);
            n->changed = 0;
        }
    }
    BinauralFilterProcess(n->filter, preset->in_left, preset->out_left, preset->out_right,
                          static_cast<int32_t>(preset->frames));
    return FX_OK;
}

// The histories and delay lines keep their contents.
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

FxStatus FX_CALL ClassInit(uint32_t, uint32_t) {
    return FX_OK;
}

// Releases the cached HRTF sets (every node is closed by now).
FxStatus FX_CALL ClassExit(uint32_t, uint32_t) {
    HrtfReleaseCache();
    return FX_OK;
}

}  // namespace

// A host may store any value: it is kept within what a filter supports. The same length in time
// at every rate: the same number of taps would span four times as long at 11025 Hz as at
// 44100 Hz and cut the responses at another point, so that one quality would play at another
// level (and colour) at each rate.
int32_t BinauralTaps(float fir_length, uint32_t rate) {
    const double taps =
        std::isfinite(fir_length) ? std::clamp(std::trunc(double(fir_length)), 2.0, 128.0) : 32.0;
    const double scaled = std::round(taps * rate / kBinauralTapRate);
    return static_cast<int32_t>(std::clamp(scaled, 2.0, static_cast<double>(kHrirMaxTaps)));
}

// clang-format off
EffectInterface g_binaural_interface = {
    Open, Close, NoLatency, nullptr, Process, Start, GetParam, SetParam,
    {nullptr, nullptr, nullptr}, ClassInit, ClassExit, PackAbout,
    {nullptr, nullptr, nullptr, nullptr},
    sizeof(BinauralNode), MODE_MONO_TO_STEREO, MODE_MONO_TO_STEREO, 0, 0,
    PageProcedure(), 113, kBinauralParams, kParams, nullptr, "tuvo1.hlp", "OV Binaural Synth", kBinauralId,
};
// clang-format on

}  // namespace tuvo
