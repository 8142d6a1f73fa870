// A preset library edited so that a control the surround path drives has moved, been renamed or
// lost its effect: start-up names the control in one message and every block passes through,
// instead of the path driving whatever parameter the slot now holds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/host_folder.h"
#include "core/plugin.h"
#include "tests/core/support.h"
#include "tests/support/messages.h"

namespace {

std::string ShippedLibrary() {
    std::ifstream in(QORB_PSL_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The library with `from` replaced by `to` inside the section [section] only.
std::string Edited(const std::string& section, const std::string& from, const std::string& to) {
    std::string text = ShippedLibrary();
    const size_t start = text.find("[" + section + "]");
    const size_t end = text.find("\n[", start + 1);
    const size_t at = text.find(from, start);
    EXPECT_NE(start, std::string::npos) << section;
    EXPECT_LT(at, end) << from;
    if (at < end) text.replace(at, from.size(), to);
    return text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(EditedPresetLibrary, MismatchIsNamedAndAudioPasses) {
    qorbtest::TempFolder config;
    testsupport::UseEmptySettingsStore(config.path());
    ASSERT_TRUE(qorbtest::Store(qorbtest::Stored{}));
    DspModule* module = qorb::Header()->getModule(0);
    const struct {
        const char* what;
        std::string library;
        const char* message;  // empty: the library fits
    } cases[] = {
        {"shipped library", ShippedLibrary(), ""},
        {"FIR Length moved to slot 3", Edited("PRESET0001", "Ctrl0002", "Ctrl0003"),
         "preset 'Position' has no control 2 'FIR Length'"},
        {"Equalization renamed", Edited("PRESET0000", "Equalization", "Equalisation"),
         "preset 'XCancel' has no control 1 'Equalization'"},
        {"shelf Height and Gain exchanged",
         Edited("PRESET0002", "1, Height, -20.00", "2, Gain, -20.00"),
         "preset 'Low Shelf' has no control 1 'Height'"},
        {"low band Freq aimed at an effect not in the chain",
         Edited("PRESET0003", "1, 32025, 0, 0, Freq", "1, 32026, 0, 0, Freq"),
         "preset 'LP2 Filter' has no control 0 'Freq'"},
    };
    const std::vector<int16_t> music = qorbtest::Music(3000, 44100);
    const std::string folder = qorb::ChooseHostFolder(platform::HostProgramPath());
    ASSERT_FALSE(folder.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The plug-in carries no library of its own here: it uses the one in its folder.
        std::ofstream(testsupport::PathOf(folder + "/qorb.psl"), std::ios::binary | std::ios::trunc)
            << c.library;
        testsupport::MessageCatcher catcher;  // boxes on Windows are answered, not waited for
        EXPECT_EQ(module->Init(module), 0);
        const std::string messages = catcher.Stop();
        std::vector<int16_t> block = music;
        EXPECT_EQ(module->ModifySamples(module, block.data(), 3000, 16, 2, 44100), 3000);
        module->Quit(module);
        if (*c.message == '\0') {
            EXPECT_EQ(Count(messages, "ERROR"), 0u) << messages;
            EXPECT_NE(block, music);  // rendered
        } else {
            EXPECT_EQ(Count(messages, "ERROR"), 1u) << messages;
            EXPECT_NE(messages.find(std::string(qorb::kPresetLibraryMismatchText) + c.message),
                      std::string::npos)
                << messages;
            EXPECT_EQ(block, music);  // passed through
        }
    }
}

}  // namespace
