// Driving effects of the built pack through its exports only, on a preset built on the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/fx_host.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double RmsDb(const std::vector<float>& x, size_t from) {
    double e = 0;
    for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
    return 10.0 * std::log10(e / double(x.size() - from));
}

std::vector<float> Sine(double f, double fs, size_t n, double amp) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(2 * kPi * f * i / fs));
    return x;
}

TEST(PackHost, SmoothingSplitAddsBackToTheInput) {
    // The plug-in splits the treble off at 10 kHz with the two-pole pair; through the library
    // both filters open, run in stereo and keep their levels at 1 kHz and 15 kHz.
    fxtest::EffectLibrary lib(TUVO_PATH);
    ASSERT_TRUE(lib.ok()) << lib.error();
    fxtest::StackPreset preset(44100, 8820);
    fxtest::Node lp(lib.Find(32025), MODE_STEREO), hp(lib.Find(32026), MODE_STEREO);
    for (fxtest::Node* n : {&lp, &hp}) {
        ASSERT_EQ(n->Set(0, 10000.0f), FX_OK);
        ASSERT_EQ(n->Open(preset.get()), FX_OK);
        ASSERT_EQ(n->Start(preset.get()), FX_OK);
    }
    const std::vector<float> low = Sine(1000, 44100, 44100, 8000);
    const std::vector<float> high = Sine(15000, 44100, 44100, 8000);
    auto lp_low = fxtest::Run(lp, preset, {low, low}, 8820, 2);
    auto hp_low = fxtest::Run(hp, preset, {low, low}, 8820, 2);
    EXPECT_NEAR(RmsDb(lp_low[0], 4410) - RmsDb(low, 4410), -0.05, 0.1);
    EXPECT_LT(RmsDb(hp_low[1], 4410) - RmsDb(low, 4410), -30.0);
    lp.Start(preset.get());
    hp.Start(preset.get());
    auto lp_high = fxtest::Run(lp, preset, {high, high}, 8820, 2);
    auto hp_high = fxtest::Run(hp, preset, {high, high}, 8820, 2);
    EXPECT_LT(RmsDb(lp_high[0], 4410) - RmsDb(high, 4410), -6.0);
    EXPECT_GT(RmsDb(hp_high[1], 4410) - RmsDb(high, 4410), -1.5);
}

TEST(PackHost, ParameterAccessThroughTheLibrary) {
    fxtest::EffectLibrary lib(TUVO_PATH);
    ASSERT_TRUE(lib.ok()) << lib.error();
    for (EffectInterface* iface : lib.interfaces()) {
        SCOPED_TRACE(iface->name);
        fxtest::Node node(iface, iface->default_mode);
        // A preset line sets every parameter to its value before Open.
        for (uint32_t i = 0; i < iface->param_count; ++i) {
            const float v = iface->params[i].default_value;
            EXPECT_NE(node.Set(i, v == 0.0f ? 1.0f : v), FX_ERR_BAD_PARAM);
            float back = 0;
            uint32_t kind = 0;
            EXPECT_EQ(node.Get(i, &back, &kind), FX_OK);
            EXPECT_EQ(back, v == 0.0f ? 1.0f : v);
            EXPECT_EQ(kind, 3u);
        }
        // No effect keeps more than four parameter slots.
        EXPECT_EQ(node.Set(4, 1.0f), FX_ERR_BAD_PARAM);
        float v;
        EXPECT_EQ(node.Get(4, &v), FX_ERR_BAD_PARAM);
    }
}

}  // namespace
