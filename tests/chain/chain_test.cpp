// chain_test.cpp - the surround chain written once: which stages a block runs, in which order,
// with which values; and the float chain's numeric options, each doing what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chain/float_chain.h"
#include "chain/surround_chain.h"
#include "effects/simd.h"
#include "tests/support/chain_rows.h"
#include "xtalk/design.h"
#include "xtalk/sets.h"

namespace {

using surround::ChainSettings;

// Stages that write down what the chain asks of them.
struct RecordingStages {
    std::string calls;
    void SplitTreble(uint32_t) { calls += "split "; }
    void RenderSpeakers(uint32_t) { calls += "speakers "; }
    void CancelCrosstalk(uint32_t) { calls += "cancel "; }
    void Shelve(uint32_t) { calls += "shelf "; }
    void Output(uint32_t) { calls += "output "; }
    void ReturnTreble(uint32_t) { calls += "treble "; }
    void HoldUnderFullScale(uint32_t) { calls += "over-level"; }
};

TEST(SurroundChain, StagesRunInOrderAndOnlyWhenTheSettingsAskForThem) {
    struct Case {
        bool smooth, bass_cut, pad;
        float loudspeakers;
        const char* calls;
    } cases[] = {
        {false, false, false, 0, "speakers output over-level"},
        {false, false, false, 20, "speakers cancel output over-level"},
        {false, true, false, 30, "speakers cancel shelf output over-level"},
        {false, false, true, 0, "speakers shelf output over-level"},
        {true, false, false, 40, "split speakers cancel output treble over-level"},
        {true, false, false, 0, "split speakers output treble over-level"},
        {true, false, true, 10, "split speakers cancel shelf output treble over-level"},
        {true, true, true, 0, "split speakers shelf output treble over-level"},
    };
    for (const Case& c : cases) {
        ChainSettings s;
        s.smooth = c.smooth;
        s.bass_cut = c.bass_cut;
        s.pad = c.pad;
        s.loudspeakers = c.loudspeakers;
        RecordingStages stages;
        surround::RunChainSlice(stages, surround::PlanFor(s), 64);
        EXPECT_EQ(stages.calls, c.calls) << c.smooth << c.bass_cut << c.pad << c.loudspeakers;
    }
}

TEST(SurroundChain, SettingsMapOntoTheStagesValues) {
    EXPECT_EQ(surround::EqualizationFor(surround::kLowQualityTaps), 0.0f);
    EXPECT_EQ(surround::EqualizationFor(surround::kMediumQualityTaps), 1.0f);
    EXPECT_EQ(surround::EqualizationFor(surround::kHighQualityTaps), 1.0f);
    EXPECT_EQ(surround::ShelfHeightFor(true), -6.0f);
    EXPECT_EQ(surround::ShelfHeightFor(false), 0.0f);
    EXPECT_EQ(surround::ShelfGainFor(true), -6.0f);
    EXPECT_EQ(surround::ShelfGainFor(false), 0.0f);
}

// ---- the float chain's numeric options -------------------------------------------------------

constexpr uint32_t kRate = 44100;

struct Render {
    std::vector<float> l, r;
};

// One row rendered from a fresh chain with the given options, in 256-frame blocks.
Render RenderRow(const chainrows::Row& row, const surround::NumericOptions& options) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    EXPECT_TRUE(chain.Prepare(kRate, options, &problem)) << problem;
    const std::vector<int16_t> pcm = chainrows::Input(chainrows::FramesAt(kRate));
    Render in, out;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        in.l.push_back(pcm[2 * i] / 32768.0f);
        in.r.push_back(pcm[2 * i + 1] / 32768.0f);
    }
    out = in;
    ChainSettings s;
    s.quality = row.quality;
    s.loudspeakers = row.loudspeakers;
    s.smooth = row.smooth;
    s.bass_cut = row.bass_cut;
    s.pad = row.pad;
    s.angle = row.angle;
    for (size_t at = 0; at < in.l.size(); at += 256) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(256, in.l.size() - at));
        chain.Process(s, true, &in.l[at], &in.r[at], &out.l[at], &out.r[at], n);
    }
    return out;
}

bool WholeSteps(const Render& x) {
    for (const std::vector<float>* ch : {&x.l, &x.r})
        for (float v : *ch)
            if (v * 32768.0f != std::nearbyint(v * 32768.0f) || std::fabs(v * 32768.0f) > 32767)
                return false;
    return true;
}

