// What only Windows can show: the plug-in started by the Win32 stand-in of the player, with its
// files beside the program, its settings in the registry, its message boxes, its unloading, and
// its samples against the Linux build's. Every child program runs with a watcher that answers
// its message boxes, and with a time limit.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/winamp_dsp.h"
#include "host/win32/wav_file.h"
#include "tests/support/messages.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShownMessage;

constexpr DWORD kChildTimeoutMs = 120000;
const char kKey[] = "Software\\Orvane\\Halvora";

std::wstring Wide(const std::string& utf8) {
    return testsupport::PathOf(utf8).wstring();
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ChildRun {
    bool finished = false;
    DWORD exit_code = 0xFFFFFFFF;
    std::vector<ShownMessage> boxes;
    int first_run_pages = 0;  // first-run pages answered with OK
};

// Starts command (program and arguments) in folder, answers its message boxes, and waits at
// most kChildTimeoutMs. Standard output goes to output when one is given.
ChildRun RunProgram(const std::wstring& command, const fs::path& folder,
                    const fs::path& output = {}) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!output.empty()) {
        out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = out;
        si.hStdInput = nullptr;
    }
    std::wstring line = command;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, !output.empty(), CREATE_SUSPENDED,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        ADD_FAILURE() << "cannot start the program, error " << GetLastError();
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return run;
    }
    {
        testsupport::MessageCatcher catcher(pi.dwProcessId);
        ResumeThread(pi.hThread);
        run.finished = WaitForSingleObject(pi.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0;
        if (!run.finished) TerminateProcess(pi.hProcess, 99);
        GetExitCodeProcess(pi.hProcess, &run.exit_code);
        catcher.Stop();
        run.boxes = catcher.Messages();
        run.first_run_pages = catcher.FirstRunPagesAnswered();
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return run;
}

std::string Describe(const std::vector<ShownMessage>& boxes) {
    std::string text;
    for (const ShownMessage& m : boxes) text += "[" + m.caption + ": " + m.text + "] ";
    return text;
}

// The plug-in's key as `reg query` prints it: value name -> (type, data).
std::map<std::string, std::pair<std::string, std::string>> QueryKey(const fs::path& scratch) {
    const fs::path listing = scratch / "reg-query.txt";
    const ChildRun run = RunProgram(
        L"reg.exe query \"HKEY_CURRENT_USER\\Software\\Orvane\\Halvora\"", scratch, listing);
    std::map<std::string, std::pair<std::string, std::string>> values;
    EXPECT_TRUE(run.finished);
    if (run.exit_code != 0) return values;
    std::istringstream lines(ReadBytes(listing));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type, data;
        if (fields >> name >> type && type.rfind("REG_", 0) == 0) {
            fields >> data;
            values[name] = {type, data};
        }
    }
    return values;
}

void DeleteKey() {
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
}

void StoreDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        0);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// A short stereo WAV file of music-like test signal.
void WriteTestInput(const fs::path& path, uint32_t frames) {
    standin::WavAudio audio;
    audio.rate = 44100;
    audio.channels = 2;
    audio.bits = 16;
    audio.data.resize(frames * 4u);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 44100.0;
        const double n = static_cast<int32_t>(noise >> 16) / 65536.0;
        const int16_t l =
            static_cast<int16_t>(9000 * std::sin(2 * testsupport::kPi * 220 * t) +
                                 1500 * std::sin(2 * testsupport::kPi * 12000 * t) + 800 * n);
        const int16_t r =
            static_cast<int16_t>(8000 * std::sin(2 * testsupport::kPi * 330 * t) - 600 * n);
        std::memcpy(&audio.data[4 * i], &l, 2);
        std::memcpy(&audio.data[4 * i + 2], &r, 2);
    }
    ASSERT_TRUE(standin::WriteWav(path.wstring(), audio));
}

