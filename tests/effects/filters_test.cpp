// The nine equaliser filters: designs by their coefficients and responses, the 10 ms coefficient
// ramp, channel modes, state handling and the parameter store.
#include "effects/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "effects/pack.h"
#include "effects/simd.h"
#include "tests/support/fx_host.h"

namespace {

using tuvo::FirstOrderNode;
using tuvo::SecondOrderNode;

constexpr double kPi = 3.14159265358979323846;

EffectInterface* Filter(uint32_t id) {
    for (EffectInterface& f : tuvo::g_filter_interfaces)
        if (f.id == id) return &f;
    return nullptr;
}

bool IsSecondOrder(uint32_t id) {
    return id == tuvo::kParametricId || id == tuvo::kBandPassId || id == tuvo::kNotchId ||
           id == tuvo::kLowPass2Id || id == tuvo::kHighPass2Id;
}

// |H| in dB of (b0 + b1 z^-1 [+ b2 z^-2]) / (1 + a1 z^-1 [+ a2 z^-2]) at f Hz.
double ResponseDb(const float* c, bool second, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> num, den;
    if (second) {
        num = double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2;
        den = 1.0 + double(c[3]) * z1 + double(c[4]) * z2;
    } else {
        num = double(c[0]) + double(c[1]) * z1;
        den = 1.0 + double(c[2]) * z1;
    }
    return 20.0 * std::log10(std::abs(num / den));
}

// Level in dB of a sine of frequency f after it has run through the node for a second (the
// steady state), measured as the RMS ratio of the last 4410 output samples.
double MeasuredGainDb(fxtest::Node& node, fxtest::StackPreset& preset, double f) {
    const double fs = preset.get()->input_format->rate;
    const size_t n = static_cast<size_t>(fs);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(1000.0 * std::sin(2 * kPi * f * i / fs));
    node.Start(preset.get());
    auto y = fxtest::Run(node, preset, {x, x}, 441, 1)[0];
    double ex = 0, ey = 0;
    for (size_t i = n - 4410; i < n; ++i) {
        ex += double(x[i]) * x[i];
        ey += double(y[i]) * y[i];
    }
    return 10.0 * std::log10(ey / ex);
}

// A filter node opened on a preset at `rate` with the given parameter values.
struct Opened {
    fxtest::StackPreset preset;
    fxtest::Node node;
    Opened(uint32_t id, std::vector<float> params, uint32_t rate = 44100, uint32_t mode = MODE_MONO)
        : preset(rate, 4096), node(Filter(id), mode) {
        for (uint32_t i = 0; i < params.size(); ++i) node.Set(i, params[i]);
        EXPECT_EQ(node.Open(preset.get()), FX_OK);
    }
    const float* coefficients() {
        return IsSecondOrder(node.get()->iface->id) ? node.as<SecondOrderNode>()->c
                                                    : node.as<FirstOrderNode>()->c;
    }
};

// ---- designs ----------------------------------------------------------------------------------

TEST(FilterDesign, LowShelfAt200Hz) {
    const float p[] = {200.0f, -6.0f, 0.0f};
    float c[3];
    tuvo::DesignLowShelf(p, 44100.0, c);
    EXPECT_NEAR(tuvo::OnePolePole(2 * kPi * 200.0 / 44100.0), 0.971909, 1e-6);
    EXPECT_NEAR(c[0], 0.992994, 1e-6);
    EXPECT_NEAR(c[1], -0.978915, 1e-6);
    EXPECT_NEAR(c[2], -0.971909, 1e-6);
}

TEST(FilterDesign, TwoPoleLowAndHighPassAt10kHz) {
    const float p[] = {10000.0f, 0.0f};
    float lp[5], hp[5];
    tuvo::DesignLowPass2(p, 44100.0, lp);
    tuvo::DesignHighPass2(p, 44100.0, hp);
    const double expected_lp[] = {0.367214, 0.367214, 0.0, -0.420821, 0.155250};
    const double expected_hp[] = {0.394018, -0.788036, 0.394018, -0.420821, 0.155250};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(lp[k], expected_lp[k], 1e-6) << "low pass c" << k;
        EXPECT_NEAR(hp[k], expected_hp[k], 1e-6) << "high pass c" << k;
    }
}

// Magnitude responses that define the filters, from the designed coefficients and measured
// through the running filter with sines.
struct ResponseCase {
    const char* what;
    uint32_t id;
    std::vector<float> params;
    double freq;
    double db;
    double tol;
};