// The first frame where two renders differ, or -1.
long FirstDifference(const Render& a, const Render& b) {
    for (size_t i = 0; i < a.l.size(); ++i)
        if (a.l[i] != b.l[i] || a.r[i] != b.r[i]) return static_cast<long>(i);
    return -1;
}

TEST(FloatChain, EachNumericOptionActsWhereItSays) {
    tuvo::simd::AllowWide(false);
    const chainrows::Row smooth_row{16, 20, true, false, false, 90};
    const chainrows::Row shelf_row{16, 20, false, true, true, 90};
    const chainrows::Row plain_row{16, 20, false, false, false, 90};
    surround::NumericOptions split, output, shelf;
    split.split_to_16_bits = true;
    output.output_to_16_bits = true;
    shelf.shelf_from_library = true;
    const surround::NumericOptions floats;

    // Holding the split to 16 bits changes a row with Smooth, and nothing without it.
    EXPECT_NE(FirstDifference(RenderRow(smooth_row, floats), RenderRow(smooth_row, split)), -1);
    EXPECT_EQ(FirstDifference(RenderRow(plain_row, floats), RenderRow(plain_row, split)), -1);

    // The output in whole steps of 16-bit PCM, held to -32767 .. 32767, in every row: the
    // over-level stage writes 16-bit PCM after the treble, as the player's does.
    EXPECT_FALSE(WholeSteps(RenderRow(plain_row, floats)));
    EXPECT_FALSE(WholeSteps(RenderRow(smooth_row, floats)));
    EXPECT_TRUE(WholeSteps(RenderRow(plain_row, output)));
    EXPECT_TRUE(WholeSteps(RenderRow(shelf_row, output)));
    EXPECT_TRUE(WholeSteps(RenderRow(smooth_row, output)));

    // The library's shelf moves only the first 10 ms of a row with the shelf (the ramp from its
    // design), and nothing without the shelf.
    const Render from_flat = RenderRow(shelf_row, floats);
    const Render from_library = RenderRow(shelf_row, shelf);
    const long first = FirstDifference(from_flat, from_library);
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 8);
    // After the ramp both shelves are the same design; only their memories differ, and a
    // first-order section at 200 Hz forgets that within a few milliseconds.
    const size_t ramp = kRate / 100;
    double largest = 0;
    for (size_t i = 2 * ramp; i < from_flat.l.size(); ++i) {
        largest = std::max(largest, double(std::fabs(from_flat.l[i] - from_library.l[i])));
        largest = std::max(largest, double(std::fabs(from_flat.r[i] - from_library.r[i])));
    }
    EXPECT_LT(largest, 1e-6);
    EXPECT_EQ(FirstDifference(RenderRow(plain_row, floats), RenderRow(plain_row, shelf)), -1);
    tuvo::simd::AllowWide(true);
}

// Reset is a fresh start: after it the same input gives the render of a chain just prepared,
// whatever the chain was doing when it came (mid-glide, another quality and set-up, the shelf
// in its ramp).
TEST(FloatChain, ResetStartsAfresh) {
    std::vector<float> l(4800), r(4800);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        r[i] = 0.2f * std::sin(0.031f * static_cast<float>(i) + 1.0f);
    }
    ChainSettings s;  // the defaults: Smooth, 20 degrees, medium quality
    ChainSettings other = s;
    other.angle = 30;
    other.quality = surround::kHighQualityTaps;
    other.loudspeakers = 40;
    other.bass_cut = true;

    // After the reset: the defaults, and bass cut and pad, whose ramps start again too.
    ChainSettings bass_cut = s, pad = s;
    bass_cut.bass_cut = true;
    pad.pad = true;
    for (const ChainSettings& after : {s, bass_cut, pad}) {
        surround::FloatChain fresh, used;
        ASSERT_TRUE(fresh.Prepare(48000, {}, nullptr));
        ASSERT_TRUE(used.Prepare(48000, {}, nullptr));
        std::vector<float> ref_l(l.size()), ref_r(l.size()), out_l(l.size()), out_r(l.size());
        fresh.Process(after, true, l.data(), r.data(), ref_l.data(), ref_r.data(), 4800);
        used.Process(after, true, l.data(), r.data(), out_l.data(), out_r.data(), 1000);
        used.Process(other, true, l.data(), r.data(), out_l.data(), out_r.data(), 100);
        used.Reset();
        used.Process(after, true, l.data(), r.data(), out_l.data(), out_r.data(), 4800);
        EXPECT_EQ(out_l, ref_l) << after.bass_cut << after.pad;
        EXPECT_EQ(out_r, ref_r) << after.bass_cut << after.pad;
    }
}

