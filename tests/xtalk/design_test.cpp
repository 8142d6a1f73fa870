// design_test.cpp - the canceller designed from the built-in set: the figures a listener gets at
// the ears of the set's own head (matched, turned, moved), its colour, gain and latency; and the
// set-ups it refuses.
#include "xtalk/design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "effects/canceller.h"
#include "effects/canceller_table.h"
#include "xtalk/sets.h"
#include "xtalk/simulate.h"

namespace {

using xtalk::Form;

// The fixed canceller as the chain runs it (with its equaliser), over a second.
xtalk::Responses Fixed(int rate, int angle) {
    // The fixed canceller's four impulse responses are each one second long, since hz is also
    // passed as the length.
    std::vector<float> r[4];
    const auto hz = static_cast<uint32_t>(rate);
    EXPECT_TRUE(tuvo::CancellerImpulseResponses(tuvo::CancellerTableFor(hz), hz,
                                                static_cast<float>(angle), 1.0f, hz, r));
    return xtalk::ResponsesOf(r);
}

// What a listener at a desk should get from the designed canceller, at the built-in set's head.
TEST(DesignedCanceller, MeetsItsTargetsAtTheDesignHead) {
    const struct {
        int rate, angle;
    } setups[] = {{44100, 10}, {44100, 20}, {44100, 30}, {44100, 40}, {48000, 20}};
    for (const auto& s : setups) {
        SCOPED_TRACE(testing::Message() << s.angle << " degrees at " << s.rate << " Hz");
        std::string problem;
        // When the set cannot be made, the pointer is empty and problem says why.
        const xtalk::SetPointer set = xtalk::BuiltInSet(s.rate, &problem);
        ASSERT_TRUE(set) << problem;
        xtalk::Filters f;
        ASSERT_TRUE(xtalk::Design(*set, s.rate, s.angle, Form::kStandard, &f, &problem)) << problem;
        const xtalk::Responses designed = xtalk::ResponsesOf(f);

        // An empty listener offset is the head the filters were designed for. The turned and moved
        // cases change only the first or second field of the offset.
        const xtalk::Figures matched = xtalk::Simulate(*set, s.angle, {}, designed);
        const xtalk::Figures turned5 = xtalk::Simulate(*set, s.angle, {5.0, 0.0, 1.0}, designed);
        const xtalk::Figures turned10 = xtalk::Simulate(*set, s.angle, {10.0, 0.0, 1.0}, designed);
        const xtalk::Figures moved = xtalk::Simulate(*set, s.angle, {0.0, 0.02, 1.0}, designed);
        const xtalk::Figures fixed_moved =
            xtalk::Simulate(*set, s.angle, {0.0, 0.02, 1.0}, Fixed(s.rate, s.angle));
        EXPECT_GE(matched.mean_separation, 40.0);
        EXPECT_GE(turned5.mean_separation, 25.0);
        EXPECT_GE(turned10.mean_separation, 19.0);
        // Moving the head 0.02 must cost the designed canceller no more separation than it costs
        // the fixed one at the same offset.
        EXPECT_GE(moved.mean_separation, fixed_moved.mean_separation);
        EXPECT_LE(matched.largest_colour, 0.5);
        EXPECT_LE(xtalk::LargestGainDb(f), 16.5);
        // Latency is in milliseconds. For example, at 44100 Hz, 771 frames is 17.48 ms and passes,
        // while 772 frames is 17.51 ms and fails.
        EXPECT_LE(1000.0 * f.layout.latency() / s.rate, 17.5);
        EXPECT_TRUE(f.symmetric) << "the built-in set is left/right symmetric";
    }
}

// Plain stereo is what the canceller is measured against: it separates a little (the head
// shadow), and colours nothing by definition.
TEST(DesignedCanceller, PlainStereoIsTheReference) {
    std::string problem;
    const xtalk::SetPointer set = xtalk::BuiltInSet(44100, &problem);
    ASSERT_TRUE(set) << problem;
    // Plain stereo passes each channel straight to its own speaker. Its colour is measured against
    // itself and so comes out exactly zero.
    const xtalk::Figures plain = xtalk::Simulate(*set, 30, {}, xtalk::PlainStereo());
    EXPECT_GT(plain.mean_separation, 2.0);
    EXPECT_LT(plain.mean_separation, 10.0);
    EXPECT_EQ(plain.largest_colour, 0.0);
}

TEST(DesignedCanceller, LowLatencyFormStaysUsefulWithin1Point5Ms) {
    for (int rate : {44100, 48000, 88200, 96000}) {
        std::string problem;
        const xtalk::SetPointer set = xtalk::BuiltInSet(rate, &problem);
        ASSERT_TRUE(set) << problem;
        xtalk::Filters f;
        ASSERT_TRUE(xtalk::Design(*set, rate, 20, Form::kLowLatency, &f, &problem)) << problem;
        // The 1.5 ms limit is 66 frames at 44100 Hz and 144 frames at 96000 Hz.
        EXPECT_LE(1000.0 * f.layout.latency() / rate, 1.5) << rate;
        EXPECT_TRUE(f.layout.direct_head);
        if (rate == 44100) {
            const xtalk::Figures matched = xtalk::Simulate(*set, 20, {}, xtalk::ResponsesOf(f));
            // Separation is checked only at 44100 Hz, and with a lower bar (24) than the standard
            // form's 40.
            EXPECT_GE(matched.mean_separation, 24.0);
            EXPECT_LE(matched.largest_colour, 0.5);
        }
    }
}

TEST(DesignedCanceller, EveryRateAndAngleDesignsWithinItsLimits) {
    for (int rate : {11025, 22050, 44100, 48000, 88200, 96000}) {
        std::string problem;
        // Below 44100 Hz the 44100 Hz set serves, as the player uses it.
        const xtalk::SetPointer set = xtalk::BuiltInSet(rate < 44100 ? 44100 : rate, &problem);
        ASSERT_TRUE(set) << problem;
        // Angles 5 and 60 are the accepted limits; 17 and 45 fall between the tested set-ups.
        for (int angle : {5, 17, 45, 60}) {
            xtalk::Filters f;
            ASSERT_TRUE(xtalk::Design(*set, rate, angle, Form::kStandard, &f, &problem)) << problem;
            EXPECT_EQ(f.ll.size(), static_cast<size_t>(f.layout.taps));
            EXPECT_LE(xtalk::LargestGainDb(f), 16.5) << rate << " Hz, " << angle << " degrees";
            EXPECT_LE(1000.0 * f.layout.latency() / rate, 17.5) << rate;
            // Only the ll taps are checked for NaN or infinity.
            for (float v : f.ll) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// A small set of the given rings (elevation, azimuths), every response an impulse.
struct SmallSet {
    std::vector<uint32_t> block;
    tuvo::HrtfSet* set = nullptr;
    // The header text lists the rate, the number of rings, the total positions, "0 4 0", then a
    // line of elevations and a line of azimuth counts. For example, {{0, 12}, {30, 12}} gives 2
    // rings and 24 positions.
    SmallSet(int rate, const std::vector<std::pair<int, int>>& rings) {
        int positions = 0;
        std::string elevations, counts;
        for (const auto& [elevation, azimuths] : rings) {
            positions += azimuths;
            elevations += std::to_string(elevation) + " ";
            counts += std::to_string(azimuths) + " ";
        }
        const std::string info = std::to_string(rate) + " " + std::to_string(rings.size()) + " " +
                                 std::to_string(positions) + " 0 4 0\n" + elevations + "\n" +
                                 counts + "\n";
        for (int p = 0; p < positions; ++p)
            for (int ear = 0; ear < 2; ++ear)
                for (int t = 0; t < 4; ++t) {
                    const float v = t == 0 ? 1.0f : 0.0f;
                    uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    // Each response is four taps, 1 then zeros, written for both ears. The bits of
                    // each float are byte-swapped before storing.
                    block.push_back(__builtin_bswap32(bits));
                }
        // The block's length is given in bytes, four per stored value. The result may be null,
        // which the refusal test asserts against.
        set = tuvo::HrtfSetParse("small", info.data(), info.size(), block.data(), block.size() * 4);
    }
    // Copying is deleted so that the set is freed exactly once.
    ~SmallSet() { tuvo::HrtfSetFree(set); }
    SmallSet(const SmallSet&) = delete;
    SmallSet& operator=(const SmallSet&) = delete;
};

TEST(DesignedCanceller, RefusesWhatItCannotDesignAndSaysWhy) {
    std::string problem;
    const xtalk::SetPointer kemar = xtalk::BuiltInSet(44100, &problem);
    ASSERT_TRUE(kemar) << problem;
    // Both rings sit above ear level, at 30 and 40 degrees of elevation, with 72 directions each.
    const SmallSet high_only(44100, {{30, 72}, {40, 72}});
    const SmallSet coarse(44100, {{0, 12}, {30, 12}});
    ASSERT_NE(high_only.set, nullptr);
    ASSERT_NE(coarse.set, nullptr);
    const struct {
        const tuvo::HrtfSet* set;
        int rate, angle;
        const char* says;
    } cases[] = {
        {kemar.get(), 44100, 4, "5 to 60 degrees to each side, not 4"},
        {kemar.get(), 44100, 61, "5 to 60 degrees to each side, not 61"},
        {kemar.get(), 96000, 30, "is for 44100 Hz and cannot make a canceller for 96000 Hz"},
        {high_only.set, 44100, 30, "no directions level with the ears (its nearest ring is at 30"},
        {coarse.set, 44100, 30, "only 12 directions around the ears"},
    };
    for (const auto& c : cases) {
        xtalk::Filters f;
        std::string why;
        EXPECT_FALSE(xtalk::Design(*c.set, c.rate, c.angle, Form::kStandard, &f, &why)) << c.says;
        // A refusal must both return false and give a reason containing the expected words.
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

}  // namespace