const ResponseCase kResponses[] = {
    {"shelf cut at 0 Hz", tuvo::kLowShelfId, {200, -6, 0}, 0.0, -6.0, 0.01},
    {"shelf cut at 200 Hz", tuvo::kLowShelfId, {200, -6, 0}, 200.0, -2.04, 0.01},
    {"shelf cut at 20 kHz", tuvo::kLowShelfId, {200, -6, 0}, 20000.0, 0.0, 0.01},
    {"shelf and gain at 0 Hz", tuvo::kLowShelfId, {200, -6, -6}, 0.0, -12.0, 0.01},
    {"shelf and gain at 20 kHz", tuvo::kLowShelfId, {200, -6, -6}, 20000.0, -6.0, 0.01},
    {"flat pad at 0 Hz", tuvo::kLowShelfId, {200, 0, -6}, 0.0, -6.0, 0.01},
    {"flat pad at 1 kHz", tuvo::kLowShelfId, {200, 0, -6}, 1000.0, -6.0, 0.01},
    {"flat pad at 20 kHz", tuvo::kLowShelfId, {200, 0, -6}, 20000.0, -6.0, 0.01},
    {"shelf boost at 0 Hz", tuvo::kLowShelfId, {200, 6, 0}, 0.0, 6.0, 0.01},
    {"high shelf cut at Nyquist", tuvo::kHighShelfId, {5000, -10, 0}, 22050.0, -10.0, 0.01},
    {"high shelf cut at 0 Hz", tuvo::kHighShelfId, {5000, -10, 0}, 0.0, 0.0, 0.01},
    {"LP2 at 0 Hz", tuvo::kLowPass2Id, {10000, 0}, 0.0, 0.0, 0.01},
    {"LP2 at 10 kHz", tuvo::kLowPass2Id, {10000, 0}, 10000.0, -3.9, 0.05},
    {"HP2 at 10 kHz", tuvo::kHighPass2Id, {10000, 0}, 10000.0, -2.3, 0.05},
    {"HP2 at Nyquist", tuvo::kHighPass2Id, {10000, 0}, 22050.0, 0.0, 0.01},
    {"one-pole LP 3 dB point", tuvo::kLowPassId, {1000, 0}, 1000.0, -3.01, 0.02},
    {"one-pole LP at 0 Hz with gain", tuvo::kLowPassId, {1000, 6}, 0.0, 6.0, 0.01},
    {"one-pole HP at Nyquist", tuvo::kHighPassId, {1000, 0}, 22050.0, 0.0, 0.01},
    {"one-pole HP 3 dB point", tuvo::kHighPassId, {1000, 0}, 1000.0, -3.01, 0.1},
    {"parametric peak", tuvo::kParametricId, {1000, 0.5, 6, 0}, 1000.0, 6.0, 0.01},
    {"parametric cut", tuvo::kParametricId, {1000, 1, -12, 0}, 1000.0, -12.0, 0.01},
    {"parametric far away", tuvo::kParametricId, {1000, 0.5, 6, 0}, 20.0, 0.0, 0.05},
    {"parametric with gain", tuvo::kParametricId, {1000, 0.5, 6, -3}, 1000.0, 3.0, 0.01},
    {"band pass centre", tuvo::kBandPassId, {1000, 0.5, 0}, 1000.0, 0.0, 0.01},
    {"notch far", tuvo::kNotchId, {1000, 0.5, 0}, 20.0, 0.0, 0.01},
};

TEST(FilterResponse, DesignedCoefficients) {
    for (const ResponseCase& c : kResponses) {
        SCOPED_TRACE(c.what);
        Opened f(c.id, c.params);
        EXPECT_NEAR(ResponseDb(f.coefficients(), IsSecondOrder(c.id), c.freq, 44100.0), c.db,
                    c.tol);
    }
}

TEST(FilterResponse, MeasuredWithSines) {
    // Sines strictly between 0 Hz and half the rate, where a steady sine exists.
    for (const ResponseCase& c : kResponses) {
        if (c.freq <= 0.0 || c.freq >= 22050.0) continue;
        SCOPED_TRACE(c.what);
        Opened f(c.id, c.params);
        EXPECT_NEAR(MeasuredGainDb(f.node, f.preset, c.freq), c.db, c.tol + 0.02);
    }
}

TEST(FilterResponse, NotchHasAZeroAtItsFrequency) {
    Opened f(tuvo::kNotchId, {1000, 0.5, 0});
    EXPECT_LT(ResponseDb(f.coefficients(), true, 1000.0, 44100.0), -80.0);
}

TEST(FilterResponse, BandPassInvertsAtItsCentre) {
    // -(1 - A)/2 with A = -1 at the centre: the input times -G.
    Opened f(tuvo::kBandPassId, {1000, 0.5, 6});
    const double w = 2 * kPi * 1000.0 / 44100.0;
    const float* c = f.coefficients();
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> h =
        (double(c[0]) + double(c[2]) * z2) / (1.0 + double(c[3]) * z1 + double(c[4]) * z2);
    EXPECT_NEAR(h.real(), -tuvo::DbToGain(6.0), 1e-4);
    EXPECT_NEAR(h.imag(), 0.0, 1e-4);
    EXPECT_LT(c[0], 0.0f);
}

TEST(FilterResponse, ShelfBoostUndoesTheCutOfTheSameSize) {
    Opened cut(tuvo::kLowShelfId, {300, -9, 0});
    Opened boost(tuvo::kLowShelfId, {300, 9, 0});
    for (double f : {0.0, 50.0, 300.0, 2000.0, 22050.0}) {
        const double sum = ResponseDb(cut.coefficients(), false, f, 44100.0) +
                           ResponseDb(boost.coefficients(), false, f, 44100.0);
        EXPECT_NEAR(sum, 0.0, 1e-4) << f << " Hz";
    }
}

TEST(FilterDesign, FrequencyAboveHalfTheRateDesignsAsHalfTheRate) {
    // At 22050 Hz a Freq of 15000 (inside its range) is above half the rate.
    for (uint32_t id : {tuvo::kLowShelfId, tuvo::kLowPass2Id, tuvo::kHighPassId}) {
        SCOPED_TRACE(id);
        std::vector<float> over = {15000, 0, 0};
        std::vector<float> half = {11025, 0, 0};
        Opened a(id, over, 22050), b(id, half, 22050);
        const int n = IsSecondOrder(id) ? 5 : 3;
        for (int k = 0; k < n; ++k) EXPECT_EQ(a.coefficients()[k], b.coefficients()[k]);
        float stored = 0;
        a.node.Get(0, &stored);
        EXPECT_EQ(stored, 15000.0f);  // the parameter keeps the given value
    }
}