standin::WavAudio ReadAudio(const fs::path& path) {
    standin::WavAudio audio;
    std::string error;
    EXPECT_TRUE(standin::ReadWav(path.wstring(), &audio, &error)) << path << ": " << error;
    return audio;
}

// Largest difference between two files' 16-bit samples; -1 when their formats or lengths
// differ.
int LargestDifference(const standin::WavAudio& a, const standin::WavAudio& b) {
    if (a.rate != b.rate || a.channels != b.channels || a.bits != 16 || b.bits != 16 ||
        a.data.size() != b.data.size()) {
        return -1;
    }
    int largest = 0;
    for (size_t i = 0; i + 1 < a.data.size(); i += 2) {
        int16_t x, y;
        std::memcpy(&x, &a.data[i], 2);
        std::memcpy(&y, &b.data[i], 2);
        largest = std::max(largest, std::abs(x - y));
    }
    return largest;
}

// ---- the stand-in in a folder of the test's own ---------------------------------------------

class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(base_.path().empty());
        DeleteKey();
    }
    void TearDown() override { DeleteKey(); }

    // Copies the stand-in (and, unless told otherwise, the plug-in into plugins/) into a folder
    // below the test's own; returns that folder.
    fs::path Install(const std::string& name, bool with_plugin = true) {
        const fs::path folder = testsupport::PathOf(base_.path()) / testsupport::PathOf(name);
        fs::create_directories(folder);
        fs::copy_file(QORB_PLAYER_PATH, folder / "qorb_player.exe");
        if (with_plugin) {
            fs::create_directories(folder / "plugins");
            fs::copy_file(QORB_PLUGIN_PATH, folder / "plugins" / "dsp_qorb.dll");
        }
        return folder;
    }
    // Runs the stand-in installed in folder with the given arguments, from that folder.
    ChildRun Play(const fs::path& folder, const std::wstring& arguments = L"",
                  const fs::path& current = {}) {
        return RunProgram(L"\"" + (folder / "qorb_player.exe").wstring() + L"\" " + arguments,
                          current.empty() ? folder : current);
    }
    static std::wstring Files(const fs::path& in, const fs::path& out) {
        return L"--input \"" + in.wstring() + L"\" --output \"" + out.wstring() + L"\"";
    }
    fs::path Scratch() const { return testsupport::PathOf(base_.path()); }

    testsupport::TempFolder base_;
};

TEST_F(StandIn, UnpacksItsFilesBesideTheProgramAndPlays) {
    const fs::path folder = Install("player");
    const fs::path in = Scratch() / "in.wav", out = Scratch() / "out.wav";
    WriteTestInput(in, 44100);
    const ChildRun run = Play(folder, Files(in, out));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
    // The pack and the preset library, byte for byte, beside the program (not beside the
    // plug-in), where the engine then found them.
    EXPECT_EQ(ReadBytes(folder / "qorb.dll"), ReadBytes(TUVO_PATH));
    EXPECT_EQ(ReadBytes(folder / "qorb.psl"), ReadBytes(QORB_PSL_PATH));
    EXPECT_FALSE(fs::exists(folder / "plugins" / "qorb.dll"));
    const standin::WavAudio a = ReadAudio(in), b = ReadAudio(out);
    EXPECT_EQ(a.data.size(), b.data.size());
    EXPECT_GT(LargestDifference(a, b), 100) << "the audio came back unprocessed";
}

