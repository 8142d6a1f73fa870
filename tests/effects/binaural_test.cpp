// Tests of the binaural effect: the HRIR lookup and its interpolation, the node's Open, Process
// and Close, direction glides, and what reaches the two ears.
#include "effects/binaural.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/binaural_filter.h"
#include "effects/hrtf.h"
#include "effects/hrtf_cache.h"
#include "effects/pack.h"
#include "tests/support/fx_host.h"

namespace {

using tuvo::BinauralFilter;
using tuvo::BinauralNode;
using tuvo::HrtfCursor;
using tuvo::HrtfSet;

struct Pair {
    std::vector<float> left, right;
    float itd = 0;
};

Pair Lookup(const HrtfSet* set, float elevation, float azimuth, int taps) {
    Pair p{std::vector<float>(taps), std::vector<float>(taps), 0};
    tuvo::HrtfLookup(set, elevation, azimuth, taps, p.left.data(), p.right.data(), &p.itd);
    return p;
}

Pair Stored(const HrtfSet* set, float elevation, float azimuth, int taps) {
    HrtfCursor c = tuvo::HrtfCursorFind(set, elevation, azimuth);
    const float* l;
    const float* r;
    tuvo::HrtfCursorPair(c, &l, &r);
    return {std::vector<float>(l, l + taps), std::vector<float>(r, r + taps),
            tuvo::HrtfCursorItd(c)};
}

// a x p + b x q, ear by ear.
Pair Mix(float a, const Pair& p, float b, const Pair& q) {
    Pair m = p;
    for (size_t i = 0; i < p.left.size(); ++i) {
        m.left[i] = a * p.left[i] + b * q.left[i];
        m.right[i] = a * p.right[i] + b * q.right[i];
    }
    m.itd = a * p.itd + b * q.itd;
    return m;
}

void ExpectPairNear(const Pair& got, const Pair& want, float tolerance) {
    ASSERT_EQ(got.left.size(), want.left.size());
    for (size_t i = 0; i < got.left.size(); ++i) {
        EXPECT_NEAR(got.left[i], want.left[i], tolerance) << "left tap " << i;
        EXPECT_NEAR(got.right[i], want.right[i], tolerance) << "right tap " << i;
    }
    EXPECT_NEAR(got.itd, want.itd, tolerance * 10);
}

class Lookup44100 : public ::testing::Test {
  protected:
    void SetUp() override {
        set = tuvo::HrtfSetForRate(44100);
        ASSERT_NE(set, nullptr) << tuvo::HrtfLastError();
    }
    const HrtfSet* set = nullptr;
};

TEST_F(Lookup44100, GridPointsGiveTheStoredPairExactly) {
    const float points[][2] = {{0, 0},  {0, 30},  {0, -30}, {0, 180}, {-40, 45},
                               {50, 8}, {50, -8}, {90, 0},  {90, 77}, {80, -150}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "elevation " << pt[0] << " azimuth " << pt[1]);
        Pair got = Lookup(set, pt[0], pt[1], 64);
        Pair want = Stored(set, pt[0], pt[1], 64);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.itd, want.itd);
    }
}

TEST_F(Lookup44100, AzimuthMinus180Equals180) {
    for (float el : {-40.0f, 0.0f, 25.0f, 50.0f}) {
        Pair a = Lookup(set, el, -180.0f, 64), b = Lookup(set, el, 180.0f, 64);
        EXPECT_EQ(a.left, b.left) << el;
        EXPECT_EQ(a.right, b.right) << el;
        EXPECT_EQ(a.itd, b.itd) << el;
    }
}

// The set stores one side: the other is its mirror image, on and between grid points.
TEST_F(Lookup44100, LeftSideMirrorsTheRightSide) {
    const float points[][2] = {{0, 30}, {0, 33.3f}, {-35, 101}, {12.5f, 170}, {55, 4}, {85, 60}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "elevation " << pt[0] << " azimuth " << pt[1]);
        Pair right = Lookup(set, pt[0], pt[1], 64);
        Pair left = Lookup(set, pt[0], -pt[1], 64);
        Pair swapped{right.right, right.left, -right.itd};
        ExpectPairNear(left, swapped, 1e-6f);
    }
}