TEST(FilterDesign, BandPassWidthIsLimitedAtHalfTheRate) {
    // At 10 kHz and 4 octaves w r would pass half the rate; r is limited to pi / w, so the
    // design equals the one with the width that puts the upper edge exactly there.
    const double fs = 44100.0, f = 10000.0;
    const double r_max = kPi / (2 * kPi * f / fs);
    const float limited_width = static_cast<float>(2.0 * std::log2(r_max));
    float wide[5], exact[5];
    const float pw[] = {10000.0f, 4.0f, 0.0f};
    const float pe[] = {10000.0f, limited_width, 0.0f};
    tuvo::DesignBandPass(pw, fs, wide);
    tuvo::DesignBandPass(pe, fs, exact);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(wide[k], exact[k], 1e-5);
    // A narrower width is not touched.
    const float pn[] = {10000.0f, 0.5f, 0.0f};
    float narrow[5];
    tuvo::DesignBandPass(pn, fs, narrow);
    EXPECT_NE(narrow[4], wide[4]);
}

// ---- parameters outside their range ------------------------------------------------------

// True when the design's poles lie inside the unit circle.
bool Stable(const float* c, bool second) {
    if (!second) return std::fabs(c[2]) < 1.0f;
    return std::fabs(c[4]) < 1.0f && std::fabs(c[3]) < 1.0f + c[4];
}

// The defaults of a type's parameters, as a preset line gives them.
std::vector<float> Defaults(uint32_t id) {
    const EffectInterface* f = Filter(id);
    std::vector<float> p;
    for (uint32_t i = 0; i < f->param_count; ++i) p.push_back(f->params[i].default_value);
    return p;
}

// Every value a host can store designs what the nearest value in the documented range designs
// (the default for a value that is not a number): finite, stable coefficients at every rate,
// and a filter whose output stays finite and bounded.
TEST(FilterParams, ValuesOutsideTheRangeAreHeldToIt) {
    constexpr float kInf = INFINITY;
    struct Case {
        const char* name;  // the parameter, for the message
        float value, held;
    };
    // Per parameter name: the bad values and what they design as.
    const struct {
        const char* name;
        std::vector<Case> cases;
    } table[] = {
        {"Freq",
         {{"Freq", NAN, 1000},
          {"Freq", -5, 20},
          {"Freq", 0, 20},
          {"Freq", 1e9f, 20000},
          {"Freq", kInf, 20000},
          {"Freq", -kInf, 20}}},
        {"Width",
         {{"Width", NAN, 0.5f},
          {"Width", -1, 0.1f},
          {"Width", 0, 0.1f},
          {"Width", 50, 4},
          {"Width", kInf, 4}}},
        {"Height",
         {{"Height", NAN, 0}, {"Height", 100, 20}, {"Height", -100, -20}, {"Height", -kInf, -20}}},
        {"Gain", {{"Gain", NAN, 0}, {"Gain", 60, 20}, {"Gain", -60, -20}, {"Gain", kInf, 20}}},
    };
    std::vector<float> noise(8192);
    uint32_t state = 3;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state) / 2147483648.0 * 10000.0);
    }
    for (uint32_t rate : {44100u, 22050u, 11025u}) {
        for (EffectInterface& f : tuvo::g_filter_interfaces) {
            const bool second = IsSecondOrder(f.id);
            for (uint32_t index = 0; index < f.param_count; ++index) {
                for (const auto& row : table) {
                    if (std::strcmp(row.name, f.params[index].name) != 0) continue;
                    for (Case c : row.cases) {
                        SCOPED_TRACE(testing::Message() << f.name << " at " << rate << " Hz, "
                                                        << c.name << " = " << c.value);
                        // A NaN Height designs as the type's own default.
                        if (std::isnan(c.value)) c.held = f.params[index].default_value;
                        std::vector<float> bad = Defaults(f.id), held = Defaults(f.id);
                        bad[index] = c.value;
                        held[index] = c.held;
                        Opened a(f.id, bad, rate), b(f.id, held, rate);
                        const int n = second ? 5 : 3;
                        for (int k = 0; k < n; ++k) {
                            EXPECT_TRUE(std::isfinite(a.coefficients()[k])) << k;
                            EXPECT_EQ(a.coefficients()[k], b.coefficients()[k]) << k;
                        }
                        EXPECT_TRUE(Stable(a.coefficients(), second));
                        const std::vector<float> y =
                            fxtest::Run(a.node, a.preset, {noise}, 512, 1)[0];
                        float peak = 0;
                        for (float v : y) peak = std::max(peak, std::fabs(v));
                        EXPECT_TRUE(std::isfinite(peak));
                        EXPECT_LT(peak, 1e7f);  // +20 dB of gain and +20 dB of height at most
                    }
                }
            }
        }
    }
}

// Half the rate is as far as Freq goes; the band types stay a narrowest band below it, where
// their band would have no width and their poles would lie on the unit circle.
TEST(FilterParams, BandTypesStayStableAtHalfTheRate) {
    for (uint32_t id : {tuvo::kParametricId, tuvo::kBandPassId, tuvo::kNotchId}) {
        for (uint32_t rate : {44100u, 22050u, 11025u}) {
            std::vector<float> p = Defaults(id);
            p[0] = 20000;
            p[1] = 0.1f;
            Opened o(id, p, rate);
            EXPECT_TRUE(Stable(o.coefficients(), true)) << id << " at " << rate;
            EXPECT_LT(o.coefficients()[4], 0.99f) << id << " at " << rate;
        }
    }
}