TEST_F(StandIn, SettingsRoundTripThroughTheRegistry) {
    const fs::path folder = Install("player");
    // No key: a first run, which asks for the loudspeaker set-up once (answered with OK, the
    // default kept), keeps every default and saves them all.
    EXPECT_TRUE(QueryKey(Scratch()).empty());
    ChildRun run = Play(folder);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.first_run_pages, 1);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
    auto values = QueryKey(Scratch());
    const std::map<std::string, std::string> defaults = {
        {"XCancelAngle", "0x14"}, {"SpeakerAngle", "0x5a"}, {"Quality", "0x10"},
        {"OnOff", "0x1"},         {"Filter", "0x1"},        {"BassCut", "0x0"},
        {"Pad", "0x0"},           {"Visible", "0x1"},       {"Canceller", "0x0"}};
    for (const auto& [name, data] : defaults) {
        EXPECT_EQ(values[name], std::make_pair(std::string("REG_DWORD"), data)) << name;
    }
    // The control window opened centred and recorded that placement: 44 bytes, length 44.
    EXPECT_EQ(values["WindowState"].first, "REG_BINARY");
    EXPECT_EQ(values["WindowState"].second.size(), 88u);
    EXPECT_EQ(values["WindowState"].second.substr(0, 8), "2C000000");
    EXPECT_EQ(values.size(), 10u);

    // Stored values are loaded at Init and saved back unchanged at Quit; a stored placement is
    // applied to the window, which records it again as it is.
    StoreDword("Quality", 32);
    StoreDword("XCancelAngle", 40);
    StoreDword("SpeakerAngle", 60);
    StoreDword("Pad", 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key), 0);
    // Length, flags, shown normally, no minimised or maximised position, then the window's
    // rectangle on the screen.
    const int32_t placement[11] = {44, 0, SW_SHOWNORMAL, -1, -1, -1, -1, 100, 80, 560, 330};
    RegSetValueExA(key, "WindowState", 0, REG_BINARY, reinterpret_cast<const BYTE*>(placement),
                   sizeof placement);
    RegCloseKey(key);
    run = Play(folder);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.first_run_pages, 0);  // the settings are stored now: no page
    values = QueryKey(Scratch());
    EXPECT_EQ(values["Quality"].second, "0x20");
    EXPECT_EQ(values["XCancelAngle"].second, "0x28");
    EXPECT_EQ(values["SpeakerAngle"].second, "0x3c");
    EXPECT_EQ(values["Pad"].second, "0x1");
    std::string expected;
    for (int32_t field : placement) {
        for (int byte = 0; byte < 4; ++byte) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X",
                          static_cast<uint32_t>(field) >> (8 * byte) & 0xFF);
            expected += hex;
        }
    }
    EXPECT_EQ(values["WindowState"], std::make_pair(std::string("REG_BINARY"), expected));
}

TEST_F(StandIn, FailuresAreShownInMessageBoxesAndAnswered) {
    // Folders where the two files should go: neither can be written, so the engine finds no
    // library and there is no preset library. Each failure is one box, answered by the watcher.
    const fs::path folder = Install("player");
    fs::create_directories(folder / "qorb.dll");
    fs::create_directories(folder / "qorb.psl");
    const ChildRun run = Play(folder);
    ASSERT_TRUE(run.finished) << "a message box was left waiting";
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_EQ(run.boxes.size(), 2u) << Describe(run.boxes);
    EXPECT_EQ(run.boxes[0].text, "ERROR: Could not initialize Zentrova");
    EXPECT_EQ(run.boxes[1].text, "ERROR: could not locate 'qorb.psl'");
    for (const ShownMessage& m : run.boxes) {
        EXPECT_EQ(m.caption, "Error");  // no caption of the plug-in's own
        EXPECT_TRUE(m.has_icon) << m.text;
    }
}

TEST_F(StandIn, ShortNameLookalikesAreNotTakenForLibraries) {
    // Through their 8.3 short names these match "*.dll"; they are no libraries, and loading one
    // would raise a message box.
    const fs::path folder = Install("player");
    std::ofstream(folder / "d.dllx") << "not a library";
    std::ofstream(folder / "name.dll_old") << "not a library either";
    const ChildRun run = Play(folder);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
}

