// canceller_test.cpp - the crosstalk canceller "OV XCancel": how Open picks the table entry, the
// recursion sample by sample, and the slots' answers.
#include "effects/canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "effects/pack.h"
#include "effects/simd.h"
#include "tests/support/fx_host.h"

namespace tuvo {
namespace {

using fxtest::Node;
using fxtest::StackPreset;
using Signal = std::vector<std::vector<float>>;

const CancellerTable& T = kKlWarp4Table;

Signal Noise(size_t frames, uint32_t seed, float scale = 10000.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    Signal s(2, std::vector<float>(frames));
    for (auto& ch : s)
        for (float& v : ch) v = u(gen);
    return s;
}

// Opens a canceller node at `rate` with the given controls, runs `input` in blocks of `block`
// frames and closes it again.
Signal RunNode(uint32_t rate, float angle, float eq, const Signal& input, uint32_t block = 512,
               bool in_place = false, float quality = 0.0f) {
    StackPreset preset(rate, block);
    if (in_place) preset.UseInPlace();
    Node node(&g_canceller_interface, MODE_STEREO);
    node.Set(kCancellerSpeakerAngle, angle);
    node.Set(kCancellerEqualization, eq);
    node.Set(kCancellerQuality, quality);
    EXPECT_EQ(node.Open(preset.get()), FX_OK);
    Signal out = fxtest::Run(node, preset, input, block, 2);
    EXPECT_EQ(node.Close(preset.get()), FX_OK);
    return out;
}

// ---- choosing the table entry ---------------------------------------------------------------

TEST(Canceller, SpeakerAngleChoosesTheNearestRecord) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float angle;
        int32_t used;
    } cases[] = {
        {25.0f, 30},
        {24.9f, 20},
        {5.0f, 10},
        {45.0f, 40},
        {20.0f, 20},
        {14.9f, 10},
        {15.0f, 20},
        {34.9f, 30},
        {35.0f, 40},
        {4.9f, 10},
        {0.0f, 10},
        {-25.0f, 10},
        {90.0f, 40},
        {1e30f, 40},
        {inf, 40},
        {-inf, 10},
        {std::numeric_limits<float>::quiet_NaN(), 20},  // not a number: the default angle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Speaker Angle " << c.angle);
        const int32_t index = CancellerAngleIndex(T, c.angle);
        EXPECT_EQ(T.first_angle + index * T.angle_step, c.used);
        std::unique_ptr<Canceller, void (*)(Canceller*)> k(CancellerCreate(T, 44100, c.angle, 0),
                                                           CancellerFree);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->angle_used, c.used);
        EXPECT_EQ(k->angle_index, index);
    }
}

// Each rate runs on its own record; a table that has none for a rate builds no canceller (a
// record made for another rate would put the far ear's delay and the head shadow elsewhere).
TEST(Canceller, RateChoosesItsOwnRecordOrNone) {
    const struct {
        const CancellerTable* table;
        uint32_t rate;
        int32_t index;
        float delay;  // 20 degrees, whole samples
    } cases[] = {
        {&T, 11025, 0, 2.0f},
        {&T, 22050, 1, 4.0f},
        {&T, 44100, 2, 7.0f},
        {&T, 48000, -1, 0.0f},
        {&T, 8000, -1, 0.0f},
        {&T, 96000, -1, 0.0f},
        {&T, 0, -1, 0.0f},
        {&kKlWarp4Lv2Table, 44100, 0, 7.0f},
        // The higher rates: the most whole samples no longer than 44100 Hz's 158.7 us.
        {&kKlWarp4Lv2Table, 48000, 1, 7.0f},
        {&kKlWarp4Lv2Table, 88200, 2, 14.0f},
        {&kKlWarp4Lv2Table, 96000, 3, 15.0f},
        {&kKlWarp4Lv2Table, 22050, -1, 0.0f},
        {&kKlWarp4Lv2Table, 32000, -1, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table->name << ", rate " << c.rate);
        EXPECT_EQ(CancellerRateIndex(*c.table, c.rate), c.index);
        std::unique_ptr<Canceller, void (*)(Canceller*)> k(
            CancellerCreate(*c.table, c.rate, 20.0f, 0), CancellerFree);
        if (c.index < 0) {
            EXPECT_EQ(k, nullptr);
            continue;
        }
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->table_rate, static_cast<int32_t>(c.rate));
        EXPECT_EQ(k->rate_index, c.index);
        EXPECT_EQ(k->left_fed->delay, c.delay);
        EXPECT_EQ(k->right_fed->delay, c.delay);
    }
}

