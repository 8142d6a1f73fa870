// The binaural effect's measured interaural differences and the sets' colour: binaural_check
// renders noise at azimuths around the head and fails when a level or time difference has the
// wrong sign or a size no human head gives, or when the diffuse-field average of a stored set
// is not flat within +-1.5 dB from 200 Hz to 0.4 x its rate; the same for the LV2 plug-in's set
// at each of its rates (flat up to 18 kHz, where the measured data ends).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(BinauralCheck, InterauralDifferencesArePlausibleAndTheSetsAreDiffuseFieldFlat) {
#ifndef HALVORA_TOOL_binaural_check
    GTEST_SKIP() << "binaural_check is not built";
#else
    const std::string command = std::string("\"") + HALVORA_TOOL_binaural_check + "\"";
    EXPECT_EQ(std::system((command + " > /dev/null").c_str()), 0);
    for (const char* rate : {"44100", "48000", "88200", "96000"}) {
        EXPECT_EQ(std::system((command + " --rate " + rate + " > /dev/null").c_str()), 0) << rate;
    }
#endif
}

}  // namespace