TEST_F(StandIn, FolderNamedOutsideTheCodePage) {
    const std::string name = "Kl\xC3\xA4nge \xE6\xBC\xA2\xD0\x96";  // "Klänge 漢Ж"
    // Precondition: the ANSI code page cannot spell the name.
    const std::wstring wide = Wide(name);
    BOOL lossy = FALSE;
    char ansi[64];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi, nullptr,
                        &lossy);
    ASSERT_TRUE(lossy) << "code page " << GetACP() << " spells the name";

    const fs::path plain = Install("player"), other = Install(name);
    const fs::path in = Scratch() / "in.wav";
    WriteTestInput(in, 20000);
    const ChildRun a = Play(plain, Files(in, Scratch() / "plain.wav"));
    const ChildRun b = Play(other, Files(in, other / "out.wav"));
    ASSERT_TRUE(a.finished && b.finished);
    EXPECT_EQ(b.exit_code, 0u);
    EXPECT_TRUE(b.boxes.empty()) << Describe(b.boxes);
    EXPECT_TRUE(fs::exists(other / "qorb.dll"));
    EXPECT_TRUE(fs::exists(other / "qorb.psl"));
    EXPECT_EQ(LargestDifference(ReadAudio(Scratch() / "plain.wav"), ReadAudio(other / "out.wav")),
              0);
}

TEST_F(StandIn, ProgramPathAtTheLengthLimitStillWorks) {
    // 259 characters, the longest path the 260-character room takes (and the longest Wine can
    // start a program from): everything still unpacks beside the program. A longer one is
    // refused by the plug-in with a message instead of using whatever folder is current.
    const fs::path plugins = Install("short");
    const size_t base = fs::absolute(Scratch()).wstring().size();
    const size_t file = std::string("\\qorb_player.exe").size();
    ASSERT_LT(base + file + 2, 259u);
    std::string relative;
    while (base + 1 + relative.size() + file < 259) {
        const size_t room = 259 - (base + 1 + relative.size() + file);
        if (!relative.empty()) relative += '\\';
        relative += std::string(std::min<size_t>(room > 1 ? room - 1 : 1, 60), 'd');
    }
    const fs::path folder = Install(relative, false);
    const fs::path program = fs::absolute(folder / "qorb_player.exe").make_preferred();
    ASSERT_EQ(program.wstring().size(), 259u);
    const ChildRun run = RunProgram(
        L"\"" + program.wstring() + L"\" --plugins \"" + (plugins / "plugins").wstring() + L"\"",
        Scratch());
    ASSERT_TRUE(run.finished) << "a message box was left waiting";
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run.boxes);
    EXPECT_TRUE(fs::exists(folder / "qorb.dll"));
    EXPECT_TRUE(fs::exists(folder / "qorb.psl"));
}

// ---- the plug-in loaded and unloaded in this process ------------------------------------------

// A player that switches DSP plug-ins unloads the old one; it must really go, or the next load
// finds the old library with its old state.
TEST(PluginLibrary, IsGoneAfterEveryUnload) {
    testsupport::TempFolder folder;
    DeleteKey();
    const fs::path copy = testsupport::PathOf(folder.path()) / "dsp_qorb.dll";
    fs::copy_file(QORB_PLUGIN_PATH, copy);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testsupport::MessageCatcher catcher;
        HMODULE library = LoadLibraryW(copy.c_str());
        ASSERT_NE(library, nullptr);
        auto get = reinterpret_cast<DspGetHeaderFn>(
            reinterpret_cast<void*>(GetProcAddress(library, DSP_GET_HEADER_EXPORT)));
        ASSERT_NE(get, nullptr);
        DspModule* module = get()->getModule(0);
        ASSERT_NE(module, nullptr);
        module->parent = nullptr;
        module->instance = library;
        EXPECT_EQ(module->Init(module), 0);
        EXPECT_NE(GetModuleHandleW(L"qorb.dll"), nullptr);  // the engine loaded the pack
        module->Quit(module);
        EXPECT_EQ(GetModuleHandleW(L"qorb.dll"), nullptr);
        FreeLibrary(library);
        EXPECT_EQ(GetModuleHandleW(L"dsp_qorb.dll"), nullptr) << "the plug-in stayed loaded";
        EXPECT_EQ(catcher.Stop(), "");
    }
    DeleteKey();
}