TEST_F(Lookup44100, BetweenGridPointsInterpolatesBilinearly) {
    // Halfway between azimuths 0 and 5 on the 0-degree ring.
    ExpectPairNear(Lookup(set, 0, 2.5f, 64),
                   Mix(0.5f, Stored(set, 0, 0, 64), 0.5f, Stored(set, 0, 5, 64)), 1e-6f);
    // A quarter of the way from 30 to 35 degrees, toward the right and toward the left.
    ExpectPairNear(Lookup(set, 0, 31.25f, 64),
                   Mix(0.75f, Stored(set, 0, 30, 64), 0.25f, Stored(set, 0, 35, 64)), 1e-6f);
    ExpectPairNear(Lookup(set, 0, 358.75f, 64),
                   Mix(0.75f, Stored(set, 0, 0, 64), 0.25f, Stored(set, 0, -5, 64)), 1e-6f);
    // Between rings 0 and 10 at azimuth 0, 3/10 of the way up.
    ExpectPairNear(Lookup(set, 3, 0, 64),
                   Mix(0.7f, Stored(set, 0, 0, 64), 0.3f, Stored(set, 10, 0, 64)), 1e-6f);
    // Below the 90-degree pole: the 80-degree ring (12 azimuths, 30 apart) at 15 degrees,
    // halfway, mixed half and half with the pole's own pair.
    Pair ring80 = Mix(0.5f, Stored(set, 80, 0, 64), 0.5f, Stored(set, 80, 30, 64));
    ExpectPairNear(Lookup(set, 85, 15, 64), Mix(0.5f, ring80, 0.5f, Stored(set, 90, 0, 64)), 1e-6f);
}

TEST_F(Lookup44100, ElevationOutsideTheGridUsesTheOutermostRing) {
    for (float az : {0.0f, 37.0f, -120.0f}) {
        ExpectPairNear(Lookup(set, -40.001f, az, 64), Lookup(set, -40, az, 64), 0);
        ExpectPairNear(Lookup(set, -90, az, 64), Lookup(set, -40, az, 64), 0);
        ExpectPairNear(Lookup(set, 120, az, 64), Lookup(set, 90, az, 64), 0);
    }
}

TEST_F(Lookup44100, DirectionsThatAreNotNumbersCountAsStraightAhead) {
    ExpectPairNear(Lookup(set, NAN, INFINITY, 64), Lookup(set, 0, 0, 64), 0);
}

// A set whose top ring is 40 degrees: elevation 90 takes that ring only.
TEST(LookupSmallSet, ElevationAboveALowTopRingUsesThatRing) {
    std::string info = "22050 2 6 0 3 0\n0 40\n4 2\n";
    std::vector<float> values;
    values.reserve(6 * 6);
    for (int i = 0; i < 6 * 6; ++i) values.push_back(static_cast<float>(i + 1));
    std::vector<uint32_t> block(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        bits = __builtin_bswap32(bits);  // stored big-endian
        std::memcpy(&block[i], &bits, 4);
    }
    HrtfSet* set =
        tuvo::HrtfSetParse("memory", info.data(), info.size(), block.data(), block.size() * 4);
    ASSERT_NE(set, nullptr) << tuvo::HrtfLastError();
    // Ring 40 has two azimuths, 0 and 180 (positions 4 and 5): at 90 degrees it is their mean.
    Pair top = Lookup(set, 90, 90, 3);
    for (int t = 0; t < 3; ++t) {
        EXPECT_FLOAT_EQ(top.left[t], 0.5f * (values[24 + t] + values[30 + t]));
        EXPECT_FLOAT_EQ(top.right[t], 0.5f * (values[27 + t] + values[33 + t]));
    }
    // And at -90 (stepping down from 0 reaches the same 180-degree neighbour).
    Pair other = Lookup(set, 90, -90, 3);
    EXPECT_EQ(other.left, top.left);
    // FIR Length 64 on a set of 3 taps uses 3.
    BinauralFilter* f = tuvo::BinauralFilterCreate(set, 64, tuvo::DELAY_INTERP_LAGRANGE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->taps, 3);
    EXPECT_EQ(f->base_delay, 17);
    tuvo::BinauralFilterFree(f);
    // Formats the filter does not read: flag 4, more than one extra value, fewer than 2 taps.
    set->format_flags |= tuvo::HRTF_UNSUPPORTED;
    EXPECT_EQ(tuvo::BinauralFilterCreate(set, 32, tuvo::DELAY_INTERP_LAGRANGE), nullptr);
    set->format_flags = 0;
    set->extra_length = 2;
    EXPECT_EQ(tuvo::BinauralFilterCreate(set, 32, tuvo::DELAY_INTERP_LAGRANGE), nullptr);
    set->extra_length = 0;
    EXPECT_EQ(tuvo::BinauralFilterCreate(set, 1, tuvo::DELAY_INTERP_LAGRANGE), nullptr);
    tuvo::HrtfSetFree(set);
}

