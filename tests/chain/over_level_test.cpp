// over_level_test.cpp - the over-level stage: the knee itself (exactly the identity below its
// threshold, continuous and monotonic through it, always under full scale) and its counts; and
// the float chain with it: a loud master never sits at full scale in any set-up, stereo or
// 5.1, on or off, and a track 6 dB lower comes out exactly as the chain makes it.
#include "chain/over_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chain/float_chain.h"
#include "effects/simd.h"
#include "tools/over_level/loud_master.h"

namespace {

using surround::ChainSettings;
using surround::kOverLevelCeiling;
using surround::kOverLevelThreshold;
using surround::OverLevel;

bool SameBits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// ---- the knee ---------------------------------------------------------------------------------

TEST(OverLevelKnee, LeavesEverySampleUpToTheThresholdExactlyAsItIs) {
    const float cases[] = {0.0f,      -0.0f,      1e-30f,     -1e-42f,  0.5f,      1.0f, -1.0f,
                           12345.68f, -20000.25f, 29203.999f, 29204.0f, -29204.0f, 1e4f, -1e4f};
    for (float x : cases) EXPECT_TRUE(SameBits(OverLevel(x), x)) << x;
    // Every whole step of 16-bit PCM up to the threshold, and the quarters between them.
    for (int step = -29204 * 4; step <= 29204 * 4; ++step) {
        const float x = static_cast<float>(step) / 4.0f;
        ASSERT_TRUE(SameBits(OverLevel(x), x)) << x;
    }
}

// The level swept from below the threshold to far over full scale: no step where the knee
// starts to act (the output never moves by more than the input, and the slope at the threshold
// is 1 from both sides), never falling, never reaching full scale, alike for both polarities.
TEST(OverLevelKnee, BendsContinuouslyAndMonotonicallyTowardFullScale) {
    const float step = 0.125f;
    const float start = kOverLevelThreshold - 2000.0f;
    float before = OverLevel(start);
    for (int k = 1; start + static_cast<float>(k) * step < 8.0f * kOverLevelCeiling; ++k) {
        const float x = start + static_cast<float>(k) * step;
        const float y = OverLevel(x);
        ASSERT_GE(y, before) << x;
        ASSERT_LE(y - before, step) << x;
        ASSERT_LT(y, kOverLevelCeiling) << x;
        ASSERT_TRUE(SameBits(OverLevel(-x), -y)) << x;
        before = y;
    }
    // The slope just above the threshold, against 1 just below it.
    for (float h : {0.25f, 1.0f, 4.0f}) {
        const double slope = (double{OverLevel(kOverLevelThreshold + h)} - kOverLevelThreshold) / h;
        EXPECT_GT(slope, 0.998) << h;
        EXPECT_LE(slope, 1.0) << h;
    }
    // Where it ends up: a sample at full scale 0.5 dB under it, one 6 dB over within 0.1 dB.
    auto under_full_scale_db = [](float x) {
        return 20.0 * std::log10(kOverLevelCeiling / double{OverLevel(x)});
    };
    EXPECT_NEAR(under_full_scale_db(kOverLevelCeiling), 0.49, 0.01);
    EXPECT_LT(under_full_scale_db(2.0f * kOverLevelCeiling), 0.1);
    EXPECT_GT(under_full_scale_db(2.0f * kOverLevelCeiling), 0.0);
}

TEST(OverLevelKnee, InfinityGivesTheCeilingAndNotANumberPassesAsItIs) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(OverLevel(inf), kOverLevelCeiling);
    EXPECT_EQ(OverLevel(-inf), -kOverLevelCeiling);
    EXPECT_EQ(OverLevel(3e38f), kOverLevelCeiling);
    EXPECT_TRUE(std::isnan(OverLevel(std::numeric_limits<float>::quiet_NaN())));
}

TEST(OverLevelCounts, CountWhatTheStageLoweredAndItsLowestGain) {
    surround::OverLevelCounts counts;
    EXPECT_EQ(counts.LowestGain(), 1.0);
    std::vector<float> x = {100.0f, -29204.0f, 29300.0f, -33000.0f, 40000.0f, 0.0f};
    const std::vector<float> original = x;
    surround::HoldUnderFullScale(x.data(), static_cast<uint32_t>(x.size()), &counts);
    EXPECT_EQ(counts.samples, 6u);
    EXPECT_EQ(counts.softened, 3u);  // 29300, -33000, 40000
    EXPECT_EQ(counts.over, 2u);      // -33000, 40000
    EXPECT_EQ(counts.largest, 40000.0f);
    EXPECT_DOUBLE_EQ(counts.LowestGain(), double{OverLevel(40000.0f)} / 40000.0);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(SameBits(x[i], OverLevel(original[i])));
    surround::HoldUnderFullScale(x.data(), static_cast<uint32_t>(x.size()), &counts);
    // Held again: the held samples are above the threshold still, none above full scale.
    EXPECT_EQ(counts.samples, 12u);
    EXPECT_EQ(counts.softened, 6u);
    EXPECT_EQ(counts.over, 2u);
}

