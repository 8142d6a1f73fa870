// What the property pages compute without windows: the slider mapping of linear and
// logarithmic parameters, the value texts of each effect, the template layouts, and a page
// procedure only where there are windows.
#include "effects/pages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "effects/binaural.h"
#include "effects/canceller.h"
#include "effects/filters.h"
#include "effects/pack.h"
#include "tests/support/fx_host.h"

namespace {

// Linear scan of the null-terminated interface list; returns nullptr when no entry has the id.
EffectInterface* Find(uint32_t id) {
    for (EffectInterface** i = tuvo::InterfaceList(); *i; ++i)
        if ((*i)->id == id) return *i;
    return nullptr;
}

std::string Text(fxtest::Node& node, uint32_t index) {
    // The buffer starts as "unchanged", so an expected empty string proves that PageValueText
    // wrote an empty text rather than leaving the buffer alone.
    char text[64] = "unchanged";
    tuvo::PageValueText(node.get(), index, text, sizeof text);
    return text;
}

// The slider is upside down on both scales: position 0 is the maximum and kSliderMax is the
// minimum.
TEST(PageSlider, TopIsTheMaximumOnBothScales) {
    const ParamInfo& angle = Find(tuvo::kCancellerId)->params[0];  // 10 .. 40, linear
    const ParamInfo& freq = Find(tuvo::kLowPassId)->params[0];     // 20 .. 20000, logarithmic
    EXPECT_EQ(tuvo::SliderValue(angle, 0), 40.0f);
    EXPECT_EQ(tuvo::SliderValue(angle, tuvo::kSliderMax), 10.0f);
    EXPECT_EQ(tuvo::SliderPosition(angle, 40.0f), 0);
    EXPECT_EQ(tuvo::SliderPosition(angle, 10.0f), tuvo::kSliderMax);
    // The middle of a logarithmic slider is the geometric mean: 20 x 1000^0.5000076.
    EXPECT_NEAR(tuvo::SliderValue(freq, 32767), 632.49, 0.005);
    EXPECT_NEAR(tuvo::SliderValue(freq, 0), 20000.0, 0.01);
    EXPECT_NEAR(tuvo::SliderValue(freq, tuvo::kSliderMax), 20.0, 1e-4);
    // On the log scale, 1000 Hz lies log 50 / log 1000, about 0.566, of the way up from 20 Hz, so
    // its position is about 0.434 x 65535 steps below the top, truncated by the cast.
    EXPECT_EQ(tuvo::SliderPosition(freq, 1000.0f),
              static_cast<int32_t>((1.0 - std::log(50.0) / std::log(1000.0)) * 65535.0));
}

TEST(PageSlider, ValuesOutsideTheRangeSitAtTheNearerEnd) {
    const ParamInfo& angle = Find(tuvo::kCancellerId)->params[0];
    const ParamInfo& freq = Find(tuvo::kLowPassId)->params[0];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const ParamInfo* param;
        float value;
        int32_t position;
    } cases[] = {
        {&angle, 100.0f, 0},
        {&angle, -5.0f, tuvo::kSliderMax},
        {&angle, nan, tuvo::kSliderMax},
        {&freq, 0.0f, tuvo::kSliderMax},
        {&freq, -3.0f, tuvo::kSliderMax},
        {&freq, inf, 0},
        {&freq, 48000.0f, 0},
    };
    // Values above the maximum, and infinity, go to the top (0). Values below the minimum, NaN,
    // and frequencies of zero or less, which have no logarithm, go to the bottom.
    for (const Case& c : cases)
        EXPECT_EQ(tuvo::SliderPosition(*c.param, c.value), c.position) << c.value;
    // Positions outside the slider are clamped as well: -7 reads as the top value 40, and 70000 as
    // the bottom value 10.
    EXPECT_EQ(tuvo::SliderValue(angle, -7), 40.0f);
    EXPECT_EQ(tuvo::SliderValue(angle, 70000), 10.0f);
}

TEST(PageSlider, ValueToPositionAndBackStaysWithinOneStep) {
    for (uint32_t id : {tuvo::kCancellerId, tuvo::kBinauralId, tuvo::kParametricId}) {
        const EffectInterface* iface = Find(id);
        for (uint32_t p = 0; p < iface->param_count; ++p) {
            const ParamInfo& param = iface->params[p];
            for (double n : {0.0, 0.013, 0.25, 0.5, 0.77, 0.999, 1.0}) {
                const double lo = param.minimum, hi = param.maximum;
                const auto v = static_cast<float>(
                    param.scale == FX_SCALE_LOG ? lo * std::pow(hi / lo, n) : lo + (hi - lo) * n);
                // The position is truncated to a whole step and then mapped back, so the error
                // stays within one step plus 1% slack; for the angle, 10 to 40, one step is
                // 30/65535, about 0.00046 degrees.
                const float back = tuvo::SliderValue(param, tuvo::SliderPosition(param, v));
                // One slider step: of the value on a linear scale, of its logarithm otherwise.
                if (param.scale == FX_SCALE_LOG)
                    EXPECT_NEAR(std::log(back / v), 0.0, std::log(hi / lo) / 65535 * 1.01)
                        << param.name << " " << v;
                else
                    EXPECT_NEAR(back, v, (hi - lo) / 65535 * 1.01) << param.name << " " << v;
            }
        }
    }
}