// ---- the FIR filter ------------------------------------------------------------------------

TEST(HrirFilter, ConvolvesInPlaceAcrossBlocks) {
    const float c[] = {1.0f, -0.5f, 0.25f, 2.0f};
    tuvo::HrirFilter* f = tuvo::HrirFilterCreate(4, c);
    ASSERT_NE(f, nullptr);
    std::vector<float> x = {1, 0, 0, 0, 0, 3, 1, -2, 0, 0, 0};
    std::vector<float> want(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < 4 && k <= n; ++k) want[n] += c[k] * x[n - k];
    std::vector<float> y = x;
    tuvo::HrirFilterProcess(f, y.data(), y.data(), 3);
    tuvo::HrirFilterProcess(f, y.data() + 3, y.data() + 3, 5);
    tuvo::HrirFilterProcess(f, y.data() + 8, y.data() + 8, 3);
    EXPECT_EQ(y, want);
    tuvo::HrirFilterFree(f);
}

TEST(HrirFilter, FadeMovesLinearlyAndRestartsFromWhereItIs) {
    const float a[] = {1.0f, 0.0f}, b[] = {0.0f, 1.0f};
    tuvo::HrirFilter* f = tuvo::HrirFilterCreate(2, a);
    ASSERT_NE(f, nullptr);
    tuvo::HrirFilterSetFadeLength(f, 4);
    tuvo::HrirFilterFadeTo(f, b);
    // A constant input of 1: output i of the fade uses (1 - i/4) a + (i/4) b, whose taps sum
    // to 1 while the history is full; the first output sees only c0.
    std::vector<float> ones(6, 1.0f), y(6);
    tuvo::HrirFilterProcess(f, ones.data(), y.data(), 2);
    EXPECT_FLOAT_EQ(y[0], 1.0f);  // c0 = 1, no history yet
    EXPECT_FLOAT_EQ(y[1], 1.0f);  // 0.75 + 0.25
    EXPECT_FLOAT_EQ(f->coefficients[0], 0.5f);
    // Mid-fade, back to a: from 0.5 / 0.5 over 4 samples.
    tuvo::HrirFilterFadeTo(f, a);
    tuvo::HrirFilterProcess(f, ones.data(), y.data(), 3);
    EXPECT_FLOAT_EQ(f->coefficients[0], 0.875f);
    EXPECT_EQ(f->fade_remaining, 1);
    tuvo::HrirFilterProcess(f, ones.data(), y.data(), 1);
    EXPECT_EQ(f->fade_remaining, 0);
    EXPECT_EQ(f->coefficients[0], 1.0f);  // lands exactly
    EXPECT_EQ(f->coefficients[1], 0.0f);
    tuvo::HrirFilterFree(f);
}

