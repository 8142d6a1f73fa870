// main.cpp - the halvora command: the stand-in for the player on Linux, and the designed
// canceller's export and picture.
#include <cstdio>
#include <string>
#include <vector>

#include "host/batch.h"
#include "host/canceller_command.h"
#include "host/hrtf_command.h"
#include "host/options.h"
#include "host/render.h"
#include "host/stored_settings.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Drops the program's own name; the first remaining word picks the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The canceller's commands have options of their own (--speakers is an angle there).
    if (!args.empty() && args[0] == "canceller")
        return halvora::RunCanceller({args.begin() + 1, args.end()});
    // canceller and hrtf are taken only as the very first word, ahead of the common parser, which
    // rejects them anywhere else.
    if (!args.empty() && args[0] == "hrtf") return halvora::RunHrtf({args.begin() + 1, args.end()});
    halvora::Options options;
    std::string error;
    if (!halvora::ParseOptions(args, &options, &error)) {
        std::fprintf(stderr, "halvora: %s\n", error.c_str());
        // Exit status 2 marks a bad command line.
        return 2;
    }
    switch (options.command) {
        case halvora::Command::kHelp:
            std::fputs(halvora::HelpText().c_str(), stdout);
            return 0;
        case halvora::Command::kVersion:
            std::printf("halvora %s\n", HALVORA_VERSION);
            return 0;
        case halvora::Command::kSettings:
            // The reset runs before the changes are checked and stored, so `settings --reset` with
            // options leaves only those options stored. A check that fails afterwards leaves the
            // reset in effect.
            if (options.reset && !halvora::ResetStoredSettings(&error)) {
                std::fprintf(stderr, "halvora: %s\n", error.c_str());
                return 1;
            }
            if (!halvora::CheckSetup(options.changes, &error) ||
                !halvora::StoreSettingChanges(options.changes, &error)) {
                std::fprintf(stderr, "halvora: %s\n", error.c_str());
                return 1;
            }
            std::fputs(halvora::DescribeSettings(halvora::ReadStoredSettings()).c_str(), stdout);
            return 0;
        case halvora::Command::kRender: {
            // A render checks its own changes the same way but stores nothing, and a bad setup
            // counts as a bad command line.
            if (!halvora::CheckSetup(options.changes, &error)) {
                std::fprintf(stderr, "halvora: %s\n", error.c_str());
                return 2;
            }
            std::string program = platform::HostProgramPath();
            // Falls back to argv[0] when the platform cannot name the running program.
            if (program.empty()) program = argv[0];
            if (!options.output_dir.empty()) return halvora::RenderBatch(options, program);
            return halvora::Render(options, program);
        }
    }
    // Reached only for a command value that the switch does not list.
    return 2;
}