// A format without a rate: nothing to design for, every type passes the input times its gain.
TEST(FilterParams, RateZeroDesignsAFlatFilter) {
    for (EffectInterface& f : tuvo::g_filter_interfaces) {
        std::vector<float> p = Defaults(f.id);
        p.back() = -6.0f;  // Gain is every type's last parameter
        Opened o(f.id, p, 0);
        const int n = IsSecondOrder(f.id) ? 5 : 3;
        EXPECT_FLOAT_EQ(o.coefficients()[0], static_cast<float>(tuvo::DbToGain(-6.0))) << f.name;
        for (int k = 1; k < n; ++k) EXPECT_EQ(o.coefficients()[k], 0.0f) << f.name;
    }
}

// One input sample that is not a number does not silence the filter for good: the state starts
// afresh with the next block.
TEST(FilterState, ANonNumberInputIsForgottenAfterItsBlock) {
    for (EffectInterface& f : tuvo::g_filter_interfaces) {
        Opened o(f.id, Defaults(f.id));
        std::vector<float> x(1024, 100.0f);
        x[10] = NAN;
        const std::vector<float> y = fxtest::Run(o.node, o.preset, {x}, 512, 1)[0];
        EXPECT_TRUE(std::isfinite(y[600])) << f.name;
    }
}

TEST(FilterDesign, ValueTexts) {
    struct Case {
        const char* name;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"Freq", 200.0f, "200 Hz"},     {"Freq", 999.4f, "999 Hz"},
        {"Freq", 1000.0f, "1.00 kHz"},  {"Freq", 9999.0f, "10.00 kHz"},
        {"Freq", 10000.0f, "10.0 kHz"}, {"Freq", 20000.0f, "20.0 kHz"},
        {"Width", 0.5f, "0.5 oct"},     {"Height", -6.0f, "-6.0 dB"},
        {"Gain", 2.25f, "2.2 dB"},
    };
    for (const Case& c : cases) {
        char text[32];
        tuvo::FormatParamValue(c.name, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.name << " " << c.value;
    }
    // The node's own text routine, stored by Open, formats its parameters the same way.
    Opened f(tuvo::kLowShelfId, {200, -6, 0});
    char text[32];
    f.node.as<FirstOrderNode>()->text(f.node.get(), 0, text, sizeof text);
    EXPECT_STREQ(text, "200 Hz");
    f.node.as<FirstOrderNode>()->text(f.node.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "-6.0 dB");
}

// ---- the coefficient ramp ---------------------------------------------------------------------

struct RampCase {
    uint32_t rate;
    int32_t length;  // trunc(rate x 0.01)
    uint32_t block;
};

TEST(FilterRamp, ReachesTheNewDesignAfterExactlyTenMilliseconds) {
    const RampCase cases[] = {{44100, 441, 100},
                              {44100, 441, 441},
                              {22050, 220, 64},
                              {11025, 110, 1000},
                              {48000, 480, 7}};
    for (const RampCase& rc : cases) {
        SCOPED_TRACE(rc.rate);
        SCOPED_TRACE(rc.block);
        Opened f(tuvo::kLowShelfId, {200, -6, 0}, rc.rate);
        FirstOrderNode* n = f.node.as<FirstOrderNode>();
        EXPECT_EQ(n->ramp_length, rc.length);
        float start[3], target[3];
        std::memcpy(start, n->c, sizeof start);
        const float changed[] = {200, 0, -6};
        tuvo::DesignLowShelf(changed, rc.rate, target);

        ASSERT_EQ(f.node.Set(1, 0.0f), FX_OK);
        ASSERT_EQ(f.node.Set(2, -6.0f), FX_OK);
        EXPECT_EQ(n->changed, 1u);
        // Run exactly `length` frames in blocks of `block`, checking the ramp as it goes.
        int32_t done = 0;
        while (done < rc.length) {
            const uint32_t frames = std::min<uint32_t>(rc.block, rc.length - done);
            f.preset.SetFrames(frames);
            f.node.Process(f.preset.get());
            done += static_cast<int32_t>(frames);
            EXPECT_EQ(n->changed, 0u);
            EXPECT_EQ(n->ramp_left, rc.length - done);
            if (done < rc.length) {
                // Still on the way: between start and target.
                EXPECT_GT(std::fabs(n->c[0] - target[0]), 1e-5f);
            }
        }
        // Arrived exactly on the design: the last step lands on it instead of adding the
        // increment once more; the increment is the same as for a ramp that only adds.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(n->d[k], (target[k] - start[k]) / static_cast<float>(rc.length)) << "d" << k;
            EXPECT_EQ(n->c[k], target[k]) << "c" << k;
        }
        // Later blocks leave the coefficients alone.
        float arrived[3];
        std::memcpy(arrived, n->c, sizeof arrived);
        f.preset.SetFrames(50);
        f.node.Process(f.preset.get());
        // Bit for bit: the coefficients must not move at all.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(arrived, n->c, sizeof arrived), 0);
    }
}

TEST(FilterRamp, CoefficientsMoveOneIncrementPerFrameBeforeTheFrameIsFiltered) {
    // A first-order filter fed with an impulse while its gain ramps: the first output frame is
    // c0 after one increment, not the old c0.
    Opened f(tuvo::kLowPassId, {1000, 0});
    FirstOrderNode* n = f.node.as<FirstOrderNode>();
    const float old_c0 = n->c[0];
    f.node.Set(1, -20.0f);
    f.preset.SetFrames(1);
    f.preset.in(0)[0] = 1.0f;
    f.node.Process(f.preset.get());
    EXPECT_FLOAT_EQ(f.preset.out(0)[0], old_c0 + n->d[0]);
    EXPECT_EQ(n->ramp_left, 440);
}