// Two-ear filters gliding toward 30 degrees from two other directions, reset mid-glide, play
// from then on exactly what a fresh filter placed at 30 degrees plays: the delays and the HRIR
// fades land on their targets and no history is left. Direction, taps and fade length stay.
TEST_F(Lookup44100, ResetMidGlideGivesTheFreshFilterOfTheTargetDirection) {
    using Filter = std::unique_ptr<BinauralFilter, void (*)(BinauralFilter*)>;
    auto make = [&](float azimuth) {
        Filter f(
            tuvo::BinauralFilterCreate(const_cast<HrtfSet*>(set), 32, tuvo::DELAY_INTERP_LAGRANGE),
            tuvo::BinauralFilterFree);
        tuvo::BinauralFilterSetFadeLength(f.get(), 44);
        tuvo::BinauralFilterSetPositionNow(f.get(), 0.0f, azimuth);
        return f;
    };
    std::vector<float> x(500);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05f * i) * 1000.0f;
    Filter fresh = make(30.0f);
    std::vector<float> want_l(x.size()), want_r(x.size());
    tuvo::BinauralFilterProcess(fresh.get(), x.data(), want_l.data(), want_r.data(), 500);
    for (float from : {-90.0f, 75.0f}) {
        SCOPED_TRACE(from);
        Filter f = make(from);
        std::vector<float> l(x.size()), r(x.size());
        tuvo::BinauralFilterProcess(f.get(), x.data(), l.data(), r.data(), 300);
        tuvo::BinauralFilterSetPosition(f.get(), 0.0f, 30.0f);
        tuvo::BinauralFilterProcess(f.get(), x.data(), l.data(), r.data(), 20);
        ASSERT_GT(f->left_filter->fade_remaining, 0);
        tuvo::BinauralFilterReset(f.get());
        EXPECT_EQ(f->azimuth, 30.0f);
        EXPECT_EQ(f->taps, fresh->taps);
        EXPECT_EQ(f->left_filter->fade_length, 44);
        EXPECT_EQ(f->left_delay->ramp_length, 44);
        tuvo::BinauralFilterProcess(f.get(), x.data(), l.data(), r.data(), 500);
        EXPECT_EQ(l, want_l);
        EXPECT_EQ(r, want_r);
    }
}

// ---- the effect node -----------------------------------------------------------------------

class BinauralNodeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (auto& n : nodes_)
            if (n->as<BinauralNode>()->filter) n->Close(preset.get());
        tuvo::g_binaural_interface.ClassExit(0, 0);
    }
    fxtest::Node& MakeNode(float azimuth, float elevation, float fir) {
        nodes_.push_back(
            std::make_unique<fxtest::Node>(&tuvo::g_binaural_interface, MODE_MONO_TO_STEREO));
        fxtest::Node& n = *nodes_.back();
        n.SetDefaults();
        n.Set(tuvo::kBinauralAzimuth, azimuth);
        n.Set(tuvo::kBinauralElevation, elevation);
        n.Set(tuvo::kBinauralFirLength, fir);
        return n;
    }
    BinauralFilter* Filter(fxtest::Node& n) { return n.as<BinauralNode>()->filter; }

    fxtest::StackPreset preset{44100, 1024};
    std::vector<std::unique_ptr<fxtest::Node>> nodes_;
};

