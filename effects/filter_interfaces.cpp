// filter_interfaces.cpp - the interface records of the nine equaliser filters: their slots
// (effects/filters.cpp), parameter tables (effects/filter_designs.cpp), property pages and the
// value texts the pages show.
#include <cstdio>
#include <cstring>

#include "effects/filter_nodes.h"
#include "effects/filters.h"
#include "effects/pack.h"
#include "effects/pages.h"

namespace tuvo {

// ---- value texts ----------------------------------------------------------------------------

void FormatParamValue(const char* name, float value, char* text, size_t size) {
    // An empty or missing text buffer gets nothing written to it.
    if (!text || size == 0) return;
    const double v = value;
    // Frequency precision changes with range: 440 gives "440 Hz", 2500 gives "2.50 kHz" and 12000
    // gives "12.0 kHz".
    if (std::strcmp(name, "Freq") == 0) {
        if (v < 1000.0)
            std::snprintf(text, size, "%.0f Hz", v);
        else if (v < 10000.0)
            std::snprintf(text, size, "%.2f kHz", v / 1000.0);
        else
            std::snprintf(text, size, "%.1f kHz", v / 1000.0);
    } else if (std::strcmp(name, "Width") == 0) {
        std::snprintf(text, size, "%.1f oct", v);
    } else {
        std::snprintf(text, size, "%.1f dB", v);  // Height, Gain
    }
}

namespace {

// This is the value-text callback handed to Open. It reads the slot through the node's own
// interface record, so one function serves all nine filters. An index past param_count yields an
// empty text.
void FilterValueText(const EffectNode* node, uint32_t index, char* text, size_t size) {
    const EffectInterface* iface = node->iface;
    if (!iface || index >= iface->param_count) {
        if (text && size) text[0] = '\0';
        return;
    }
    float value = 0.0f;
    // The const_cast is needed only because the GetParam slot takes a non-const node. A null kind
    // pointer asks for the value alone.
    iface->GetParam(const_cast<EffectNode*>(node), index, &value, nullptr);
    FormatParamValue(iface->params[index].name, value, text, size);
}

// Open of each type: its family's Open with the type's design and the filters' value text.
template <FirstOrderDesign kDesign>
FxStatus FX_CALL OpenFirst(Preset* preset, EffectNode* node) {
    return OpenFirstOrder(node, kDesign, FilterValueText, preset);
}

template <SecondOrderDesign kDesign>
FxStatus FX_CALL OpenSecond(Preset* preset, EffectNode* node) {
    return OpenSecondOrder(node, kDesign, FilterValueText, preset);
}

// Every filter accepts both modes, and mono is the default set below.
constexpr uint32_t kStereoOrMono = MODE_MONO | MODE_STEREO;

// Builds the record for the first-order family. Fields not assigned here stay zero from the
// value-initialisation.
EffectInterface FirstOrderInterface(FxOpenFn open, uint32_t page, const ParamInfo* params,
                                    uint32_t count, const char* name, uint32_t id) {
    EffectInterface i{};
    i.Open = open;
    i.Close = CloseFilter;
    i.GetLatency = NoLatency;
    i.Process = ProcessFirstOrder;
    i.Start = StartFirstOrder;
    i.GetParam = GetParamFirstOrder;
    i.SetParam = SetParamFirstOrder;
    i.About = PackAbout;
    // Gives the size of the family's node layout. The slots reinterpret the EffectNode as that
    // layout, so the two must agree.
    i.node_size = sizeof(FirstOrderNode);
    i.modes = kStereoOrMono;
    i.default_mode = MODE_MONO;
    i.page_proc = PageProcedure();
    i.page_template = page;
    i.param_count = count;
    i.params = params;
    i.help_file = "tuvo.hlp";
    // The name is truncated to fit the field and is always terminated.
    std::snprintf(i.name, sizeof i.name, "%s", name);
    i.id = id;
    return i;
}

EffectInterface SecondOrderInterface(FxOpenFn open, uint32_t page, const ParamInfo* params,
                                     uint32_t count, const char* name, uint32_t id) {
    // Starting from the first-order record keeps the shared fields the same for both families:
    // Close, About, page procedure, help file, modes and name. Only the processing and parameter
    // slots and the node size are replaced.
    EffectInterface i = FirstOrderInterface(open, page, params, count, name, id);
    i.Process = ProcessSecondOrder;
    i.Start = StartSecondOrder;
    i.GetParam = GetParamSecondOrder;
    i.SetParam = SetParamSecondOrder;
    // Must be SecondOrderNode, because the second-order slots read five coefficients and two
    // states per channel from this layout.
    i.node_size = sizeof(SecondOrderNode);
    return i;
}

}  // namespace

// In list order, after the canceller and the binaural synthesis (the order of FilterKind).
EffectInterface g_filter_interfaces[9] = {
    SecondOrderInterface(OpenSecond<DesignParametric>, 117, kParametricParams, 4,
                         "OV EQ Parametric", kParametricId),
    SecondOrderInterface(OpenSecond<DesignBandPass>, 120, kBandParams, 3, "OV EQ BandPass",
                         kBandPassId),
    SecondOrderInterface(OpenSecond<DesignNotch>, 120, kBandParams, 3, "OV EQ Notch", kNotchId),
    FirstOrderInterface(OpenFirst<DesignLowShelf>, 118, kShelfParams, 3, "OV EQ Low Shelf",
                        kLowShelfId),
    FirstOrderInterface(OpenFirst<DesignHighShelf>, 118, kShelfParams, 3, "OV EQ High Shelf",
                        kHighShelfId),
    SecondOrderInterface(OpenSecond<DesignLowPass2>, 119, kPassParams, 2, "OV EQ Low Pass 2",
                         kLowPass2Id),
    SecondOrderInterface(OpenSecond<DesignHighPass2>, 119, kPassParams, 2, "OV EQ High Pass 2",
                         kHighPass2Id),
    FirstOrderInterface(OpenFirst<DesignLowPass>, 119, kPassParams, 2, "OV EQ Low Pass",
                        kLowPassId),
    FirstOrderInterface(OpenFirst<DesignHighPass>, 119, kPassParams, 2, "OV EQ High Pass",
                        kHighPassId),
};

}  // namespace tuvo