// ---- the float chain --------------------------------------------------------------------------

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 3.0;

struct Stereo {
    std::vector<float> l, r;
};

// The loud master (-10 LUFS, peak at full scale) and the same 6 dB lower, as a float host's
// samples.
const std::vector<int16_t>& LoudMaster() {
    static const std::vector<int16_t> pcm = overlevel::Master(kRate, kSeconds, -10.0);
    return pcm;
}

Stereo FromPcm(const std::vector<int16_t>& pcm, float gain = 1.0f) {
    Stereo s;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        s.l.push_back(gain * pcm[2 * i] / 32768.0f);
        s.r.push_back(gain * pcm[2 * i + 1] / 32768.0f);
    }
    return s;
}

// Every set-up: headphones, the fixed canceller at each angle, the designed one in both forms;
// with and without Smooth and the bass cut; the qualities in turn.
struct ListeningSetup {
    std::string name;
    ChainSettings settings;
};

std::vector<ListeningSetup> ListeningSetups() {
    struct Speakers {
        const char* name;
        float angle;
        bool designed, low_latency;
    } const speakers[] = {{"headphones", 0, false, false},
                          {"loudspeakers 10", 10, false, false},
                          {"loudspeakers 20", 20, false, false},
                          {"loudspeakers 30", 30, false, false},
                          {"loudspeakers 40", 40, false, false},
                          {"designed 25", 25, true, false},
                          {"designed low latency 15", 15, true, true}};
    const float qualities[] = {surround::kLowQualityTaps, surround::kMediumQualityTaps,
                               surround::kHighQualityTaps};
    std::vector<ListeningSetup> setups;
    int n = 0;
    for (const Speakers& s : speakers) {
        for (bool smooth : {true, false}) {
            for (bool bass_cut : {false, true}) {
                ChainSettings c;
                c.loudspeakers = s.angle;
                c.designed_canceller = s.designed;
                c.low_latency = s.low_latency;
                c.smooth = smooth;
                c.bass_cut = bass_cut;
                c.quality = qualities[n++ % 3];
                setups.push_back({std::string(s.name) + (smooth ? ", smooth" : "") +
                                      (bass_cut ? ", bass cut" : "") + ", quality " +
                                      std::to_string(static_cast<int>(c.quality)),
                                  c});
            }
        }
    }
    return setups;
}

// A render through a fresh chain in blocks of 1024 frames, with what its stage counted.
Stereo Render(const ChainSettings& settings, const Stereo& in,
              surround::OverLevelCounts* counts = nullptr) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    EXPECT_TRUE(chain.Prepare(kRate, {}, &problem)) << problem;
    EXPECT_TRUE(chain.PrepareCanceller(settings, &problem)) << problem;
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (size_t at = 0; at < in.l.size(); at += 1024) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(1024, in.l.size() - at));
        chain.Process(settings, true, &in.l[at], &in.r[at], &out.l[at], &out.r[at], n);
    }
    if (counts) *counts = chain.over_level();
    return out;
}

// Frames where a channel sits at full scale twice in a row (|x| >= 1: flat-topped).
size_t FlatTops(const std::vector<float>& x) {
    size_t n = 0;
    for (size_t i = 1; i < x.size(); ++i)
        n += std::fabs(x[i - 1]) >= 1.0f && std::fabs(x[i]) >= 1.0f;
    return n;
}

