// rate_match_test.cpp - the LV2 plug-in's chain sounds the same at each of its rates: a pink
// noise on the left input reaches the left output with the same octave-band gains at 48000,
// 88200 and 96000 Hz as at 44100 Hz, for headphones and every loudspeaker set-up of the fixed
// canceller, at the qualities that equalise the canceller (tools/binaural_check/rate_gains.h
// measures them from the chain's impulse response).
//
// Up to the 4 kHz octave the bands are compared with Smooth off, where all of the band passes
// the binaural filters and the canceller; with Smooth on (the default) the broadband gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "chain/surround_chain.h"
#include "tools/binaural_check/rate_gains.h"

namespace {

constexpr double kTolerance = 0.5;    // dB
constexpr int kLastBandCompared = 7;  // the 4 kHz octave

TEST(RateMatch, EveryRateGivesTheToneOf44100) {
    for (float setup : {0.0f, 10.0f, 20.0f, 30.0f, 40.0f}) {
        for (float quality : {surround::kMediumQualityTaps, surround::kHighQualityTaps}) {
            for (bool smooth : {false, true}) {
                surround::ChainSettings s;
                s.loudspeakers = setup;
                s.quality = quality;
                s.smooth = smooth;
                rate_gains::Gains ref;
                ASSERT_TRUE(rate_gains::Measure(44100, s, &ref));
                for (uint32_t rate : {48000u, 88200u, 96000u}) {
                    rate_gains::Gains g;
                    ASSERT_TRUE(rate_gains::Measure(rate, s, &g)) << rate;
                    const auto where = testing::Message()
                                       << rate << " Hz, set-up " << setup << ", quality " << quality
                                       << ", smooth " << smooth;
                    EXPECT_NEAR(g.broadband_db, ref.broadband_db, kTolerance) << where;
                    if (smooth) continue;
                    for (int b = 0; b <= kLastBandCompared; ++b) {
                        EXPECT_NEAR(g.band_db[b], ref.band_db[b], kTolerance)
                            << where << ", octave at " << rate_gains::kBandCentres[b] << " Hz";
                    }
                }
            }
        }
    }
}

}  // namespace