// ---- the same samples as the Linux build ----------------------------------------------------

#ifdef HALVORA_LINUX_RENDERS
// The Linux build rendered input.wav with `halvora render --no-resample` in every quality and
// loudspeaker set-up (the linux_renders fixture); the stand-in plays the same file through the
// Windows plug-in with the same settings in the registry.
TEST_F(StandIn, SamplesEqualTheLinuxBuildInEverySetUp) {
    // A Linux path means the drive this program runs from (Wine's Z:, the Linux root); the
    // stand-in, started in a folder on another drive, gets the full form.
    const fs::path renders = fs::absolute(HALVORA_LINUX_RENDERS);
    const fs::path folder = Install("player");
    const struct {
        const char* name;
        DWORD value;
    } qualities[] = {{"low", 8}, {"medium", 16}, {"high", 32}},
      speakers[] = {{"headphones", 0}, {"10", 10}, {"20", 20}, {"30", 30}, {"40", 40}};
    int largest = 0;
    for (const auto& q : qualities) {
        for (const auto& s : speakers) {
            const std::string tag = std::string(q.name) + "-" + s.name;
            SCOPED_TRACE(tag);
            DeleteKey();
            StoreDword("Quality", q.value);
            StoreDword("XCancelAngle", s.value);
            const fs::path out = Scratch() / ("windows-" + tag + ".wav");
            const ChildRun run = Play(folder, Files(renders / "input.wav", out));
            ASSERT_TRUE(run.finished);
            ASSERT_EQ(run.exit_code, 0u) << Describe(run.boxes);
            const int difference =
                LargestDifference(ReadAudio(renders / ("linux-" + tag + ".wav")), ReadAudio(out));
            EXPECT_EQ(difference, 0);
            largest = std::max(largest, difference);
        }
    }
    std::printf("largest sample difference Linux vs Windows: %d\n", largest);
    RecordProperty("largest_difference", largest);
}

// The designed canceller at 25 degrees: designed on Windows from the plug-in's own copy of the
// HRTF set and convolved with the Windows build's own transform (Linux uses FFTW), so the
// samples agree to the last bit of rounding rather than exactly. The player plays the
// canceller's delay (768 frames at 44100 Hz); the Linux command takes it out of its file.
TEST_F(StandIn, DesignedCancellerSoundsAsOnLinux) {
    const fs::path renders = fs::absolute(HALVORA_LINUX_RENDERS);
    const fs::path folder = Install("player");
    DeleteKey();
    StoreDword("Canceller", 1);
    StoreDword("XCancelAngle", 25);
    const fs::path out = Scratch() / "windows-designed-25.wav";
    const ChildRun run = Play(folder, Files(renders / "input.wav", out));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exit_code, 0u) << Describe(run.boxes);
    const standin::WavAudio linux = ReadAudio(renders / "linux-designed-25.wav");
    const standin::WavAudio windows = ReadAudio(out);
    ASSERT_EQ(linux.rate, 44100u);
    ASSERT_EQ(linux.data.size(), windows.data.size());
    const size_t delay_bytes = 768 * 4;  // stereo 16-bit frames
    standin::WavAudio in_step = windows;
    in_step.data.erase(in_step.data.begin(), in_step.data.begin() + delay_bytes);
    standin::WavAudio linux_part = linux;
    linux_part.data.resize(in_step.data.size());
    EXPECT_LE(LargestDifference(linux_part, in_step), 1);
    EXPECT_GT(LargestDifference(ReadAudio(renders / "input.wav"), ReadAudio(out)), 100)
        << "the audio came back unprocessed";
}
#endif

}  // namespace