TEST(FilterRamp, ChangeDuringARampStartsAFullRampFromWhereItIs) {
    Opened f(tuvo::kLowPass2Id, {10000, 0});
    SecondOrderNode* n = f.node.as<SecondOrderNode>();
    f.node.Set(0, 2000.0f);
    f.preset.SetFrames(200);
    f.node.Process(f.preset.get());
    EXPECT_EQ(n->ramp_left, 241);
    float reached[5];
    std::memcpy(reached, n->c, sizeof reached);
    f.node.Set(0, 5000.0f);
    f.preset.SetFrames(1);
    f.node.Process(f.preset.get());
    EXPECT_EQ(n->ramp_left, 440);
    float target[5];
    const float p[] = {5000, 0};
    tuvo::DesignLowPass2(p, 44100.0, target);
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(n->d[k], (target[k] - reached[k]) / 441.0f) << "d" << k;
    }
}

TEST(FilterRamp, OpenDesignsAtOnceAndKeepsTheState) {
    Opened f(tuvo::kLowShelfId, {200, -6, 0});
    FirstOrderNode* n = f.node.as<FirstOrderNode>();
    n->s[0] = 0.5f;
    n->s[1] = -0.25f;
    f.node.Set(0, 400.0f);
    f.preset.SetRate(22050);
    EXPECT_EQ(f.node.Open(f.preset.get()), FX_OK);
    float expected[3];
    const float p[] = {400, -6, 0};
    tuvo::DesignLowShelf(p, 22050.0, expected);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n->c[k], expected[k]);
    EXPECT_EQ(n->ramp_left, 0);
    EXPECT_EQ(n->ramp_length, 220);
    EXPECT_EQ(n->changed, 0u);
    EXPECT_EQ(n->s[0], 0.5f);
    EXPECT_EQ(n->s[1], -0.25f);
}

// Two filters of one type that start from different designs and ramp to the same parameters
// end with bitwise the same coefficients, and from then on filter alike: where a ramp started
// leaves no trace. Also when the first ramp is overtaken by a second change mid-way.
TEST(FilterRamp, RampsFromDifferentStartsLandOnTheSameCoefficients) {
    struct Case {
        uint32_t id;
        std::vector<float> from_a, from_b, to;
        bool overtaken;  // a change to `to` arrives halfway through a ramp elsewhere
    } cases[] = {
        {tuvo::kLowShelfId, {200, -6, 0}, {3000, 12, -3}, {200, 0, -6}, false},
        {tuvo::kHighPassId, {20, 0}, {15000, -20}, {900, 3}, false},
        {tuvo::kParametricId, {100, 0.3f, -12, 0}, {8000, 3, 9, 2}, {1000, 1, 6, 0}, false},
        {tuvo::kHighPass2Id, {500, 0}, {12000, -6}, {2500, 0}, true}};
    std::vector<float> noise(600);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>((i * 7919 % 2001) - 1000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<float> coefficients[2];
        std::vector<std::vector<float>> after[2];
        int which = 0;
        for (const auto* from : {&c.from_a, &c.from_b}) {
            Opened f(c.id, *from, 44100, MODE_STEREO);
            if (c.overtaken) {
                for (uint32_t i = 0; i < from->size(); ++i) f.node.Set(i, (*from)[i] * 0.5f);
                fxtest::Run(f.node, f.preset, {noise, noise}, 100, 2);  // mid-way: 100 of 441
            }
            for (uint32_t i = 0; i < c.to.size(); ++i) f.node.Set(i, c.to[i]);
            fxtest::Run(f.node, f.preset, {noise, noise}, 128, 2);  // the ramp, and on
            const int count = IsSecondOrder(c.id) ? 5 : 3;
            coefficients[which].assign(f.coefficients(), f.coefficients() + count);
            f.node.Start(f.preset.get());
            after[which] = fxtest::Run(f.node, f.preset, {noise, noise}, 97, 2);
            ++which;
        }
        // Bitwise, not within a tolerance.
        ASSERT_EQ(coefficients[0].size(), coefficients[1].size());
        EXPECT_EQ(std::memcmp(coefficients[0].data(), coefficients[1].data(),
                              coefficients[0].size() * sizeof(float)),
                  0);
        EXPECT_EQ(after[0], after[1]);
    }
}

// ---- StereoFilter -------------------------------------------------------------------------------

using tuvo::FilterKind;
using tuvo::StereoFilter;

