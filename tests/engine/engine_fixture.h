// engine_fixture.h - shared helpers of the engine tests: start the engine in one of the folders
// of test effect libraries (as the plug-in does, from the current folder), read the test
// library's call log, and write small preset library files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine_internal.h"  // the engine's tests also see its own steps
#include "platform/platform.h"
#include "tests/engine/fixtures/fxtest_log.h"

namespace enginetest {

constexpr uint32_t kGainId = 9001;
constexpr uint32_t kBareId = 9002;
constexpr uint32_t kSpreadId = 9003;
constexpr uint32_t kBrokenId = 9004;

inline std::string FxFolder(const char* name) {
    return std::string(FX_DIR) + "/" + name;
}

// Runs each test with the engine started in a folder of test libraries; shuts it down after.
class EngineTest : public ::testing::Test {
  protected:
    // Starts the engine from folder as the current folder; returns EngineInit's status.
    FxStatus Start(const std::string& folder, uint32_t arena = 1u << 20) {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        setup_ = EngineSetup{};
        setup_.arena_size = arena;
        const FxStatus status = EngineInit(&setup_);
        std::filesystem::current_path(saved_);
        return status;
    }
    void TearDown() override { EngineShutdown(&setup_); }

    // The call log of the library that offers interface id, cleared.
    FxTestLog* Log(uint32_t id = kGainId) {
        EffectInterface* iface = nullptr;
        if (FindInterface(id, &iface) != FX_OK) return nullptr;
        using LogFn = FxTestLog*(FX_CALL*)();
        auto fn = reinterpret_cast<LogFn>(platform::FindSymbol(iface->module, "fxtestLog"));
        return fn ? fn() : nullptr;
    }

    EngineSetup setup_{};
    std::filesystem::path saved_;
};

// An engine started on the main fixture folder with a preset library of the test's, released
// before the engine stops.
class LibraryTest : public EngineTest {
  protected:
    void SetUp() override { ASSERT_EQ(Start(FxFolder("main")), FX_OK); }
    void TearDown() override {
        if (library_) FreePresetLibrary(library_);
        EngineTest::TearDown();
    }
    Preset* Find(const char* name) {
        Preset* p = nullptr;
        EXPECT_EQ(FindPreset(library_, name, &p), FX_OK) << name;
        return p;
    }
    PresetLibrary* library_ = nullptr;
};

// Writes lines joined by CR LF (and a final CR LF) into a file in the temporary folder.
inline std::string WritePsl(const std::string& name, const std::string& body) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text;
    for (char c : body) {
        if (c == '\n')
            text += "\r\n";
        else
            text += c;
    }
    out << text;
    return path.string();
}

inline std::string EngineFixture(const char* name) {
    return std::string(ENGINE_FIXTURES) + "/" + name;
}

}  // namespace enginetest
