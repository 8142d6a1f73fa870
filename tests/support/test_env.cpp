// test_env.cpp - test surroundings on Linux and on Windows.
#include "tests/support/test_env.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

// Each name joins the process id, the steady clock's tick count reduced modulo 1000000007 and a
// serial number. Up to 100 names are tried, and the loop stops at the first folder that
// create_directory makes; if every attempt fails, path_ stays empty.
TempFolder::TempFolder() {
    // All TempFolder objects in the process share this counter, so two folders made in the same
    // clock tick still get different names.
    static std::atomic<unsigned> serial{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate =
            base / ("halvora-test-" + std::to_string(process) + "-" +
                    std::to_string(static_cast<unsigned long long>(now) % 1000000007ull) + "-" +
                    std::to_string(serial++));
        // create_directory returns false for a name that already exists, so the loop tries again
        // with the next serial.
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.string();
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Errors go into ec, so the destructor never throws; an empty path_ means no folder was made
    // and nothing is removed.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The third argument 1 overwrites a value that is already set, matching _putenv_s.
    setenv(name, value.c_str(), 1);
#endif
}

void UseEmptySettingsStore(const std::string& folder) {
#ifdef _WIN32
    (void)folder;
    for (const char* key : {"Software\\Orvane\\Halvora", "Software\\Test", "Software\\Other"}) {
        // The result is not checked, so a key that is already absent does not stop the others from
        // being removed.
        RegDeleteTreeA(HKEY_CURRENT_USER, key);
    }
#else
    SetEnvironment("XDG_CONFIG_HOME", folder);
#endif
}

}  // namespace testsupport