// A block of 0 frames takes up no settings: a quality or set-up seen only there, and changed
// back before the next frames, does not set the chain up again.
TEST(FloatChain, ABlockOfNoFramesTakesUpNoSettings) {
    ChainSettings s;
    ChainSettings high = s, headphones = s, designed = s;
    high.quality = surround::kHighQualityTaps;
    headphones.loudspeakers = surround::kHeadphones;
    designed.designed_canceller = true;
    std::vector<float> l(256, 0.1f), r(256, -0.1f), out_l(256), out_r(256);
    for (const ChainSettings& passing : {high, headphones, designed}) {
        surround::FloatChain chain;
        ASSERT_TRUE(chain.Prepare(48000, {}, nullptr));
        chain.Process(s, true, l.data(), r.data(), out_l.data(), out_r.data(), 256);
        chain.Process(passing, true, l.data(), r.data(), out_l.data(), out_r.data(), 0);
        chain.Process(s, true, l.data(), r.data(), out_l.data(), out_r.data(), 256);
        const float* channels[] = {l.data(), r.data()};
        chain.ProcessChannels(passing, true, channels, out_l.data(), out_r.data(), 0);
        chain.ProcessChannels(s, true, channels, out_l.data(), out_r.data(), 256);
        EXPECT_EQ(chain.reconfigurations(), 0u);
    }
}

// ---- the designed canceller in the float chain ------------------------------------------------

std::vector<float> Noise(size_t n, unsigned seed) {
    std::vector<float> x(n);
    uint32_t state = seed;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = 0.25f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

struct Stereo {
    std::vector<float> l, r;
};

// A whole input through a freshly prepared chain, in blocks of the given sizes (cycled).
Stereo Through(uint32_t rate, const ChainSettings& s, const Stereo& in,
               const std::vector<uint32_t>& blocks = {4096}) {
    surround::FloatChain chain;
    EXPECT_TRUE(chain.Prepare(rate, {}, nullptr));
    const char* problem = nullptr;
    EXPECT_TRUE(chain.PrepareCanceller(s, &problem)) << problem;
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    size_t done = 0, i = 0;
    while (done < in.l.size()) {
        const auto n = static_cast<uint32_t>(
            std::min<size_t>(blocks[i++ % blocks.size()], in.l.size() - done));
        chain.Process(s, true, in.l.data() + done, in.r.data() + done, out.l.data() + done,
                      out.r.data() + done, n);
        done += n;
    }
    return out;
}

ChainSettings Designed(float angle, bool smooth) {
    ChainSettings s;
    s.designed_canceller = true;
    s.loudspeakers = angle;
    s.smooth = smooth;
    return s;
}

// What the export promises: the rendering with the designed canceller is the headphone
// rendering through the canceller's four filters (one partition later, the convolution's
// buffering). With Smooth on the treble bypasses the canceller, which leaves the treble alone
// above its hand-over anyway: the two then agree closely instead of exactly.
TEST(FloatChainDesigned, EqualsTheHeadphoneRenderingThroughItsFilters) {
    const uint32_t rate = 44100;
    const Stereo in{Noise(3 * rate / 2, 1), Noise(3 * rate / 2, 2)};
    for (bool smooth : {false, true}) {
        ChainSettings headphones = Designed(30, smooth);
        headphones.loudspeakers = surround::kHeadphones;
        headphones.bass_cut = true;  // the shelf ends both chains
        ChainSettings designed = Designed(30, smooth);
        designed.bass_cut = true;
        const Stereo h = Through(rate, headphones, in);
        const Stereo y = Through(rate, designed, in);

        std::string problem;
        const xtalk::SetPointer set = xtalk::BuiltInSet(rate, &problem);
        ASSERT_TRUE(set) << problem;
        xtalk::Filters f;
        ASSERT_TRUE(xtalk::Design(*set, rate, 30, xtalk::Form::kStandard, &f, &problem));
        const int buffering = f.layout.partition;
        double error = 0.0, level = 0.0;
        for (size_t t = static_cast<size_t>(f.layout.taps) + static_cast<size_t>(buffering);
             t < in.l.size(); t += 7) {
            double want = 0.0;
            const size_t at = t - buffering;
            for (size_t j = 0; j < f.ll.size(); ++j)
                want += double(f.ll[j]) * h.l[at - j] + double(f.lr[j]) * h.r[at - j];
            error += (y.l[t] - want) * (y.l[t] - want);
            level += want * want;
        }
        const double error_db = 10.0 * std::log10(error / level);
        EXPECT_LT(error_db, smooth ? -25.0 : -100.0) << (smooth ? "smooth" : "without smooth");
    }
}

TEST(FloatChainDesigned, ReportsItsLatencyAndTheTrebleWaitsAsLong) {
    surround::FloatChain chain;
    ASSERT_TRUE(chain.Prepare(44100, {}, nullptr));
    ChainSettings s = Designed(20, true);
    EXPECT_EQ(chain.Latency(s), 512u + 256u);
    s.low_latency = true;
    EXPECT_EQ(chain.Latency(s), 64u);
    s.loudspeakers = surround::kHeadphones;
    EXPECT_EQ(chain.Latency(s), 0u);
    s.loudspeakers = 20;
    s.designed_canceller = false;
    EXPECT_EQ(chain.Latency(s), 0u);

    // An impulse: nothing may come out before the convolution's buffering has passed (the
    // transforms' rounding aside), the treble included (it would come at once if it did not
    // wait).
    for (bool low_latency : {false, true}) {
        ChainSettings d = Designed(20, true);
        d.low_latency = low_latency;
        Stereo in{std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f)};
        in.l[100] = 0.5f;
        const Stereo out = Through(44100, d, in);
        const size_t first_allowed = 100 + (low_latency ? 0 : 256);
        double early = 0.0, total = 0.0;
        for (size_t t = 0; t < out.l.size(); ++t) {
            const double e = double(out.l[t]) * out.l[t] + double(out.r[t]) * out.r[t];
            total += e;
            if (t < first_allowed) early += e;
        }
        EXPECT_LT(early, 1e-20 * total) << low_latency;
        EXPECT_GT(total, 0.0);
        // The treble's peak comes with the band below's, at the latency: the output around
        // the impulse's own time (plus the split filters' few samples) holds no treble spike.
        const size_t latency = low_latency ? 64 : 768;
        double near_impulse = 0.0;
        for (size_t t = 100; t < 100 + 16; ++t)
            near_impulse = std::max<double>(near_impulse, std::fabs(out.l[t]));
        double at_latency = 0.0;
        for (size_t t = 100 + latency - 16; t < 100 + latency + 16; ++t)
            at_latency = std::max<double>(at_latency, std::fabs(out.l[t]));
        EXPECT_LT(near_impulse, 0.05 * at_latency) << low_latency;
    }
}

