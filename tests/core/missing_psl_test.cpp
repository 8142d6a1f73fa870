// A plug-in that carries no preset library, in a folder that has none: one message, and every
// block passes through.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "tests/core/support.h"

namespace {

TEST(MissingPresetLibrary, OneMessageAndPassThrough) {
    qorbtest::TempFolder config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ASSERT_TRUE(qorbtest::Store(qorbtest::Stored{}));
    DspHeader* header = qorb::Header();
    DspModule* module = header->getModule(0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(module->Init(module), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists("qorb.psl"));
    EXPECT_TRUE(std::filesystem::exists(qorb::PackFileName()));  // the pack was unpacked
    size_t count = 0;
    for (size_t at = messages.find("ERROR"); at != std::string::npos;
         at = messages.find("ERROR", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << messages;
    EXPECT_NE(messages.find("ERROR: could not locate 'qorb.psl'"), std::string::npos) << messages;

    const std::vector<int16_t> in = qorbtest::Music(3000, 44100);
    std::vector<int16_t> block = in;
    EXPECT_EQ(module->ModifySamples(module, block.data(), 3000, 16, 2, 44100), 3000);
    EXPECT_EQ(block, in);
    module->Quit(module);
}

}  // namespace