// The pack's node opens on the record of the chain's rate: the player's table at its rates, the
// table made for 48000, 88200 and 96000 Hz there; at a rate neither lists it stays closed, says
// so with its status and writes nothing, so the chain's pair passes unchanged.
TEST(Canceller, NodeRunsTheRecordOfItsRate) {
    const Signal in = Noise(2000, 11);
    for (uint32_t rate : {11025u, 44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        const CancellerTable& table = rate > 44100 ? kKlWarp4Lv2Table : T;
        Canceller* k = CancellerCreate(table, rate, 20.0f, 1.0f);
        ASSERT_NE(k, nullptr);
        Signal expected = in;
        CancellerRun(k, in[0].data(), in[1].data(), expected[0].data(), expected[1].data(),
                     static_cast<uint32_t>(in[0].size()));
        CancellerFree(k);
        EXPECT_EQ(RunNode(rate, 20.0f, 1.0f, in, static_cast<uint32_t>(in[0].size())), expected);
    }
    for (uint32_t rate : {32000u, 8000u}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        StackPreset preset(rate, 256);
        Node node(&g_canceller_interface, MODE_STEREO);
        node.SetDefaults();
        EXPECT_EQ(node.Open(preset.get()), FX_ERR_NOT_FOUND);
        EXPECT_EQ(node.Start(preset.get()), FX_ERR_NOT_READY);
        EXPECT_EQ(node.Process(preset.get()), FX_ERR_NOT_READY);
        EXPECT_EQ(node.Close(preset.get()), FX_ERR_NOT_READY);
    }
}

TEST(Canceller, DelaysAreTheRoundedTableDelays) {
    const int32_t want[3][4] = {{1, 2, 3, 4}, {2, 4, 5, 7}, {3, 7, 11, 14}};
    for (int r = 0; r < 3; ++r) {
        for (int a = 0; a < 4; ++a) {
            std::unique_ptr<Canceller, void (*)(Canceller*)> k(
                CancellerCreate(T, T.rates[r], 10.0f + 10.0f * a, 1.0f), CancellerFree);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->left_fed->whole, want[r][a]) << T.rates[r] << " Hz " << 10 + 10 * a;
            EXPECT_EQ(k->right_fed->whole, want[r][a]);
        }
    }
}

TEST(Canceller, EqualizationModes) {
    const struct {
        float value;
        int32_t mode;
    } cases[] = {
        {0.0f, kEqualizeNone},    {1.0f, kEqualizeDiffuse},
        {0.5f, kEqualizeDiffuse}, {1.49f, kEqualizeDiffuse},
        {0.49f, kEqualizeNone},   {2.0f, kEqualizeNone},  // free-field: this table carries none
        {1.5f, kEqualizeNone},                            // rounds to 2
        {-1.0f, kEqualizeNone},   {3.0f, kEqualizeNone},
        {1e30f, kEqualizeNone},   {std::numeric_limits<float>::quiet_NaN(), kEqualizeNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CancellerEqualizationMode(T, c.value), c.mode) << "Equalization " << c.value;
    }
}

// ---- the recursion --------------------------------------------------------------------------