// Degree values round half away from zero, so 25 gives 30 and -2.5 gives -3. An equalization value
// that rounds outside 0..2, a NaN, or a huge angle gives empty text. Kilohertz show two decimals
// below 10000 Hz, even when they round to 10.00, and one decimal from 10000 Hz up.
TEST(PageText, EachEffectFormatsItsValues) {
    struct Case {
        uint32_t id;
        uint32_t index;
        float value;
        const char* text;
    } cases[] = {
        {tuvo::kCancellerId, 0, 40.0f, "40 deg"},
        {tuvo::kCancellerId, 0, 24.9f, "20 deg"},  // the angle Open uses: nearest 10 degrees
        {tuvo::kCancellerId, 0, 25.0f, "30 deg"},  // half away from zero
        {tuvo::kCancellerId, 1, 0.0f, "None"},
        {tuvo::kCancellerId, 1, 1.4f, "Diffuse-field"},
        {tuvo::kCancellerId, 1, 1.5f, "Free-field"},
        {tuvo::kCancellerId, 1, 2.6f, ""},
        {tuvo::kCancellerId, 1, -0.6f, ""},
        {tuvo::kCancellerId, 2, 0.0f, "4th order warp"},
        {tuvo::kCancellerId, 2, 1.0f, "4th order warp"},
        {tuvo::kBinauralId, 0, -2.5f, "-3 deg"},
        {tuvo::kBinauralId, 1, 89.5f, "90 deg"},
        {tuvo::kBinauralId, 2, 64.0f, "64 pts"},
        {tuvo::kBinauralId, 0, std::numeric_limits<float>::quiet_NaN(), ""},
        {tuvo::kBinauralId, 0, 1e30f, ""},
        {tuvo::kLowPassId, 0, 999.0f, "999 Hz"},
        {tuvo::kLowPassId, 0, 1000.0f, "1.00 kHz"},
        {tuvo::kLowPassId, 0, 9999.0f, "10.00 kHz"},
        {tuvo::kLowPassId, 0, 10000.0f, "10.0 kHz"},
        {tuvo::kLowPassId, 1, -6.0f, "-6.0 dB"},
        {tuvo::kBandPassId, 1, 0.5f, "0.5 oct"},
        {tuvo::kParametricId, 2, 6.0f, "6.0 dB"},
        {tuvo::kLowShelfId, 1, -6.0f, "-6.0 dB"},
    };
    for (const Case& c : cases) {
        fxtest::Node node(Find(c.id), MODE_MONO);
        // The value is written straight into the node's parameter array, bypassing Set, so
        // binaural's refusal of equal values cannot interfere.
        tuvo::PageParams(node.get())[c.index] = c.value;
        EXPECT_EQ(Text(node, c.index), c.text) << c.id << " " << c.index << " " << c.value;
    }
}

TEST(PageText, FiltersUseTheirTextRoutineOnceOpenAndOnlyPublishedParameters) {
    fxtest::Node node(Find(tuvo::kLowPass2Id), MODE_MONO);
    node.SetDefaults();
    fxtest::StackPreset preset(44100, 64);
    ASSERT_EQ(node.Open(preset.get()), FX_OK);
    // After Open, the node's own text routine must be set; the texts below come through it.
    ASSERT_NE(node.as<tuvo::SecondOrderNode>()->text, nullptr);
    EXPECT_EQ(Text(node, 0), "1.00 kHz");
    EXPECT_EQ(Text(node, 2), "");  // a spare slot has no column
}

TEST(PageText, NodeOfAnotherLibraryHasNoParameters) {
    // The copy has the same fields at another address, so PageParams must not treat its node as
    // one of this pack's.
    EffectInterface other = *Find(tuvo::kLowPassId);
    fxtest::Node node(&other, MODE_MONO);
    EXPECT_EQ(tuvo::PageParams(node.get()), nullptr);
    EXPECT_EQ(Text(node, 0), "");
}

// Each page_template must resolve to a layout with one column per parameter. The page procedure is
// the shared PageProcedure() only on Windows builds and is null otherwise.
TEST(PageLayout, EveryInterfaceNamesATemplateWithOneColumnPerParameter) {
    for (EffectInterface** i = tuvo::InterfaceList(); *i; ++i) {
        const tuvo::PageLayout* layout = tuvo::FindPageLayout((*i)->page_template);
        ASSERT_NE(layout, nullptr) << (*i)->name;
        EXPECT_EQ(layout->columns, (*i)->param_count) << (*i)->name;
#if defined(_WIN32)
        EXPECT_EQ((*i)->page_proc, tuvo::PageProcedure()) << (*i)->name;
        EXPECT_NE((*i)->page_proc, nullptr);
#else
        EXPECT_EQ((*i)->page_proc, nullptr) << "no windows, no page procedure";
#endif
    }
    EXPECT_EQ(tuvo::FindPageLayout(112), nullptr);  // the About box is no page
}

}  // namespace
