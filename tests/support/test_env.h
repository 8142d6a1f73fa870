// test_env.h - what tests need of their surroundings, on Linux and on Windows alike: a fresh
// folder, an empty settings store, environment values, and constants the C library of one
// platform lacks.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

inline constexpr double kPi = 3.14159265358979323846;

// A fresh folder in the system's temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Starts the test with an empty settings store: on Linux the store's file goes into folder
// ($XDG_CONFIG_HOME); on Windows, where the store is the current user's registry (a private
// Wine prefix in the test command), the plug-in's key and the tests' own keys are removed.
void UseEmptySettingsStore(const std::string& folder);

// The file-system path of a UTF-8 path (std::filesystem would read a narrow string in the ANSI
// code page on Windows).
inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Sets an environment value for this process and the programs it starts.
void SetEnvironment(const char* name, const std::string& value);

}  // namespace testsupport