// At 44100 Hz and 20 degrees the crosstalk path is 7 samples and H. A left impulse leaves the
// left loudspeaker at once; the right loudspeaker answers 7 frames later with -H, which cancels
// the impulse's crosstalk at the right ear; 7 frames after that the left loudspeaker cancels
// the crosstalk of that correction with H(H(impulse)).
TEST(Canceller, LeftImpulseAt44100TwentyDegrees) {
    Signal in(2, std::vector<float>(64, 0.0f));
    in[0][0] = 1.0f;
    const Signal out = RunNode(44100, 20.0f, 0.0f, in);
    EXPECT_EQ(out[0][0], 1.0f);
    for (int t = 1; t < 14; ++t) EXPECT_EQ(out[0][t], 0.0f) << "left frame " << t;
    for (int t = 0; t < 7; ++t) EXPECT_EQ(out[1][t], 0.0f) << "right frame " << t;
    EXPECT_EQ(out[1][7], -0.222111255f);

    // yR[7 + k] = -h[k] up to the point where the second round trip arrives (frame 14), with h
    // the head-shadow impulse response, computed here on its own in double precision.
    const CancellerAngleRecord& rec = TableRecord(T, 2, 1);
    double w[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < 7; ++k) {
        double w0 = (k == 0 ? 1.0 : 0.0);
        for (int j = 1; j <= 4; ++j) w0 -= rec.shadow_a[j] * w[j];
        double h = rec.shadow_b[0] * w0;
        for (int j = 1; j <= 4; ++j) h += rec.shadow_b[j] * w[j];
        for (int j = 4; j > 1; --j) w[j] = w[j - 1];
        w[1] = w0;
        EXPECT_NEAR(out[1][7 + k], -h, 1e-5) << "right frame " << 7 + k;
    }
    EXPECT_NE(out[0][14], 0.0f);  // the second round trip reaches the left output
}

// The canceller's recursion equals a plain implementation of yL = xL - H(yR) delayed by D and
// yR = xR - H(yL) delayed by D, written here with whole histories instead of delay lines.
TEST(Canceller, MatchesTheCrosstalkEquations) {
    const struct {
        uint32_t rate;
        float angle;
    } cases[] = {{44100, 10}, {44100, 40}, {22050, 30}, {11025, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.angle << " degrees");
        const int32_t r = CancellerRateIndex(T, c.rate);
        const CancellerAngleRecord& rec = TableRecord(T, r, CancellerAngleIndex(T, c.angle));
        const int d = static_cast<int>(std::lround(rec.delay));
        const Signal in = Noise(3000, 7);
        const Signal out = RunNode(c.rate, c.angle, 0.0f, in, 256);

        std::vector<double> y[2], hy[2], w[2];
        for (std::vector<double>& state : w) state.assign(5, 0.0);
        for (size_t t = 0; t < in[0].size(); ++t) {
            for (int ch = 0; ch < 2; ++ch) {
                const int other = 1 - ch;
                const double cross = t >= static_cast<size_t>(d) ? hy[other][t - d] : 0.0;
                y[ch].push_back(in[ch][t] - cross);
            }
            for (int ch = 0; ch < 2; ++ch) {
                double w0 = y[ch][t];
                for (int j = 1; j <= 4; ++j) w0 -= rec.shadow_a[j] * w[ch][j];
                double h = rec.shadow_b[0] * w0;
                for (int j = 1; j <= 4; ++j) h += rec.shadow_b[j] * w[ch][j];
                for (int j = 4; j > 1; --j) w[ch][j] = w[ch][j - 1];
                w[ch][1] = w0;
                hy[ch].push_back(h);
            }
        }
        for (int ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < in[0].size(); ++t)
                ASSERT_NEAR(out[ch][t], y[ch][t],
                            2.0)  // float recursion vs double; signal +/-10000
                    << "channel " << ch << " frame " << t;
    }
}

// The equaliser runs after the recursion on both outputs, in double precision.
TEST(Canceller, DiffuseFieldEqualizerFollowsTheRecursion) {
    const Signal in = Noise(2000, 11);
    const Signal plain = RunNode(22050, 30.0f, 0.0f, in);
    const Signal eq = RunNode(22050, 30.0f, 1.0f, in);
    const CancellerAngleRecord& rec = TableRecord(T, 1, 2);
    for (int ch = 0; ch < 2; ++ch) {
        double w[9] = {};
        for (size_t t = 0; t < plain[ch].size(); ++t) {
            double w0 = plain[ch][t];
            for (int j = 1; j <= 8; ++j) w0 -= rec.diffuse_a[j] * w[j];
            double y = rec.diffuse_b[0] * w0;
            for (int j = 1; j <= 8; ++j) y += rec.diffuse_b[j] * w[j];
            for (int j = 8; j > 1; --j) w[j] = w[j - 1];
            w[1] = w0;
            ASSERT_NEAR(eq[ch][t], y, 1e-3 * (1.0 + std::fabs(y))) << ch << " " << t;
        }
    }
}

