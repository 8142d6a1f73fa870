// The binaural effect's measured interaural differences: binaural_check renders noise at
// azimuths around the head and fails when a level or time difference has the wrong sign or a
// size no human head gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(BinauralCheck, InterauralDifferencesHaveTheRightSignAndAPlausibleSize) {
#ifndef HALVORA_TOOL_binaural_check
    GTEST_SKIP() << "binaural_check is not built";
#else
    const std::string command = std::string("\"") + HALVORA_TOOL_binaural_check + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0);
#endif
}

}  // namespace
