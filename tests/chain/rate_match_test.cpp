// rate_match_test.cpp - the LV2 plug-in's chain sounds the same at each of its rates: a pink
// noise on the left input reaches the left output with the same octave-band gains, 31.5 Hz to
// 16 kHz, and the same broadband gain at 48000, 88200 and 96000 Hz as at 44100 Hz, for
// headphones and every loudspeaker set-up of both cancellers, every quality, Smooth on and off
// (tools/binaural_check/rate_gains.h measures them from the chain's impulse response).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "chain/surround_chain.h"
#include "tools/binaural_check/rate_gains.h"

namespace {

constexpr double kTolerance = 0.5;  // dB

TEST(RateMatch, EveryRateGivesTheToneOf44100) {
    for (bool designed : {false, true}) {
        for (float setup : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f}) {
            if (designed && setup == 0.0f) continue;
            for (float quality : {surround::kLowQualityTaps, surround::kMediumQualityTaps,
                                  surround::kHighQualityTaps}) {
                for (bool smooth : {false, true}) {
                    surround::ChainSettings s;
                    s.loudspeakers = setup;
                    s.designed_canceller = designed;
                    s.quality = quality;
                    s.smooth = smooth;
                    rate_gains::Gains ref;
                    ASSERT_TRUE(rate_gains::Measure(44100, s, &ref));
                    for (uint32_t rate : {48000u, 88200u, 96000u}) {
                        rate_gains::Gains g;
                        ASSERT_TRUE(rate_gains::Measure(rate, s, &g)) << rate;
                        const auto where = testing::Message()
                                           << rate << " Hz, " << (designed ? "designed" : "fixed")
                                           << " set-up " << setup << ", quality " << quality
                                           << ", smooth " << smooth;
                        EXPECT_NEAR(g.broadband_db, ref.broadband_db, kTolerance) << where;
                        for (int b = 0; b < rate_gains::kBandCount; ++b) {
                            EXPECT_NEAR(g.band_db[b], ref.band_db[b], kTolerance)
                                << where << ", octave at " << rate_gains::kBandCentres[b] << " Hz";
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