// One equaliser sample as the wider vector path computes it: the feedback from the oldest past
// value to w[t-2] with each product rounded together with its sum, x minus that, then minus
// a[1] w[t-1] in one rounding; the output sum from b[0] w[t] on, fused likewise.
double FusedEqualizerStep(EqualizerFilter& e, double x) {
    const int32_t n = e.order;
    double older = e.a[n] * e.w[n - 1];
    for (int32_t k = n - 1; k >= 2; --k) older = std::fma(e.a[k], e.w[k - 1], older);
    const double w0 = std::fma(-e.a[1], e.w[0], x - older);
    double y = e.b[0] * w0;
    for (int32_t k = 1; k <= n; ++k) y = std::fma(e.b[k], e.w[k - 1], y);
    for (int32_t k = n - 1; k > 0; --k) e.w[k] = e.w[k - 1];
    e.w[0] = w0;
    return y;
}

// The whole canceller against the same sums written one frame at a time with the sections'
// own Step (float head shadows, double equalisers; on the wider path the equalisers as it
// fuses them) and plain histories for the crosstalk lines: the same operations in the same
// order, so the very same samples on every vector path, for blocks shorter and longer than the
// equalisers' working chunk.
TEST(Canceller, BlocksGiveTheSamplesOfOneFrameAtATime) {
    const struct {
        uint32_t rate;
        float angle;
        float eq;
    } cases[] = {{44100, 20, 1}, {44100, 40, 1}, {22050, 10, 1}, {11025, 30, 1}, {44100, 20, 0}};
    for (const auto& c : cases) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.angle << " degrees eq " << c.eq
                                            << " wide " << wide);
            simd::AllowWide(wide);
            const bool fused = wide && simd::WideAvailable();
            const int32_t r = CancellerRateIndex(T, c.rate);
            const CancellerAngleRecord& rec = TableRecord(T, r, CancellerAngleIndex(T, c.angle));
            const size_t d = static_cast<size_t>(std::lround(rec.delay));
            const Signal in = Noise(5000, 21);

            ShadowFilter shadow[2];
            EqualizerFilter eq[2];
            for (int ch = 0; ch < 2; ++ch) {
                shadow[ch].Design(T.shadow_order[r], rec.shadow_b, rec.shadow_a);
                eq[ch].Design(T.equalizer_order[r], rec.diffuse_b, rec.diffuse_a);
            }
            Signal expected(2), fed(2);
            for (size_t t = 0; t < in[0].size(); ++t) {
                float out[2];
                for (int ch = 0; ch < 2; ++ch)
                    out[ch] = in[ch][t] - (t >= d ? fed[1 - ch][t - d] : 0.0f);
                for (int ch = 0; ch < 2; ++ch) {
                    fed[ch].push_back(shadow[ch].Step(out[ch]));
                    const double x = out[ch];
                    const double y = fused ? FusedEqualizerStep(eq[ch], x) : eq[ch].Step(x);
                    expected[ch].push_back(c.eq != 0 ? static_cast<float>(y) : out[ch]);
                }
            }
            Canceller* k = CancellerCreate(T, c.rate, c.angle, c.eq);
            ASSERT_NE(k, nullptr);
            Signal got = in;
            size_t at = 0;
            for (const uint32_t n : {700u, 1u, 255u, 256u, 257u, 3531u}) {
                CancellerRun(k, got[0].data() + at, got[1].data() + at, got[0].data() + at,
                             got[1].data() + at, n);
                at += n;
            }
            CancellerFree(k);
            ASSERT_EQ(at, in[0].size());
            EXPECT_EQ(got, expected);
        }
    }
    simd::AllowWide(true);
}