TEST(FloatChainDesigned, OutputDoesNotDependOnTheHostsBlockSize) {
    const Stereo in{Noise(20000, 3), Noise(20000, 4)};
    std::vector<uint32_t> random_blocks(40);
    uint32_t state = 9;
    for (uint32_t& b : random_blocks) {
        state = state * 1664525u + 1013904223u;
        b = 1 + (state >> 16) % 900;
    }
    for (bool low_latency : {false, true}) {
        ChainSettings s = Designed(25, true);
        s.low_latency = low_latency;
        const Stereo ref = Through(48000, s, in, {4096});
        for (const std::vector<uint32_t>& blocks :
             {std::vector<uint32_t>{1}, {63}, {64}, {65}, {4095}, random_blocks}) {
            const Stereo out = Through(48000, s, in, blocks);
            EXPECT_EQ(out.l, ref.l) << "blocks of " << blocks[0] << ", low latency " << low_latency;
            EXPECT_EQ(out.r, ref.r) << "blocks of " << blocks[0] << ", low latency " << low_latency;
        }
    }
}

// The same with the fixed canceller and its equaliser, and with headphones: music that ends in
// silence, so that the recursions' states fall through the tiny values the canceller clears.
// They are cleared on the stream's own grid, never where a host's block happens to end.
TEST(FloatChain, OutputDoesNotDependOnTheHostsBlockSize) {
    Stereo in{Noise(12000, 5), Noise(12000, 6)};
    in.l.resize(60000, 0.0f);
    in.r.resize(60000, 0.0f);
    std::vector<uint32_t> random_blocks(60);
    uint32_t state = 17;
    for (uint32_t& b : random_blocks) {
        state = state * 1664525u + 1013904223u;
        b = 1 + (state >> 16) % 2000;
    }
    for (float loudspeakers : {20.0f, 40.0f, 0.0f}) {
        for (float quality : {surround::kLowQualityTaps, surround::kHighQualityTaps}) {
            ChainSettings s;
            s.loudspeakers = loudspeakers;
            s.quality = quality;
            s.bass_cut = true;
            const Stereo ref = Through(48000, s, in, {60000});
            for (const std::vector<uint32_t>& blocks :
                 {std::vector<uint32_t>{1}, {63}, {64}, {65}, {4095}, random_blocks}) {
                const Stereo out = Through(48000, s, in, blocks);
                const auto where = testing::Message()
                                   << "blocks of " << blocks[0] << ", loudspeakers " << loudspeakers
                                   << ", quality " << quality;
                EXPECT_EQ(out.l, ref.l) << where;
                EXPECT_EQ(out.r, ref.r) << where;
            }
        }
    }
}