TEST_F(BinauralNodeTest, OpenPlacesTheDirectionAtOnceWithItsDelay) {
    struct Case {
        float elevation, azimuth;
    };
    const Case cases[] = {{0, 30}, {0, -30}, {0, 90}, {-40, -135}, {90, 0}, {10, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "elevation " << c.elevation << " azimuth " << c.azimuth);
        fxtest::Node& n = MakeNode(c.azimuth, c.elevation, 64);
        ASSERT_EQ(n.Open(preset.get()), FX_OK);
        BinauralFilter* f = Filter(n);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(n.as<BinauralNode>()->changed, 0u);
        EXPECT_EQ(f->taps, 64);
        EXPECT_EQ(f->base_delay, 35);
        Pair want = Stored(f->set, c.elevation, c.azimuth, 64);
        EXPECT_EQ(
            std::vector<float>(f->left_filter->coefficients, f->left_filter->coefficients + 64),
            want.left);
        EXPECT_EQ(
            std::vector<float>(f->right_filter->coefficients, f->right_filter->coefficients + 64),
            want.right);
        // The far ear carries the interaural delay, the near ear none.
        EXPECT_EQ(f->left_delay->delay, std::max(want.itd, 0.0f));
        EXPECT_EQ(f->right_delay->delay, std::max(-want.itd, 0.0f));
        EXPECT_EQ(f->left_delay->ramp_length, 44);
        EXPECT_EQ(f->right_delay->ramp_length, 44);
        EXPECT_EQ(f->left_filter->fade_length, 44);
        EXPECT_EQ(f->left_filter->fade_remaining, 0);
        EXPECT_EQ(n.Close(preset.get()), FX_OK);
        EXPECT_EQ(Filter(n), nullptr);
        EXPECT_EQ(n.Close(preset.get()), FX_ERR_NOT_READY);
    }
}

TEST_F(BinauralNodeTest, FadeLengthAndBaseDelayFollowTheRate) {
    const int rates[][3] = {{44100, 44, 35}, {22050, 22, 17}, {11025, 11, 8}};
    for (const auto& r : rates) {
        preset.SetRate(r[0]);
        fxtest::Node& n = MakeNode(45, 0, 32);
        ASSERT_EQ(n.Open(preset.get()), FX_OK) << r[0];
        EXPECT_EQ(Filter(n)->left_filter->fade_length, r[1]);
        EXPECT_EQ(Filter(n)->left_delay->ramp_length, r[1]);
        EXPECT_EQ(Filter(n)->right_delay->ramp_length, r[1]);
        EXPECT_EQ(Filter(n)->base_delay, r[2]);
        EXPECT_EQ(Filter(n)->set->rate, r[0]);
        n.Close(preset.get());
    }
}

