// pages.cpp - the property pages without windows: template layouts, slider mapping, value texts.
#include "effects/pages.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "effects/binaural.h"
#include "effects/canceller.h"
#include "effects/filters.h"
#include "effects/pack.h"

namespace tuvo {

namespace {

// The templates of the pack, ids as in effects/tuvo_data.rc. Columns are in parameter order.
constexpr PageLayout kLayouts[] = {
    {103, 1027, 3, {1000, 1001, 1002, 0}, {1005, 1006, 1007, 0}},        // canceller
    {113, 1028, 3, {1029, 1030, 1031, 0}, {1032, 1033, 1034, 0}},        // binaural
    {117, 1027, 4, {1028, 1030, 1032, 1034}, {1029, 1031, 1033, 1035}},  // parametric
    {118, 1036, 3, {1037, 1038, 1041, 0}, {1042, 1039, 1040, 0}},        // shelves
    {119, 1050, 2, {1053, 1051, 0, 0}, {1054, 1052, 0, 0}},              // low and high passes
    {120, 1043, 3, {1044, 1046, 1048, 0}, {1045, 1047, 1049, 0}},        // band pass, notch
};

bool IsFirstOrder(uint32_t id) {
    return id == kLowShelfId || id == kHighShelfId || id == kLowPassId || id == kHighPassId;
}

bool IsFilter(const EffectInterface* iface) {
    for (const EffectInterface& f : g_filter_interfaces)
        if (iface == &f) return true;
    return false;
}

// Rounds half away from zero for a text; false for a value no integer text can show.
bool RoundForText(double v, int* out) {
    if (!std::isfinite(v)) return false;
    const double r = std::round(v);
    if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return false;
    *out = static_cast<int>(r);
    return true;
}

void CancellerText(uint32_t index, float value, char* text, size_t size) {
    int r = 0;
    switch (index) {
        case kCancellerSpeakerAngle:
            // The angle to the nearest 10 degrees: the table angle Open chooses.
            if (RoundForText(value * 0.1, &r) && r <= std::numeric_limits<int>::max() / 10 &&
                r >= std::numeric_limits<int>::min() / 10)
                std::snprintf(text, size, "%d deg", r * 10);
            return;
        case kCancellerEqualization: {
            static const char* const kNames[] = {"None", "Diffuse-field", "Free-field"};
            if (RoundForText(value, &r) && r >= 0 && r <= 2)
                std::snprintf(text, size, "%s", kNames[r]);
            return;
        }
        default:
            // The one quality the canceller has: a fourth-order frequency-warped design.
            std::snprintf(text, size, "4th order warp");
            return;
    }
}

void BinauralText(uint32_t index, float value, char* text, size_t size) {
    int r = 0;
    if (!RoundForText(value, &r)) return;
    std::snprintf(text, size, index == kBinauralFirLength ? "%d pts" : "%d deg", r);
}

}  // namespace

const PageLayout* FindPageLayout(uint32_t template_id) {
    for (const PageLayout& layout : kLayouts)
        if (layout.template_id == template_id) return &layout;
    return nullptr;
}

int32_t SliderPosition(const ParamInfo& param, float value) {
    const double lo = param.minimum, hi = param.maximum, v = value;
    double n =
        param.scale == FX_SCALE_LOG ? std::log(v / lo) / std::log(hi / lo) : (v - lo) / (hi - lo);
    if (!(n >= 0.0)) n = 0.0;  // below the range, or no number at all
    if (n > 1.0) n = 1.0;
    return static_cast<int32_t>(std::trunc((1.0 - n) * kSliderMax));
}

float SliderValue(const ParamInfo& param, int32_t position) {
    if (position < 0) position = 0;
    if (position > kSliderMax) position = kSliderMax;
    const double lo = param.minimum, hi = param.maximum;
    const double n = 1.0 - static_cast<double>(position) / kSliderMax;
    const double v = param.scale == FX_SCALE_LOG ? lo * std::pow(hi / lo, n) : lo + (hi - lo) * n;
    return static_cast<float>(v);
}

float* PageParams(EffectNode* node) {
    if (!node) return nullptr;
    const EffectInterface* iface = node->iface;
    if (iface == &g_canceller_interface) return reinterpret_cast<CancellerNode*>(node)->params;
    if (iface == &g_binaural_interface) return reinterpret_cast<BinauralNode*>(node)->params;
    if (!IsFilter(iface)) return nullptr;
    if (IsFirstOrder(iface->id)) return reinterpret_cast<FirstOrderNode*>(node)->p;
    return reinterpret_cast<SecondOrderNode*>(node)->p;
}

void PageValueText(EffectNode* node, uint32_t index, char* text, size_t size) {
    if (!text || size == 0) return;
    text[0] = '\0';
    const float* params = PageParams(node);
    if (!params || index >= node->iface->param_count) return;
    const EffectInterface* iface = node->iface;
    if (iface == &g_canceller_interface) return CancellerText(index, params[index], text, size);
    if (iface == &g_binaural_interface) return BinauralText(index, params[index], text, size);
    // A filter's text routine is stored in its node when it is opened; a node not yet opened
    // is shown the same way.
    ValueText routine = IsFirstOrder(iface->id) ? reinterpret_cast<FirstOrderNode*>(node)->text
                                                : reinterpret_cast<SecondOrderNode*>(node)->text;
    if (routine)
        routine(node, index, text, size);
    else
        FormatParamValue(iface->params[index].name, params[index], text, size);
}

#if !defined(_WIN32)
// Without a window system there are no pages and no About box to show.
void* PageProcedure() {
    return nullptr;
}
void PreparePageClasses() {}
bool ShowAboutBox() {
    return false;
}
#endif

}  // namespace tuvo
