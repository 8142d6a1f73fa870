// The settings table: its rows are consistent, and reset, the change entry's storing and the
// flags' conversion follow it.
#include "core/setting_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/settings.h"

namespace {

using qorb::Setting;
using qorb::SettingId;
using qorb::SettingKind;

// Walks every row of qorb::kSettings: each needs a non-empty stored name, and rows that are not
// placements must keep minimum <= default <= maximum, with every word choice's value inside that
// range.
TEST(SettingTable, RowsAreConsistent) {
    for (const Setting& s : qorb::kSettings) {
        SCOPED_TRACE(s.stored_name);
        EXPECT_GT(std::strlen(s.stored_name), 0u);
        // Placement rows have no numeric range, so the range, choice and option checks are skipped
        // for them.
        if (s.kind == SettingKind::kPlacement) continue;
        EXPECT_LE(s.minimum, s.default_value);
        EXPECT_LE(s.default_value, s.maximum);
        for (const qorb::SettingChoice& c : s.choices) {
            EXPECT_GE(static_cast<int32_t>(c.value), s.minimum) << c.word;
            EXPECT_LE(static_cast<int32_t>(c.value), s.maximum) << c.word;
        }
        if (s.option) {
            EXPECT_NE(s.label, nullptr);
            EXPECT_NE(s.help, nullptr);
            // A flag has an option for each state; a number has words or a range in a unit.
            if (s.kind == SettingKind::kFlag) {
                EXPECT_NE(s.off_option, nullptr);
            } else {
                EXPECT_TRUE(!s.choices.empty() || s.unit);
            }
        }
    }
    // Every id in qorb::kCommandOrder must map to a row that has an option.
    for (SettingId id : qorb::kCommandOrder) EXPECT_NE(qorb::SettingOf(id).option, nullptr);
}

// Changes two settings and sets the placement length to 44, then expects ResetSettings to bring
// every row back to its default and clear the length to 0.
TEST(SettingTable, ResetGivesEveryDefault) {
    qorb::StoreSettingValue(SettingId::kSpeakerAngle, 33.0f);
    qorb::StoreSettingValue(SettingId::kPad, 1.0f);
    qorb::WindowState.length = 44;
    qorb::ResetSettings();
    for (const Setting& s : qorb::kSettings) {
        EXPECT_EQ(qorb::SettingValue(s.id), static_cast<float>(s.default_value)) << s.stored_name;
    }
    EXPECT_EQ(qorb::WindowState.length, 0u);
}

// Flag values are truncated toward zero: 0.9 gives 0 and -1.5 gives -1. Out-of-range values such
// as 3e9 and -3e9, and NaN, are held as 0.
TEST(SettingTable, FlagsTakeTheTruncatedInteger) {
    const struct {
        float value;
        float held;
    } cases[] = {{1.0f, 1.0f}, {0.9f, 0.0f},  {-1.5f, -1.0f},
                 {3e9f, 0.0f}, {-3e9f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases) {
        qorb::StoreSettingValue(SettingId::kSmooth, c.value);
        EXPECT_EQ(qorb::SettingValue(SettingId::kSmooth), c.held) << c.value;
    }
    qorb::StoreSettingValue(SettingId::kSpeakerAngle, 90.7f);  // whole settings hold the float
    EXPECT_EQ(qorb::SpeakerAngle.load(), 90.7f);
    // The settings are global, so they are reset here to keep the stored 90.7 out of later tests.
    qorb::ResetSettings();
}

}  // namespace