TEST_F(BinauralNodeTest, UnsupportedRateIsRefusedAndNothingIsWritten) {
    preset.SetRate(48000);
    fxtest::Node& n = MakeNode(30, 0, 32);
    EXPECT_EQ(n.Open(preset.get()), FX_ERR_NOMEM);
    EXPECT_EQ(Filter(n), nullptr);
    std::fill_n(preset.out(0), 64, 7.0f);
    std::fill_n(preset.out(1), 64, 7.0f);
    preset.SetFrames(64);
    EXPECT_EQ(n.Process(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(n.Start(preset.get()), FX_ERR_NOT_READY);
    EXPECT_EQ(preset.out(0)[10], 7.0f);
    EXPECT_EQ(preset.out(1)[63], 7.0f);
}

TEST_F(BinauralNodeTest, FirLengthIsLimitedByTheSetAndAppliedAtTheNextOpen) {
    fxtest::Node& n = MakeNode(30, 0, 8);
    ASSERT_EQ(n.Open(preset.get()), FX_OK);
    EXPECT_EQ(Filter(n)->taps, 8);
    EXPECT_EQ(n.Set(tuvo::kBinauralFirLength, 16), FX_OK);
    preset.SetFrames(16);
    n.Process(preset.get());
    EXPECT_EQ(Filter(n)->taps, 8);  // a new length alone waits for the next Open
    EXPECT_EQ(Filter(n)->left_filter->fade_remaining, 0);
    n.Close(preset.get());
    ASSERT_EQ(n.Open(preset.get()), FX_OK);
    EXPECT_EQ(Filter(n)->taps, 16);
    n.Close(preset.get());
    // Values a host may store outside the published range stay within what the filter can do.
    const float lengths[][2] = {{64, 64}, {300, 64}, {16.9f, 16}, {0, 2}, {-5, 2}, {NAN, 32}};
    for (const auto& l : lengths) {
        n.Set(tuvo::kBinauralFirLength, l[0]);
        ASSERT_EQ(n.Open(preset.get()), FX_OK) << l[0];
        EXPECT_EQ(Filter(n)->taps, l[1]) << l[0];
        n.Close(preset.get());
    }
}

// A new azimuth, then blocks of 30 frames at 44100 Hz: the 44-sample glide of coefficients and
// left delay ends 14 frames into the second block.
TEST_F(BinauralNodeTest, DirectionChangeGlidesOverOneMillisecond) {
    fxtest::Node& n = MakeNode(0, 0, 64);
    ASSERT_EQ(n.Open(preset.get()), FX_OK);
    BinauralFilter* f = Filter(n);
    const Pair from = Stored(f->set, 0, 0, 64);
    const Pair to = Stored(f->set, 0, 60, 64);
    ASSERT_EQ(n.Set(tuvo::kBinauralAzimuth, 60), FX_OK);
    preset.SetFrames(30);
    std::fill_n(preset.in(0), 30, 0.0f);
    ASSERT_EQ(n.Process(preset.get()), FX_OK);
    EXPECT_EQ(n.as<BinauralNode>()->changed, 0u);
    EXPECT_EQ(f->left_filter->fade_remaining, 14);
    EXPECT_EQ(f->left_delay->ramp_remaining, 14);
    for (int t = 0; t < 64; t += 9) {
        const float expected = from.left[t] + (30.0f / 44.0f) * (to.left[t] - from.left[t]);
        EXPECT_NEAR(f->left_filter->coefficients[t], expected, 1e-5f) << t;
    }
    ASSERT_EQ(from.itd, 0.0f);
    EXPECT_NEAR(f->left_delay->delay, (30.0f / 44.0f) * to.itd, 1e-4f);
    EXPECT_EQ(f->right_delay->delay, 0.0f);
    ASSERT_EQ(n.Process(preset.get()), FX_OK);
    EXPECT_EQ(f->left_filter->fade_remaining, 0);
    EXPECT_EQ(std::vector<float>(f->left_filter->coefficients, f->left_filter->coefficients + 64),
              to.left);
    EXPECT_EQ(std::vector<float>(f->right_filter->coefficients, f->right_filter->coefficients + 64),
              to.right);
    EXPECT_NEAR(f->left_delay->delay, to.itd, 1e-4f);
    EXPECT_EQ(f->right_delay->delay, 0.0f);
    // Setting the same azimuth again is refused and starts nothing.
    EXPECT_EQ(n.Set(tuvo::kBinauralAzimuth, 60), FX_ERR_BAD_PARAM);
    n.Process(preset.get());
    EXPECT_EQ(f->left_filter->fade_remaining, 0);
}

// What reaches the ears: an impulse comes out of the near (right) ear as its HRIR at once, and
// out of the far (left) ear after the ITD; a source on the right is louder and earlier on the
// right; both ears of a node see only the left input.
TEST_F(BinauralNodeTest, ImpulseReachesEachEarThroughItsDelayAndHrir) {
    fxtest::Node& n = MakeNode(90, 0, 64);
    ASSERT_EQ(n.Open(preset.get()), FX_OK);
    const Pair hrir = Stored(Filter(n)->set, 0, 90, 64);
    ASSERT_GT(hrir.itd, 20.0f);
    std::vector<float> in(256, 0.0f), ignored(256, 1000.0f);
    in[0] = 1.0f;
    auto out = fxtest::Run(n, preset, {in, ignored}, 100, 2);
    for (int i = 0; i < 256; ++i) {
        const float want = i < 64 ? hrir.right[i] : 0.0f;
        EXPECT_EQ(out[1][i], want) << i;
    }
    // The left ear is silent until the ITD less the interpolator's reach, then carries the far
    // ear's (weaker) response.
    const int left_start = static_cast<int>(hrir.itd) - 1;
    double early = 0, left_energy = 0, right_energy = 0;
    for (int i = 0; i < 256; ++i) {
        if (i < left_start) early += std::fabs(out[0][i]);
        left_energy += double(out[0][i]) * out[0][i];
        right_energy += double(out[1][i]) * out[1][i];
    }
    EXPECT_EQ(early, 0.0);
    EXPECT_GT(right_energy, 4.0 * left_energy);
    EXPECT_GT(left_energy, 0.0);
}

// Every position keeps its interaural delay: the far ear is |ITD| later than the near ear, which
// is not delayed at all, on grid points and between them, and neither ear goes beyond the
// lines' capacity.
TEST_F(BinauralNodeTest, EarDelaysKeepEachPositionsInterauralDelay) {
    const float positions[][2] = {{0, 0},       {0, 30},    {0, -30}, {0, 90},
                                  {0, -90},     {0, 33.3f}, {0, 135}, {-40, -100},
                                  {12.5f, 170}, {55, 4},    {90, 0}};
    for (int rate : {44100, 22050, 11025}) {
        preset.SetRate(rate);
        fxtest::Node& n = MakeNode(0, 0, 32);
        ASSERT_EQ(n.Open(preset.get()), FX_OK);
        BinauralFilter* f = Filter(n);
        for (const auto& p : positions) {
            SCOPED_TRACE(testing::Message()
                         << rate << " Hz, elevation " << p[0] << " azimuth " << p[1]);
            tuvo::BinauralFilterSetPositionNow(f, p[0], p[1]);
            const float itd = Lookup(f->set, p[0], p[1], 8).itd;
            EXPECT_EQ(f->left_delay->delay - f->right_delay->delay, itd);
            EXPECT_EQ(std::min(f->left_delay->delay, f->right_delay->delay), 0.0f);
            EXPECT_LE(std::max(f->left_delay->delay, f->right_delay->delay),
                      static_cast<float>(f->base_delay));
        }
        n.Close(preset.get());
    }
}

// Energy of a - b over the energy of a, in dB (-inf when equal).
double DifferenceDb(const std::vector<float>& a, const std::vector<float>& b) {
    double ea = 0, ed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ea += double(a[i]) * a[i];
        ed += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10.0 * std::log10(ed / ea);
}

// A source and its mirror image across the median plane reach the ears mirrored: the left ear of
// one is the right ear of the other. So the two virtual speakers of a centred source (the same
// signal at -angle and +angle) give both ears the same sum, in every quality and at every rate.
TEST_F(BinauralNodeTest, MirroredSourcesGiveMirroredEarsAndACentredPairStaysCentred) {
    std::vector<float> noise(4000);
    uint32_t state = 99;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state) / 2147483648.0 * 8000.0);
    }
    for (int rate : {44100, 22050, 11025}) {
        for (float fir : {8.0f, 16.0f, 32.0f, 64.0f}) {
            for (float angle : {10.0f, 33.3f, 90.0f, 120.0f}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, FIR Length " << fir << ", angle " << angle);
                preset.SetRate(rate);
                fxtest::Node& left = MakeNode(-angle, 0, fir);
                fxtest::Node& right = MakeNode(angle, 0, fir);
                ASSERT_EQ(left.Open(preset.get()), FX_OK);
                ASSERT_EQ(right.Open(preset.get()), FX_OK);
                auto a = fxtest::Run(left, preset, {noise}, 500, 2);
                auto b = fxtest::Run(right, preset, {noise}, 500, 2);
                EXPECT_LT(DifferenceDb(a[0], b[1]), -100.0);
                EXPECT_LT(DifferenceDb(a[1], b[0]), -100.0);
                std::vector<float> ear_left(noise.size()), ear_right(noise.size());
                for (size_t i = 0; i < noise.size(); ++i) {
                    ear_left[i] = a[0][i] + b[0][i];
                    ear_right[i] = a[1][i] + b[1][i];
                }
                EXPECT_LT(DifferenceDb(ear_left, ear_right), -60.0);
                left.Close(preset.get());
                right.Close(preset.get());
            }
        }
    }
}

