// The halvora command line: what each option sets and which lines are refused.
#include "host/options.h"

#include <gtest/gtest.h>

#include "host/render.h"
#include "host/stored_settings.h"
#include "tests/support/test_env.h"

namespace {

using halvora::Command;
using halvora::Options;

// A refused line is recorded as a test failure, but the Options are still returned, so the
// caller's checks run on whatever was parsed.
Options Parse(const std::vector<std::string>& args, std::string* error = nullptr) {
    Options o;
    std::string e;
    EXPECT_TRUE(halvora::ParseOptions(args, &o, &e)) << e;
    if (error) *error = e;
    return o;
}

// Setting options, the two file names and the other render options mix in any order; "-" is
// accepted as the output name.
TEST(Options, RenderWithEverySetting) {
    const Options o = Parse({"render", "--off", "--angle", "60", "--no-smooth", "--bass-cut",
                             "--pad", "--quality=high", "--speakers", "headphones", "in.flac", "-",
                             "--upmix", "--no-resample", "-q", "--type", "au"});
    EXPECT_EQ(o.command, Command::kRender);
    EXPECT_EQ(o.input, "in.flac");
    EXPECT_EQ(o.output, "-");
    EXPECT_EQ(o.changes.on_off, 0u);
    EXPECT_EQ(o.changes.speaker_angle, 60u);
    EXPECT_EQ(o.changes.smooth, 0u);
    EXPECT_EQ(o.changes.bass_cut, 1u);
    EXPECT_EQ(o.changes.pad, 1u);
    // Quality words are stored as numbers: "high" gives 32 here, and "low" gives 8 below.
    EXPECT_EQ(o.changes.quality, 32u);
    // "headphones" is stored as a loudspeaker angle of 0.
    EXPECT_EQ(o.changes.xcancel_angle, 0u);
    EXPECT_TRUE(o.upmix);
    EXPECT_FALSE(o.resample);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.output_type, "au");
}

TEST(Options, UnsetSettingsAreKept) {
    const Options o = Parse({"render", "a.wav", "b.wav"});
    // With no setting option nothing is marked changed, and resampling is on unless --no-resample
    // is given.
    EXPECT_FALSE(o.changes.any());
    EXPECT_TRUE(o.resample);
    const Options s = Parse({"settings", "--speakers", "40", "--quality", "low", "--on"});
    EXPECT_EQ(s.command, Command::kSettings);
    EXPECT_EQ(s.changes.xcancel_angle, 40u);
    EXPECT_EQ(s.changes.quality, 8u);
    EXPECT_EQ(s.changes.on_off, 1u);
}

TEST(Options, HelpWinsAnywhere) {
    // A help option wins wherever it appears, even after a command word that would otherwise need
    // files.
    EXPECT_EQ(Parse({"--help"}).command, Command::kHelp);
    EXPECT_EQ(Parse({"render", "-h"}).command, Command::kHelp);
    EXPECT_EQ(Parse({"--version"}).command, Command::kVersion);
}

// Each line must be refused with a message containing its reason; only part of the message is
// matched, so the wording around it may change.
TEST(Options, RefusedLinesSayWhy) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no command"},
        {{"play"}, "unknown command 'play'"},
        {{"render", "a.wav"}, "render wants an input and an output"},
        {{"render", "a", "b", "c"}, "render wants an input and an output"},
        {{"render", "--angle", "9", "a", "b"}, "10 to 120"},
        {{"render", "--angle", "121", "a", "b"}, "10 to 120"},
        {{"render", "--angle", "6x", "a", "b"}, "not '6x'"},
        {{"render", "a", "b", "--angle"}, "needs a value"},
        {{"render", "--quality", "best", "a", "b"}, "low, medium or high"},
        {{"render", "--speakers", "61", "a", "b"},
         "headphones, 10, 20, 30 or 40, or whole degrees from 0 to 60"},
        {{"render", "--speakers", "far", "a", "b"}, "not 'far'"},
        {{"render", "--canceller", "best", "a", "b"}, "fixed or designed"},
        {{"render", "--bogus", "a", "b"}, "unknown option --bogus"},
        {{"render", "--on=1", "a", "b"}, "takes no value"},
        {{"render", "--reset", "a", "b"}, "--reset belongs"},
        {{"settings", "--upmix"}, "only the settings options"},
        {{"settings", "extra"}, "unexpected argument"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(halvora::ParseOptions(c.args, &o, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// With resampling, 44100, 22050 and 11025 Hz are kept and any other rate (48000, 96000, 8000)
// becomes 44100; without it the file's own rate is used.
TEST(Options, ProcessingRate) {
    const struct {
        int file_rate;
        bool resample;
        int rate;
    } cases[] = {{44100, true, 44100}, {22050, true, 22050}, {11025, true, 11025},
                 {48000, true, 44100}, {96000, true, 44100}, {8000, true, 44100},
                 {48000, false, 48000}};
    for (const auto& c : cases) {
        EXPECT_EQ(halvora::ProcessingRate(c.file_rate, c.resample), c.rate) << c.file_rate;
    }
}

}  // namespace

// Any whole number parses as a loudspeaker angle; whether the chosen canceller can render it is
// left to CheckSetup.
TEST(Options, SpeakersTakeAnyAngleAsANumber) {
    const Options o = Parse({"render", "--canceller", "designed", "--speakers", "25", "a", "b"});
    EXPECT_EQ(o.changes.xcancel_angle, 25u);
    EXPECT_EQ(o.changes.canceller, qorb::kDesignedCanceller);
    EXPECT_EQ(Parse({"render", "--speakers", "headphones", "a", "b"}).changes.xcancel_angle, 0u);
}

// Which loudspeaker angles each canceller renders, with nothing stored (the fixed canceller and
// 20 degrees are the defaults).
TEST(Options, SetupsEachCancellerRenders) {
    // An empty settings store in a temporary folder, so nothing stored earlier changes which
    // set-ups are accepted.
    testsupport::TempFolder folder;
    testsupport::UseEmptySettingsStore(folder.path());
    const struct {
        std::vector<std::string> args;
        const char* refusal;  // null: accepted
    } cases[] = {
        {{"render", "a", "b"}, nullptr},
        {{"render", "--speakers", "headphones", "a", "b"}, nullptr},
        {{"render", "--speakers", "40", "a", "b"}, nullptr},
        {{"render", "--speakers", "25", "a", "b"}, "fixed canceller has set-ups for 10, 20, 30"},
        {{"render", "--speakers", "50", "a", "b"}, "not 50 (use --canceller designed"},
        {{"render", "--canceller", "designed", "--speakers", "5", "a", "b"}, nullptr},
        {{"render", "--canceller", "designed", "--speakers", "37", "a", "b"}, nullptr},
        {{"render", "--canceller", "designed", "--speakers", "60", "a", "b"}, nullptr},
        {{"render", "--canceller", "designed", "--speakers", "4", "a", "b"},
         "needs loudspeakers 5 to 60 degrees"},
        {{"render", "--canceller", "designed", "--speakers", "headphones", "a", "b"}, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        // Every line here parses; refusals come only from CheckSetup. For example, 25 degrees is
        // refused with the fixed canceller, while the designed one accepts 5 to 60 and headphones
        // but refuses 4.
        const bool accepted = halvora::CheckSetup(Parse(c.args).changes, &error);
        EXPECT_EQ(accepted, c.refusal == nullptr) << c.args[1] << " " << error;
        if (c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}