TEST(Canceller, SettingsThatSoundTheSame) {
    const Signal in = Noise(4000, 3);
    const struct {
        const char* what;
        uint32_t rate_a;
        float eq_a, quality_a;
        uint32_t rate_b;
        float eq_b, quality_b;
    } cases[] = {
        {"Equalization 2 sounds as 0", 44100, 2.0f, 0.0f, 44100, 0.0f, 0.0f},
        {"Quality changes nothing", 44100, 1.0f, 1.0f, 44100, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Signal a = RunNode(c.rate_a, 20.0f, c.eq_a, in, 512, false, c.quality_a);
        const Signal b = RunNode(c.rate_b, 20.0f, c.eq_b, in, 512, false, c.quality_b);
        EXPECT_EQ(a, b);
    }
    EXPECT_NE(RunNode(44100, 20.0f, 1.0f, in), RunNode(44100, 20.0f, 0.0f, in));
}

TEST(Canceller, InPlaceAndBlockSizeDoNotChangeTheResult) {
    const Signal in = Noise(3001, 5);
    for (float eq : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "Equalization " << eq);
        const Signal ref = RunNode(44100, 30.0f, eq, in, 512, false);
        EXPECT_EQ(RunNode(44100, 30.0f, eq, in, 512, true), ref);
        EXPECT_EQ(RunNode(44100, 30.0f, eq, in, 1, true), ref);
        EXPECT_EQ(RunNode(44100, 30.0f, eq, in, 37, false), ref);
    }
}

// A canceller that has played noise and is reset plays what a fresh one plays, sample for
// sample, with and without its equaliser.
TEST(Canceller, ResetGivesTheSamplesOfAFreshCanceller) {
    const Signal used = Noise(2000, 11);
    const Signal in = Noise(1500, 12);
    for (float eq : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "Equalization " << eq);
        using Owned = std::unique_ptr<Canceller, void (*)(Canceller*)>;
        Owned fresh(CancellerCreate(T, 44100, 20.0f, eq), CancellerFree);
        Owned reset(CancellerCreate(T, 44100, 20.0f, eq), CancellerFree);
        Signal scratch = used;
        CancellerRun(reset.get(), used[0].data(), used[1].data(), scratch[0].data(),
                     scratch[1].data(), 2000);
        CancellerReset(reset.get());
        EXPECT_EQ(reset->equalization, fresh->equalization);
        Signal want = in, got = in;
        CancellerRun(fresh.get(), in[0].data(), in[1].data(), want[0].data(), want[1].data(), 1500);
        CancellerRun(reset.get(), in[0].data(), in[1].data(), got[0].data(), got[1].data(), 1500);
        EXPECT_EQ(got, want);
    }
}

// Full-scale noise for ten seconds through every entry stays bounded: the loop gain of the
// head shadow is below one.
TEST(Canceller, StaysBoundedOnFullScaleNoise) {
    for (uint32_t rate : {11025u, 22050u, 44100u}) {
        for (float angle : {10.0f, 20.0f, 30.0f, 40.0f}) {
            const Signal in = Noise(rate * 10, 9, 32768.0f);
            const Signal out = RunNode(rate, angle, 1.0f, in, 1024);
            float peak = 0.0f;
            for (const auto& ch : out)
                for (float v : ch) peak = std::fmax(peak, std::fabs(v));
            EXPECT_LT(peak, 32768.0f * 40.0f) << rate << " Hz " << angle << " degrees";
            EXPECT_TRUE(std::isfinite(peak));
        }
    }
}

// After the music stops the recursions ring down; the tiny values are cut at each block's end,
// so the output becomes exact zeros and every state holds exact zeros (no denormals).
TEST(Canceller, SilenceAfterDecayIsExactlyZero) {
    for (uint32_t rate : {11025u, 44100u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        StackPreset preset(rate, 256);
        Node node(&g_canceller_interface, MODE_STEREO);
        node.Set(kCancellerSpeakerAngle, 40.0f);
        node.Set(kCancellerEqualization, 1.0f);
        ASSERT_EQ(node.Open(preset.get()), FX_OK);
        fxtest::Run(node, preset, Noise(4096, 1), 256, 2);
        Signal silence(2, std::vector<float>(rate * 4, 0.0f));
        const Signal out = fxtest::Run(node, preset, silence, 256, 2);
        const size_t tail = out[0].size() - 1024;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t t = tail; t < out[ch].size(); ++t)
                ASSERT_EQ(out[ch][t], 0.0f) << "channel " << ch << " frame " << t;
        const Canceller* c = node.as<CancellerNode>()->canceller;
        for (const ShadowFilter& f : c->shadow)
            for (float v : f.w) EXPECT_EQ(v, 0.0f);
        for (const EqualizerFilter& f : c->equalizer)
            for (double v : f.w) EXPECT_EQ(v, 0.0);
        for (const DelayLine* l : {c->left_fed, c->right_fed})
            for (int32_t i = 0; i < l->size; ++i) EXPECT_EQ(l->buffer[i], 0.0f);
        EXPECT_EQ(node.Close(preset.get()), FX_OK);
    }
}