TEST(BinauralTaps, FirLengthKeepsItsLengthInTimeAtEveryRate) {
    struct Case {
        float fir;
        uint32_t rate;
        int32_t taps;
    };
    const Case cases[] = {{8, 44100, 8},  {16, 44100, 16}, {32, 44100, 32},    {8, 22050, 4},
                          {16, 22050, 8}, {32, 22050, 16}, {8, 11025, 2},      {16, 11025, 4},
                          {32, 11025, 8}, {64, 11025, 16}, {16.9f, 44100, 16}, {300, 44100, 128},
                          {0, 44100, 2},  {-5, 11025, 2},  {NAN, 44100, 32},   {NAN, 22050, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(tuvo::BinauralTaps(c.fir, c.rate), c.taps) << c.fir << " at " << c.rate;
}

TEST(BinauralWindow, ShorterFiltersFadeTheRecordsOutOverTheirLastQuarter) {
    std::vector<float> w(64);
    tuvo::BinauralWindow(64, 64, w.data());  // as long as the records: used as they are
    EXPECT_EQ(w, std::vector<float>(64, 1.0f));
    tuvo::BinauralWindow(16, 64, w.data());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(w[i], 1.0f) << i;
    for (int i = 12; i < 16; ++i) {
        EXPECT_LT(w[i], w[i - 1]) << i;
        EXPECT_GT(w[i], 0.0f) << i;
    }
    tuvo::BinauralWindow(2, 64, w.data());
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], 0.5f);
}

