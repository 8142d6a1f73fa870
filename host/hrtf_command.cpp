// hrtf_command.cpp - halvora hrtf import | list | remove (host/hrtf_command.h).
#include "host/hrtf_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/hrtf_store.h"
#include "host/options.h"
#include "host/stored_settings.h"
#include "sofa/measurements.h"
#include "sofa/set_maker.h"

namespace halvora {

namespace {

std::string HrtfHelpText() {
    return R"(halvora hrtf - your own HRTF sets

Usage:
  halvora hrtf import FILE.sofa [--name NAME] [--replace] [-q]
                          make a set from measurements of your own ears (or any head): a SOFA
                          file of head-related impulse responses (SimpleFreeFieldHRIR) at any
                          rate; directions the file lacks are interpolated from their
                          neighbours
  halvora hrtf list       the sets, with the interaural time and level differences they give
                          at 30 and 90 degrees to the right
  halvora hrtf remove NAME
  halvora hrtf --help

Options of import:
  --name NAME   the set's name (default: the file's name without its extension); letters,
                digits, '.', '_' and '-'
  --replace     replace a set of the same name
  -q, --quiet   no report

The sets are kept in )" +
           SetStoreFolder() + R"(, a folder per set holding hrtf<rate>.txt and .bin for 11025,
22050, 44100, 48000, 88200 and 96000 Hz. Choose one with `halvora settings --hrtf NAME` (or
for one render, `halvora render --hrtf NAME`); `--hrtf kemar` goes back to the built-in set.
The plug-in on Windows takes a set's folder copied there, named in its settings as HrtfFolder;
the LV2 plug-in takes the folder as its "HRTF set" file parameter.

Exit status: 0 on success, 1 when a file cannot be read or a set cannot be made or stored,
2 for a bad command line.
)";
}

// Checks the name, refuses a set that already exists, reads the SOFA file, makes the files for
// every rate, stores them and then reports. Problems with the name come from the command line and
// give 2; a file that cannot be read or a set that cannot be made or stored gives 1. The time
// reported covers reading, making and storing.
int Import(const std::string& path, std::string name, bool replace, bool quiet) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    // SetNameFor keeps only name characters, drops leading dots and caps the length, so
    // CheckSetName can refuse its result only when it is empty or is the built-in set's name;
    // either way the user must pass --name.
    if (name.empty()) {
        name = SetNameFor(path);
        if (name.empty() || !CheckSetName(name, &error)) {
            std::fprintf(stderr,
                         "halvora: no set name can be made from '%s': give one with --name\n",
                         path.c_str());
            return 2;
        }
    } else if (!CheckSetName(name, &error)) {
        std::fprintf(stderr, "halvora: %s\n", error.c_str());
        return 2;
    }
    // Refused before the work, and again (atomically) when it is stored.
    std::string existing;
    // The built-in name has already been refused, so FolderOfSet succeeds here only when a stored
    // set's folder exists. Its error for a missing set is simply dropped.
    if (!replace && FolderOfSet(name, &existing, &error)) {
        std::fprintf(stderr,
                     "halvora: there is a set named '%s' already (halvora hrtf remove %s, or "
                     "import with --replace)\n",
                     name.c_str(), name.c_str());
        return 1;
    }
    sofa::Measurements measurements;
    std::vector<sofa::SetFiles> sets;
    if (!sofa::ReadMeasurements(path, &measurements, &error)) {
        std::fprintf(stderr, "halvora: %s\n", error.c_str());
        return 1;
    }
    // The caption is built from the counts ReadMeasurements found and goes to MakeSets with the
    // measurements.
    const std::string caption = ImportCaption(path, measurements.title, measurements.measured,
                                              measurements.exact, measurements.interpolated);
    if (!sofa::MakeSets(measurements, caption, &sets, &error)) {
        std::fprintf(stderr, "halvora: no HRTF set can be made from %s: %s\n", path.c_str(),
                     error.c_str());
        return 1;
    }
    if (!StoreSet(name, sets, replace, &error)) {
        std::fprintf(stderr, "halvora: %s\n", error.c_str());
        return 1;
    }
    // Quiet mode drops only the report: the set is already stored by this point.
    if (quiet) return 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "Imported '%s' from %s in %.1f s: %d measured directions at %d Hz, %d of the "
        "set's %d directions interpolated\n",
        name.c_str(), path.c_str(), seconds, measurements.measured, measurements.rate,
        measurements.interpolated, sofa::GridSize());
    // A set that was stored but cannot be summarised still counts as imported, so the cue line is
    // left out without an error.
    SetSummary summary;
    if (SummariseSet(name, &summary, &error))
        std::printf(
            "  at 30 degrees: ITD %.0f us, ILD %+.1f dB; at 90 degrees: ITD %.0f us, "
            "ILD %+.1f dB\n",
            summary.itd_us[0], summary.ild_db[0], summary.itd_us[1], summary.ild_db[1]);
    std::printf("Use it with: halvora settings --hrtf %s\n", name.c_str());
    return 0;
}