// One bad sample from the host (not a number, infinite, or absurdly large) costs a moment of
// sound, never the stream: every output stays finite, and once the recursions have died away
// the chain plays exactly as if the sample had been silence.
TEST(FloatChain, ABadInputSampleDoesNotSilenceTheStream) {
    const float inf = std::numeric_limits<float>::infinity();
    const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -3e38f};
    const uint32_t rate = 48000;
    Stereo clean{Noise(3 * rate, 7), Noise(3 * rate, 8)};
    const size_t at = 1000;
    clean.l[at] = 0.0f;
    ChainSettings designed = Designed(20, true);
    ChainSettings fixed;
    fixed.quality = surround::kHighQualityTaps;
    ChainSettings headphones;
    headphones.loudspeakers = surround::kHeadphones;
    for (const ChainSettings& s : {fixed, designed, headphones}) {
        const Stereo ref = Through(rate, s, clean, {512});
        for (float bad : bad_values) {
            Stereo in = clean;
            in.l[at] = bad;
            const Stereo out = Through(rate, s, in, {512});
            const auto where = testing::Message()
                               << "sample " << bad << ", loudspeakers " << s.loudspeakers
                               << (s.designed_canceller ? " designed" : "");
            EXPECT_TRUE(std::all_of(out.l.begin(), out.l.end(), [](float v) {
                return std::isfinite(v);
            })) << where;
            EXPECT_TRUE(std::all_of(out.r.begin(), out.r.end(), [](float v) {
                return std::isfinite(v);
            })) << where;
            // The last second: the chain plays on as before, to within -80 dBFS (a bad sample is
            // held 60 dB over full scale, and the equalisers' slowest poles take their time).
            double worst = 0.0;
            for (size_t i = out.l.size() - rate; i < out.l.size(); ++i) {
                worst = std::max(worst, static_cast<double>(std::fabs(out.l[i] - ref.l[i])));
                worst = std::max(worst, static_cast<double>(std::fabs(out.r[i] - ref.r[i])));
            }
            EXPECT_LT(worst, 1e-4) << where;
        }
    }
}

// Turning the angle while music plays: the filters glide, so that no step between samples is
// larger than the music's own largest steps before and after.
TEST(FloatChainDesigned, ANewAngleGlidesWithoutAClick) {
    const uint32_t rate = 48000;
    const size_t n = rate;
    Stereo in{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        in.l[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / rate);
        in.r[i] = 0.3f * std::sin(2.0f * 3.14159265f * 660.0f * i / rate + 0.5f);
    }
    surround::FloatChain chain;
    ASSERT_TRUE(chain.Prepare(rate, {}, nullptr));
    Stereo out{std::vector<float>(n), std::vector<float>(n)};
    const size_t change = n / 2 + 77, block = 480;
    const uint32_t before = chain.reconfigurations();
    for (size_t done = 0; done < n; done += block) {
        const ChainSettings s = Designed(done < change ? 20.0f : 45.0f, true);
        chain.Process(s, true, in.l.data() + done, in.r.data() + done, out.l.data() + done,
                      out.r.data() + done, static_cast<uint32_t>(block));
    }
    EXPECT_EQ(chain.reconfigurations(), before) << "a new angle is no restart";
    auto largest_step = [&](size_t from, size_t to) {
        float largest = 0.0f;
        for (size_t i = from + 1; i < to; ++i)
            largest = std::max(
                {largest, std::fabs(out.l[i] - out.l[i - 1]), std::fabs(out.r[i] - out.r[i - 1])});
        return largest;
    };
    const float steady =
        std::max(largest_step(rate / 8, change), largest_step(change + rate / 8, n));
    EXPECT_LE(largest_step(change - 1000, change + 3000), steady);
}

}  // namespace