TEST_F(BinauralNodeTest, ShorterFiltersUseTheWindowedRecords) {
    fxtest::Node& n = MakeNode(30, 0, 16);
    ASSERT_EQ(n.Open(preset.get()), FX_OK);
    BinauralFilter* f = Filter(n);
    const Pair stored = Stored(f->set, 0, 30, 16);
    std::vector<float> w(16);
    tuvo::BinauralWindow(16, f->set->stored_taps, w.data());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f->left_filter->coefficients[i], stored.left[i] * w[i]) << i;
        EXPECT_EQ(f->right_filter->coefficients[i], stored.right[i] * w[i]) << i;
    }
}

TEST_F(BinauralNodeTest, OpenOnACopiedNodeLeavesTheSourceFilterAlone) {
    // A preset instance is a byte copy of its source's nodes, opened again: the copy builds a
    // filter of its own and both keep working (a shared or freed filter would show here, and
    // under the address sanitizer as a use after free or a double free).
    fxtest::Node& source = MakeNode(30.0f, 0.0f, 32.0f);
    ASSERT_EQ(source.Open(preset.get()), FX_OK);
    BinauralFilter* original = Filter(source);
    fxtest::Node& copy = MakeNode(0.0f, 0.0f, 32.0f);
    std::memcpy(copy.get(), source.get(), tuvo::g_binaural_interface.node_size);
    ASSERT_EQ(copy.Open(preset.get()), FX_OK);
    EXPECT_NE(Filter(copy), original);
    EXPECT_EQ(Filter(source), original);
    std::vector<float> x(256, 0.0f);
    x[0] = 1000.0f;
    auto a = fxtest::Run(source, preset, {x}, 128, 2);
    auto b = fxtest::Run(copy, preset, {x}, 128, 2);
    EXPECT_EQ(a, b);  // same direction, same rendering
}

TEST_F(BinauralNodeTest, TwoOpensAtOneRateLoadTheSetOnce) {
    tuvo::g_binaural_interface.ClassExit(0, 0);  // start with an empty cache
    const uint32_t before = tuvo::HrtfResourceLoadCount();
    fxtest::Node& a = MakeNode(-30, 0, 64);
    fxtest::Node& b = MakeNode(30, 0, 64);
    ASSERT_EQ(a.Open(preset.get()), FX_OK);
    ASSERT_EQ(b.Open(preset.get()), FX_OK);
    EXPECT_EQ(a.as<BinauralNode>()->set, b.as<BinauralNode>()->set);
    EXPECT_EQ(tuvo::HrtfResourceLoadCount(), before + 1);
    // Closing keeps the set cached for the next Open.
    a.Close(preset.get());
    ASSERT_EQ(a.Open(preset.get()), FX_OK);
    EXPECT_EQ(tuvo::HrtfResourceLoadCount(), before + 1);
}

}  // namespace