float Peak(const Stereo& s) {
    float peak = 0;
    for (const std::vector<float>* ch : {&s.l, &s.r})
        for (float v : *ch) peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST(FloatChainOverLevel, ALoudMasterNeverSitsAtFullScaleInAnySetup) {
    tuvo::simd::AllowWide(false);
    const Stereo in = FromPcm(LoudMaster());
    for (const ListeningSetup& setup : ListeningSetups()) {
        SCOPED_TRACE(setup.name);
        surround::OverLevelCounts counts;
        const Stereo out = Render(setup.settings, in, &counts);
        EXPECT_EQ(FlatTops(out.l) + FlatTops(out.r), 0u);
        EXPECT_LT(Peak(out), 1.0f);
        EXPECT_EQ(counts.samples, 2 * in.l.size());
        EXPECT_LE(counts.over, counts.softened);
        EXPECT_EQ(counts.softened > 0, counts.LowestGain() < 1.0);
        // The master really goes over where the chain lifts it most: the stage had work to do.
        if (setup.settings.loudspeakers == surround::kHeadphones && !setup.settings.bass_cut) {
            EXPECT_GT(counts.over, 0u);
        }
    }
    tuvo::simd::AllowWide(true);
}

// The chain is linear and its float arithmetic scales exactly by powers of two: the render of a
// quarter of the input, four times over, is the chain's output without any stage (twelve dB
// further from the threshold). A track 6 dB below full scale comes out exactly that.
TEST(FloatChainOverLevel, ATrackSixDecibelsLowerComesOutExactlyAsTheChainMakesIt) {
    tuvo::simd::AllowWide(false);
    const Stereo quiet = FromPcm(LoudMaster(), 0.5f);
    Stereo quarter = quiet;
    for (size_t i = 0; i < quarter.l.size(); ++i) quarter.l[i] *= 0.25f, quarter.r[i] *= 0.25f;
    for (const ListeningSetup& setup : ListeningSetups()) {
        SCOPED_TRACE(setup.name);
        surround::OverLevelCounts counts;
        const Stereo out = Render(setup.settings, quiet, &counts);
        const Stereo reference = Render(setup.settings, quarter);
        EXPECT_EQ(counts.softened, 0u);
        size_t differing = 0;
        for (size_t i = 0; i < out.l.size(); ++i) {
            differing += !SameBits(out.l[i], 4.0f * reference.l[i]);
            differing += !SameBits(out.r[i], 4.0f * reference.r[i]);
        }
        EXPECT_EQ(differing, 0u);
    }
    tuvo::simd::AllowWide(true);
}

// 5.1 made of the loud master: the chain's rendering and, switched off, its downmix (a sum of up
// to three channels at full scale) both leave under full scale.
TEST(FloatChainOverLevel, FiveOneAndItsDownmixStayUnderFullScale) {
    const Stereo m = FromPcm(LoudMaster());
    const size_t frames = m.l.size();
    std::vector<float> centre(frames);
    for (size_t i = 0; i < frames; ++i) centre[i] = 0.5f * (m.l[i] + m.r[i]);
    // FL FR FC LFE BL BR
    const float* channels[6] = {m.l.data(),    m.r.data(), centre.data(),
                                centre.data(), m.l.data(), m.r.data()};
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "rendered" : "downmix");
        surround::FloatChain chain;
        const char* problem = nullptr;
        ASSERT_TRUE(chain.Prepare(kRate, {}, &problem, {}, surround::Layout51())) << problem;
        ChainSettings settings;
        settings.loudspeakers = surround::kHeadphones;
        Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
        for (size_t at = 0; at < frames; at += 1024) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(1024, frames - at));
            const float* block[6];
            for (int c = 0; c < 6; ++c) block[c] = channels[c] + at;
            chain.ProcessChannels(settings, enabled, block, &out.l[at], &out.r[at], n);
        }
        EXPECT_EQ(FlatTops(out.l) + FlatTops(out.r), 0u);
        EXPECT_LT(Peak(out), 1.0f);
        EXPECT_GT(chain.over_level().over, 0u);  // without the stage it would have clipped
    }
}

// Off, a stereo input passes exactly as it came, even above full scale: the stage belongs to
// the chain's rendering.
TEST(FloatChainOverLevel, SwitchedOffStereoPassesUntouched) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    ASSERT_TRUE(chain.Prepare(kRate, {}, &problem)) << problem;
    std::vector<float> l = {0.95f, 1.5f, -2.0f, 0.0f}, r = {-0.999f, 1.0f, 3.0f, -1.0f};
    std::vector<float> out_l(4), out_r(4);
    chain.Process(ChainSettings{}, false, l.data(), r.data(), out_l.data(), out_r.data(), 4);
    EXPECT_EQ(out_l, l);
    EXPECT_EQ(out_r, r);
    EXPECT_EQ(chain.over_level().samples, 0u);
}

}  // namespace
