// A plug-in that carries no preset library, in a folder that has none: one message, and every
// block passes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "tests/core/support.h"
#include "tests/support/messages.h"

namespace {

TEST(MissingPresetLibrary, OneMessageAndPassThrough) {
    qorbtest::TempFolder config;
    testsupport::UseEmptySettingsStore(config.path());
    ASSERT_TRUE(qorbtest::Store(qorbtest::Stored{}));
    DspHeader* header = qorb::Header();
    DspModule* module = header->getModule(0);

    testsupport::MessageCatcher catcher;  // boxes on Windows are answered, not waited for
    EXPECT_EQ(module->Init(module), 0);
    const std::string messages = catcher.Stop();
    EXPECT_FALSE(std::filesystem::exists("qorb.psl"));
    EXPECT_TRUE(std::filesystem::exists(qorb::PackFileName()));  // the pack was unpacked
    const std::vector<testsupport::ShownMessage> shown = catcher.Messages();
    ASSERT_EQ(shown.size(), 1u) << messages;
    EXPECT_EQ(shown[0].text, "ERROR: could not locate 'qorb.psl'");
    EXPECT_EQ(shown[0].caption, "Error");  // the system's default caption
#ifdef _WIN32
    EXPECT_TRUE(shown[0].icon_known);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::kError);
#endif

    const std::vector<int16_t> in = qorbtest::Music(3000, 44100);
    std::vector<int16_t> block = in;
    EXPECT_EQ(module->ModifySamples(module, block.data(), 3000, 16, 2, 44100), 3000);
    EXPECT_EQ(block, in);
    module->Quit(module);
}

}  // namespace