// A StereoFilter gives, sample for sample, what its node gives through the interface record in
// a chain: before, during and after a ramp, in place or not, on both channels.
TEST(StereoFilter, SamplesAreThoseOfTheNodeThroughItsInterface) {
    std::vector<float> left(2000), right(2000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(6000 * std::sin(0.031 * i) + (i * 7919 % 1000) - 500.0);
        right[i] = static_cast<float>(3000 * std::cos(0.17 * i));
    }
    for (int32_t k = 0; k < tuvo::kFilterKindCount; ++k) {
        EffectInterface& iface = tuvo::g_filter_interfaces[k];
        SCOPED_TRACE(iface.name);
        std::vector<float> params;
        for (uint32_t i = 0; i < iface.param_count; ++i)
            params.push_back(iface.params[i].default_value);
        params[0] = 3000.0f;
        // The node: opened with the same values, then a new frequency after 700 frames.
        Opened node(iface.id, params, 44100, MODE_STEREO);
        auto first = fxtest::Run(
            node.node, node.preset,
            {{left.begin(), left.begin() + 700}, {right.begin(), right.begin() + 700}}, 256, 2);
        node.node.Set(0, 500.0f);
        auto second = fxtest::Run(
            node.node, node.preset,
            {{left.begin() + 700, left.end()}, {right.begin() + 700, right.end()}}, 256, 2);
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(in_place);
            StereoFilter f;
            f.Prepare(static_cast<FilterKind>(k), 44100, params.data(),
                      static_cast<uint32_t>(params.size()));
            std::vector<float> l = left, r = right;
            std::vector<float> out_l(l.size()), out_r(r.size());
            float* y_l = in_place ? l.data() : out_l.data();
            float* y_r = in_place ? r.data() : out_r.data();
            for (uint32_t done = 0; done < 700; done += 256) {
                const uint32_t n = std::min<uint32_t>(256, 700 - done);
                f.Process(l.data() + done, r.data() + done, y_l + done, y_r + done, n);
            }
            f.SetParam(0, 500.0f);
            for (uint32_t done = 700; done < 2000; done += 256) {
                const uint32_t n = std::min<uint32_t>(256, 2000 - done);
                f.Process(l.data() + done, r.data() + done, y_l + done, y_r + done, n);
            }
            EXPECT_TRUE(std::equal(first[0].begin(), first[0].end(), y_l));
            EXPECT_TRUE(std::equal(first[1].begin(), first[1].end(), y_r));
            EXPECT_TRUE(std::equal(second[0].begin(), second[0].end(), y_l + 700));
            EXPECT_TRUE(std::equal(second[1].begin(), second[1].end(), y_r + 700));
        }
    }
}

TEST(StereoFilter, MissingValuesTakeTheirDefaultsAndParametersReadBack) {
    StereoFilter f;
    const float freq = 250.0f;
    f.Prepare(FilterKind::kParametric, 48000, &freq, 1);
    const float expected[] = {250.0f, 0.5f, 6.0f, 0.0f};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.Param(i), expected[i]) << i;
    EXPECT_EQ(f.Param(4), 0.0f);  // no such parameter
    f.SetParam(2, -3.0f);
    EXPECT_EQ(f.Param(2), -3.0f);
}

// Reset mid-ramp: the history goes, the parameters stay, and the ramp lands on its target, so
// that the filter then plays exactly what a filter prepared at the target plays.
TEST(StereoFilter, ResetMidRampLandsOnTheTargetAndKeepsTheParameters) {
    const float start[] = {200, -6, 0};
    const float target[] = {200, 0, -6};
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7919 % 2001) - 1000.0);
    StereoFilter fresh;
    fresh.Prepare(FilterKind::kLowShelf, 44100, target, 3);
    std::vector<float> want_l(x.size()), want_r(x.size());
    fresh.Process(x.data(), x.data(), want_l.data(), want_r.data(), 1000);

    StereoFilter f;
    f.Prepare(FilterKind::kLowShelf, 44100, start, 3);
    f.SetParam(1, 0.0f);
    f.SetParam(2, -6.0f);
    std::vector<float> l(x.size()), r(x.size());
    f.Process(x.data(), x.data(), l.data(), r.data(), 200);  // 200 of the ramp's 441 frames
    f.Reset();
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.Param(i), target[i]) << i;
    f.Process(x.data(), x.data(), l.data(), r.data(), 1000);
    EXPECT_EQ(l, want_l);
    EXPECT_EQ(r, want_r);
}

// ---- channels and state -----------------------------------------------------------------------

TEST(FilterChannels, MonoModeLeavesChannelOneAlone) {
    for (uint32_t id : {tuvo::kLowShelfId, tuvo::kHighPass2Id}) {
        SCOPED_TRACE(id);
        Opened f(id, {1000, -6, 0}, 44100, MODE_MONO);
        f.preset.SetFrames(64);
        for (int i = 0; i < 64; ++i) {
            f.preset.in(0)[i] = f.preset.in(1)[i] = static_cast<float>(i % 7) * 100.0f;
            f.preset.out(1)[i] = 12345.0f;
        }
        f.node.Process(f.preset.get());
        for (int i = 0; i < 64; ++i) ASSERT_EQ(f.preset.out(1)[i], 12345.0f) << i;
        bool filtered = false;
        for (int i = 0; i < 64; ++i) filtered |= f.preset.out(0)[i] != f.preset.in(0)[i];
        EXPECT_TRUE(filtered);
    }
}

TEST(FilterChannels, StereoModeFiltersBothChannelsWithTheirOwnState) {
    Opened stereo(tuvo::kParametricId, {1000, 1, 6, 0}, 44100, MODE_STEREO);
    Opened mono(tuvo::kParametricId, {1000, 1, 6, 0}, 44100, MODE_MONO);
    std::vector<float> a(2000), b(2000);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(1000 * std::sin(0.05 * i));
        b[i] = static_cast<float>((i % 50) * 10.0);
    }
    auto both = fxtest::Run(stereo.node, stereo.preset, {a, b}, 300, 2);
    auto left = fxtest::Run(mono.node, mono.preset, {a, a}, 300, 1)[0];
    Opened mono2(tuvo::kParametricId, {1000, 1, 6, 0}, 44100, MODE_MONO);
    auto right = fxtest::Run(mono2.node, mono2.preset, {b, b}, 300, 1)[0];
    EXPECT_EQ(both[0], left);
    EXPECT_EQ(both[1], right);
}