// Lists the built-in set first and then the stored sets in sorted order, starring the one the
// stored settings name. A set that cannot be read is still listed with its reason, the rest still
// print, and the exit status becomes 1.
int List() {
    std::vector<std::string> names = {kBuiltInSetName};
    for (const std::string& n : StoredSetNames()) names.push_back(n);
    const StoredSettings stored = ReadStoredSettings();
    // An empty folder maps to the built-in name and a folder inside the store maps to its own
    // name. A folder elsewhere comes back as its full path, which matches no listed name, so
    // nothing is starred.
    const std::string chosen = NameOfFolder(stored.hrtf_folder);
    std::printf("%-2s%-20s %8s %8s %8s %8s  %s\n", "", "NAME", "ITD 30", "ILD 30", "ITD 90",
                "ILD 90", "SOURCE");
    int status = 0;
    for (const std::string& name : names) {
        SetSummary s;
        std::string error;
        const char* mark = name == chosen ? "* " : "  ";
        if (!SummariseSet(name, &s, &error)) {
            std::printf("%s%-20s  (cannot be read: %s)\n", mark, name.c_str(), error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s%-20s %5.0f us %+5.1f dB %5.0f us %+5.1f dB  %s\n", mark, name.c_str(),
                    s.itd_us[0], s.ild_db[0], s.itd_us[1], s.ild_db[1], s.source.c_str());
        std::printf("  %-20s %s\n", "", s.directions.c_str());
    }
    std::printf(
        "(* the set in use; ITD: how much sooner the right ear hears a source to the "
        "right, ILD: how much louder)\nSets are kept in %s\n",
        SetStoreFolder().c_str());
    return status;
}

// The folder is looked up before removal because it is compared with the stored settings
// afterwards. For the built-in name FolderOfSet succeeds with an empty folder, and RemoveSet then
// refuses, so the exit status is 1.
int Remove(const std::string& name) {
    std::string error, folder;
    if (!FolderOfSet(name, &folder, &error) || !RemoveSet(name, &error)) {
        std::fprintf(stderr, "halvora: %s\n", error.c_str());
        return 1;
    }
    std::printf("Removed the set '%s'\n", name.c_str());
    // The stored settings must not name a set that is gone.
    const StoredSettings stored = ReadStoredSettings();
    // If the settings cannot be updated, the exit status is still 0, since the set itself is gone.
    if (!folder.empty() && stored.hrtf_folder == folder) {
        SettingChanges back;
        back.hrtf = kBuiltInSetName;
        if (StoreSettingChanges(back, &error))
            std::printf("The settings used it; they now use the built-in set (%s)\n",
                        kBuiltInSetName);
        else
            std::fprintf(stderr, "halvora: %s\n", error.c_str());
    }
    return 0;
}

}  // namespace

// Newlines in the title become spaces so the caption's first line stays one line, and the title is
// cut to 160 bytes. For example, an empty title, the path /x/ears.sofa and the counts 440, 400 and
// 12 give "Measured: ears.sofa", then "Imported from ears.sofa: 440 measured directions; 400 taken
// as measured, 12 interpolated".
std::string ImportCaption(const std::string& path, const std::string& title, int measured,
                          int exact, int interpolated) {
    const std::string file = std::filesystem::path(path).filename().string();
    std::string clean = title.empty() ? file : title;
    for (char& c : clean)
        if (c == '\n' || c == '\r') c = ' ';
    if (clean.size() > 160) clean.resize(160);
    return "Measured: " + clean + "\nImported from " + file + ": " + std::to_string(measured) +
           " measured directions; " + std::to_string(exact) + " taken as measured, " +
           std::to_string(interpolated) + " interpolated";
}

// Options may appear anywhere. The first other word is the action and later words are positional.
// Any parsing error stops the loop and is reported with exit status 2.
int RunHrtf(const std::vector<std::string>& args) {
    std::string action, name, error;
    std::vector<std::string> positional;
    bool replace = false, quiet = false;
    ArgumentReader reader(args);
    while (reader.Next()) {
        const std::string& arg = reader.arg();
        if (arg == "-h" || arg == "--help") {
            std::fputs(HrtfHelpText().c_str(), stdout);
            return 0;
        } else if (arg == "--name") {
            if (!reader.TakeValue(&name, &error)) break;
        } else if (arg == "--replace") {
            if (!reader.NoValue(&error)) break;
            replace = true;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!reader.NoValue(&error)) break;
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + " (try: halvora hrtf --help)";
            break;
        } else if (action.empty()) {
            action = arg;
        } else {
            positional.push_back(arg);
        }
    }
    // Each action accepts only its own options: list and remove refuse --name and --replace, while
    // -q is accepted with any action. For example, "remove foo --replace" falls through to the
    // message that remove wants one set's name.
    if (error.empty()) {
        if (action == "import" && positional.size() == 1)
            return Import(positional[0], name, replace, quiet);
        if (action == "list" && positional.empty() && name.empty() && !replace) return List();
        if (action == "remove" && positional.size() == 1 && name.empty() && !replace)
            return Remove(positional[0]);
        if (action.empty())
            error = "hrtf wants import, list or remove (try: halvora hrtf --help)";
        else if (action != "import" && action != "list" && action != "remove")
            error = "unknown hrtf command '" + action + "' (try: halvora hrtf --help)";
        else if (action == "import")
            error = "import wants one SOFA file: halvora hrtf import FILE.sofa [--name NAME]";
        else if (action == "remove")
            error = "remove wants one set's name: halvora hrtf remove NAME";
        else
            error = "list takes no arguments";
    }
    std::fprintf(stderr, "halvora: %s\n", error.c_str());
    return 2;
}

}  // namespace halvora
