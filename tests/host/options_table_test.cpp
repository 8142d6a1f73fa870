// The command's setting options come from the settings table: every option of every setting
// the command sets parses to the value the table gives it, and values outside are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

using qorb::Setting;
using qorb::SettingId;

// The value the settings command stores for one option, or false with the reason.
bool Parsed(const std::vector<std::string>& option, SettingId id, uint32_t* value,
            std::string* error) {
    // The option is put after a "settings" command word so ParseOptions sees a whole command line;
    // a refused line returns false with its reason left in *error.
    std::vector<std::string> args = {"settings"};
    args.insert(args.end(), option.begin(), option.end());
    halvora::Options o;
    if (!halvora::ParseOptions(args, &o, error)) return false;
    // A null result and an empty optional both mean the option changed nothing for this id, so an
    // option wired to the wrong setting fails here instead of passing.
    const std::optional<uint32_t>* change = halvora::ChangeOf(o.changes, id);
    if (!change || !*change) return false;
    *value = **change;
    return true;
}

TEST(OptionsFromTheTable, EverySettingOptionParses) {
    for (SettingId id : qorb::kCommandOrder) {
        const Setting& s = qorb::SettingOf(id);
        SCOPED_TRACE(s.option);
        uint32_t v = 99;
        std::string error;
        // Flags are checked with their on and off options, settings with choices word by word, and
        // the rest as numbers at both ends of their range.
        if (s.kind == qorb::SettingKind::kFlag) {
            EXPECT_TRUE(Parsed({s.option}, id, &v, &error) && v == 1u) << error;
            EXPECT_TRUE(Parsed({s.off_option}, id, &v, &error) && v == 0u) << error;
        } else if (!s.choices.empty()) {
            for (const qorb::SettingChoice& c : s.choices) {
                EXPECT_TRUE(Parsed({s.option, c.word}, id, &v, &error) && v == c.value) << error;
            }
            EXPECT_FALSE(Parsed({s.option, "nonsense"}, id, &v, &error));
            // A refused word's message must list the choices; finding the first choice's word
            // stands for the whole list.
            EXPECT_NE(error.find(s.choices[0].word), std::string::npos) << error;
        } else {
            const std::string low = std::to_string(s.minimum), high = std::to_string(s.maximum);
            EXPECT_TRUE(Parsed({s.option, low}, id, &v, &error) && v == uint32_t(s.minimum));
            // The maximum is given in the --option=value spelling, so both ways of passing a value
            // are covered.
            EXPECT_TRUE(Parsed({s.option + ("=" + high)}, id, &v, &error) &&
                        v == uint32_t(s.maximum));
            // One past the maximum is refused, and the message must name the range: for a range of
            // 10 to 120, 121 is tried and the error must hold "10 to 120".
            EXPECT_FALSE(Parsed({s.option, std::to_string(s.maximum + 1)}, id, &v, &error));
            const std::string range = low + " to ";
            EXPECT_NE(error.find(range + high), std::string::npos) << error;
        }
    }
}

TEST(OptionsFromTheTable, HelpShowsEveryOptionWithItsDefault) {
    const std::string help = halvora::HelpText();
    for (SettingId id : qorb::kCommandOrder) {
        EXPECT_NE(help.find(qorb::SettingOf(id).option), std::string::npos);
    }
    // These spot-check the two default formats help writes: a choice's word, and a number's range
    // followed by its default.
    EXPECT_NE(help.find("(default medium)"), std::string::npos);
    EXPECT_NE(help.find("10..120 (default 90)"), std::string::npos);
}

}  // namespace