// Steady blocks against the filter's equations one sample at a time, on both vector paths and
// in both channel modes: on the baseline, w = (x - c4 w2) - c3 w1 and y = (c0 w + c1 w1) + c2 w2
// with every product rounded on its own; on the wider path each product rounded together with
// the sum it enters (first order: w = x - c2 w1, y = c0 w + c1 w1).
TEST(FilterChannels, SteadyBlocksFollowTheEquationsOnEveryPath) {
    const struct {
        uint32_t id;
        std::vector<float> params;
    } cases[] = {{tuvo::kLowPass2Id, {10000, 0}},
                 {tuvo::kHighPass2Id, {10000, 0}},
                 {tuvo::kParametricId, {1000, 1, 6, 0}},
                 {tuvo::kLowPassId, {200, 0}}};
    std::vector<float> x(3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(8000 * std::sin(0.07 * i) + (i * 7919 % 1000) - 500.0);
    for (const auto& c : cases) {
        for (const uint32_t mode : {MODE_MONO, MODE_STEREO}) {
            for (const bool wide : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "filter " << c.id << " mode " << mode << " wide " << wide);
                tuvo::simd::AllowWide(wide);
                const bool fused = wide && tuvo::simd::WideAvailable();
                Opened f(c.id, c.params, 44100, mode);
                const float* k = f.coefficients();
                std::vector<float> expected(x.size());
                float w1 = 0.0f, w2 = 0.0f;
                for (size_t i = 0; i < x.size(); ++i) {
                    float w, y;
                    if (IsSecondOrder(c.id)) {
                        w = fused ? std::fma(-k[3], w1, std::fma(-k[4], w2, x[i]))
                                  : x[i] - k[4] * w2 - k[3] * w1;
                        y = fused ? std::fma(k[2], w2, std::fma(k[1], w1, k[0] * w))
                                  : k[0] * w + k[1] * w1 + k[2] * w2;
                    } else {
                        w = fused ? std::fma(-k[2], w1, x[i]) : x[i] - k[2] * w1;
                        y = fused ? std::fma(k[1], w1, k[0] * w) : k[0] * w + k[1] * w1;
                    }
                    w2 = w1;
                    w1 = w;
                    expected[i] = y;
                }
                const auto out = fxtest::Run(f.node, f.preset, {x, x}, 700, 2);
                EXPECT_EQ(out[0], expected);
                if (mode == MODE_STEREO) {
                    EXPECT_EQ(out[1], expected);
                }
            }
        }
    }
    tuvo::simd::AllowWide(true);
}

TEST(FilterChannels, InPlaceEqualsSeparateBuffers) {
    Opened separate(tuvo::kNotchId, {3000, 1, 0}, 44100, MODE_STEREO);
    Opened inplace(tuvo::kNotchId, {3000, 1, 0}, 44100, MODE_STEREO);
    inplace.preset.UseInPlace();
    std::vector<float> x(1500);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 37 % 101) - 50);
    EXPECT_EQ(fxtest::Run(separate.node, separate.preset, {x, x}, 256, 2),
              fxtest::Run(inplace.node, inplace.preset, {x, x}, 256, 2));
}

TEST(FilterState, StartClearsStateButNotCoefficientsOrRamp) {
    Opened f(tuvo::kHighPass2Id, {500, 0}, 44100, MODE_STEREO);
    SecondOrderNode* n = f.node.as<SecondOrderNode>();
    f.node.Set(0, 800.0f);
    f.preset.SetFrames(100);
    for (int i = 0; i < 100; ++i) f.preset.in(0)[i] = f.preset.in(1)[i] = 1000.0f;
    f.node.Process(f.preset.get());
    ASSERT_NE(n->s0[0], 0.0f);
    float c[5];
    std::memcpy(c, n->c, sizeof c);
    EXPECT_EQ(f.node.Start(f.preset.get()), FX_OK);
    EXPECT_EQ(n->s0[0], 0.0f);
    EXPECT_EQ(n->s0[1], 0.0f);
    EXPECT_EQ(n->s1[0], 0.0f);
    EXPECT_EQ(n->s1[1], 0.0f);
    // Bit for bit: the coefficients must not move at all.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(c, n->c, sizeof c), 0);
    EXPECT_EQ(n->ramp_left, 341);
}

TEST(FilterState, SilenceInGivesSilenceOut) {
    for (EffectInterface& iface : tuvo::g_filter_interfaces) {
        SCOPED_TRACE(iface.name);
        fxtest::StackPreset preset(44100, 512);
        fxtest::Node node(&iface, MODE_STEREO);
        node.SetDefaults();
        node.Open(preset.get());
        node.Start(preset.get());
        auto y =
            fxtest::Run(node, preset, {std::vector<float>(1000), std::vector<float>(1000)}, 512, 2);
        for (const auto& ch : y)
            for (float v : ch) ASSERT_EQ(v, 0.0f);
    }
}

// ---- parameters -------------------------------------------------------------------------------