// ---- the slots ------------------------------------------------------------------------------

TEST(Canceller, SlotsOfAClosedNodeAnswerNotReady) {
    StackPreset preset(44100, 64);
    Node node(&g_canceller_interface, MODE_STEREO);
    node.SetDefaults();
    preset.SetFrames(64);
    EXPECT_EQ(node.Process(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(node.Start(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(node.Close(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(node.Open(preset.get()), FX_OK);
    EXPECT_NE(node.as<CancellerNode>()->canceller, nullptr);
    EXPECT_EQ(node.Start(preset.get()), FX_OK);
    EXPECT_EQ(node.Process(preset.get()), FX_OK);
    EXPECT_EQ(node.Close(preset.get()), FX_OK);
    EXPECT_EQ(node.as<CancellerNode>()->canceller, nullptr);
    EXPECT_EQ(node.Close(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(node.Process(preset.get()), FX_ERR_NOT_READY);
}

TEST(Canceller, Parameters) {
    Node node(&g_canceller_interface, MODE_STEREO);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(node.Set(i, 12.5f + i), FX_OK);
    for (uint32_t i = 0; i < 3; ++i) {
        float v = 0;
        uint32_t kind = 0;
        EXPECT_EQ(node.Get(i, &v, &kind), FX_OK);
        EXPECT_EQ(v, 12.5f + i);
        EXPECT_EQ(kind, FX_PARAM_KIND);
    }
    float v = -1.0f;
    EXPECT_EQ(node.Set(3, 1.0f), FX_ERR_BAD_PARAM);
    EXPECT_EQ(node.Get(3, &v), FX_ERR_BAD_PARAM);
    EXPECT_EQ(v, -1.0f);
    uint32_t ms = 99;
    EXPECT_EQ(g_canceller_interface.GetLatency(node.get(), &ms), FX_OK);
    EXPECT_EQ(ms, 0u);
}

// A new angle is heard only after the node is opened again.
TEST(Canceller, SetParamTakesEffectAtTheNextOpen) {
    StackPreset preset(44100, 64);
    Node node(&g_canceller_interface, MODE_STEREO);
    node.SetDefaults();
    ASSERT_EQ(node.Open(preset.get()), FX_OK);
    node.Set(kCancellerSpeakerAngle, 40.0f);
    EXPECT_EQ(node.as<CancellerNode>()->canceller->angle_used, 20);
    ASSERT_EQ(node.Close(preset.get()), FX_OK);
    ASSERT_EQ(node.Open(preset.get()), FX_OK);
    EXPECT_EQ(node.as<CancellerNode>()->canceller->angle_used, 40);
    EXPECT_EQ(node.Close(preset.get()), FX_OK);
}

// A byte copy of an open node gets a canceller of its own; the source keeps its own.
TEST(Canceller, OpenOnACopiedNodeBuildsItsOwnCanceller) {
    StackPreset preset(22050, 64);
    Node source(&g_canceller_interface, MODE_STEREO);
    source.SetDefaults();
    ASSERT_EQ(source.Open(preset.get()), FX_OK);
    Node copy(&g_canceller_interface, MODE_STEREO);
    std::memcpy(copy.get(), source.get(), g_canceller_interface.node_size);
    Canceller* original = source.as<CancellerNode>()->canceller;
    ASSERT_EQ(copy.Open(preset.get()), FX_OK);
    EXPECT_NE(copy.as<CancellerNode>()->canceller, original);
    EXPECT_EQ(source.as<CancellerNode>()->canceller, original);
    EXPECT_EQ(copy.Close(preset.get()), FX_OK);
    EXPECT_EQ(source.Close(preset.get()), FX_OK);
}

}  // namespace
}  // namespace tuvo