TEST(FilterParams, SlotsAndEqualValues) {
    struct Case {
        uint32_t id;
        uint32_t index;
        float value;
        FxStatus expected;
    };
    const Case cases[] = {
        // Spare slots of the two-parameter second-order types take values...
        {tuvo::kLowPass2Id, 2, 1.0f, FX_OK},
        {tuvo::kLowPass2Id, 3, 1.0f, FX_OK},
        // ...but an equal value (the spare slot holds 0) changes nothing.
        {tuvo::kLowPass2Id, 3, 0.0f, FX_ERR_BAD_PARAM},
        {tuvo::kLowPass2Id, 4, 1.0f, FX_ERR_BAD_PARAM},
        {tuvo::kLowPassId, 2, 1.0f, FX_OK},
        {tuvo::kLowPassId, 3, 1.0f, FX_ERR_BAD_PARAM},
        {tuvo::kParametricId, 3, 5.0f, FX_OK},
        {tuvo::kParametricId, 4, 5.0f, FX_ERR_BAD_PARAM},
        {tuvo::kLowShelfId, 3, 5.0f, FX_ERR_BAD_PARAM},
        {tuvo::kLowShelfId, 0xFFFFFFFFu, 5.0f, FX_ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " index " << c.index << " = " << c.value);
        Opened f(c.id, {});
        uint32_t* changed = IsSecondOrder(c.id) ? &f.node.as<SecondOrderNode>()->changed
                                                : &f.node.as<FirstOrderNode>()->changed;
        EXPECT_EQ(f.node.Set(c.index, c.value), c.expected);
        EXPECT_EQ(*changed, c.expected == FX_OK ? 1u : 0u);
        float v = -1;
        uint32_t kind = 0;
        if (c.expected == FX_OK) {
            EXPECT_EQ(f.node.Get(c.index, &v, &kind), FX_OK);
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(kind, 3u);
        }
    }
}

TEST(FilterParams, SameValueTwiceIsRefusedTheSecondTime) {
    Opened f(tuvo::kLowShelfId, {});
    EXPECT_EQ(f.node.Set(0, 200.0f), FX_OK);
    f.node.as<FirstOrderNode>()->changed = 0;
    EXPECT_EQ(f.node.Set(0, 200.0f), FX_ERR_BAD_PARAM);
    EXPECT_EQ(f.node.as<FirstOrderNode>()->changed, 0u);
}

TEST(FilterParams, SpareSlotTriggersARedesignThatIgnoresIt) {
    Opened f(tuvo::kHighPass2Id, {10000, 0});
    SecondOrderNode* n = f.node.as<SecondOrderNode>();
    float before[5];
    std::memcpy(before, n->c, sizeof before);
    EXPECT_EQ(f.node.Set(3, 7.0f), FX_OK);
    f.preset.SetFrames(500);
    f.node.Process(f.preset.get());
    EXPECT_EQ(n->changed, 0u);
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(n->c[k], before[k]);
}

TEST(FilterParams, GetParamRangeAndLatency) {
    for (EffectInterface& iface : tuvo::g_filter_interfaces) {
        SCOPED_TRACE(iface.name);
        fxtest::Node node(&iface, MODE_MONO);
        const uint32_t slots = IsSecondOrder(iface.id) ? 4 : 3;
        float v;
        uint32_t kind = 0;
        EXPECT_EQ(node.Get(slots - 1, &v, &kind), FX_OK);
        EXPECT_EQ(kind, 3u);
        EXPECT_EQ(node.Get(slots, &v, &kind), FX_ERR_BAD_PARAM);
        uint32_t ms = 99;
        EXPECT_EQ(iface.GetLatency(node.get(), &ms), FX_OK);
        EXPECT_EQ(ms, 0u);
        EXPECT_EQ(iface.node_size,
                  IsSecondOrder(iface.id) ? sizeof(SecondOrderNode) : sizeof(FirstOrderNode));
        fxtest::StackPreset preset(44100, 16);
        EXPECT_EQ(node.Close(preset.get()), FX_OK);
    }
}

TEST(FilterParams, DefaultsOfTheParameterTables) {
    struct Case {
        uint32_t id;
        std::vector<const char*> names;
        std::vector<float> defaults;
    };
    const Case cases[] = {
        {tuvo::kParametricId, {"Freq", "Width", "Height", "Gain"}, {1000, 0.5f, 6, 0}},
        {tuvo::kBandPassId, {"Freq", "Width", "Gain"}, {1000, 0.5f, 0}},
        {tuvo::kNotchId, {"Freq", "Width", "Gain"}, {1000, 0.5f, 0}},
        {tuvo::kLowShelfId, {"Freq", "Height", "Gain"}, {1000, -6, 0}},
        {tuvo::kHighShelfId, {"Freq", "Height", "Gain"}, {1000, -6, 0}},
        {tuvo::kLowPass2Id, {"Freq", "Gain"}, {1000, 0}},
        {tuvo::kHighPass2Id, {"Freq", "Gain"}, {1000, 0}},
        {tuvo::kLowPassId, {"Freq", "Gain"}, {1000, 0}},
        {tuvo::kHighPassId, {"Freq", "Gain"}, {1000, 0}},
    };
    for (const Case& c : cases) {
        const EffectInterface* f = Filter(c.id);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->param_count, c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            const ParamInfo& p = f->params[i];
            SCOPED_TRACE(testing::Message() << f->name << " " << p.name);
            EXPECT_STREQ(p.name, c.names[i]);
            EXPECT_EQ(p.default_value, c.defaults[i]);
            const bool freq = std::strcmp(p.name, "Freq") == 0;
            const bool width = std::strcmp(p.name, "Width") == 0;
            EXPECT_EQ(p.minimum, freq ? 20.0f : width ? 0.1f : -20.0f);
            EXPECT_EQ(p.maximum, freq ? 20000.0f : width ? 4.0f : 20.0f);
            EXPECT_EQ(p.scale, freq ? FX_SCALE_LOG : FX_SCALE_LINEAR);
            EXPECT_EQ(p.one, 1u);
            EXPECT_EQ(p.kind, 3u);
        }
    }
}

}  // namespace
