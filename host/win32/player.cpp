// player.cpp - qorb_player.exe, a Win32 stand-in for the music player that hosts dsp_qorb.
//
// It drives the plug-in exactly as the player does: the main window lives on one thread and the
// audio on another. The window thread loads dsp_qorb.dll from the plug-in folder, asks
// winampDSPGetHeader2 for the header, takes module 0, fills in its parent window (this main
// window) and instance (the library), and calls Init, Config and Quit; the playback thread
// reads a WAV file, hands it to ModifySamples in blocks of 576 frames and writes the processed
// WAV file. The window, configuration and installer tests use it as their player.
//
//   qorb_player.exe [--plugins DIR] [--input IN.wav --output OUT.wav] [--config] [--stay]
//                   [--picture NAME]
//
//   --plugins DIR  folder of dsp_qorb.dll (default: "plugins" beside this program)
//   --input/--output  play IN.wav through the plug-in into OUT.wav, then quit
//   --config       ask the plug-in to show its configuration right after Init
//   --stay         keep the window open after playing (close it, or Player > Exit, to quit)
//   --picture NAME once the plug-in has started (with --config: once its configuration is
//                  open), ask scripts/pictures.sh for the picture NAME of the window in front
//                  when everything is painted (see picture_request.h; needs HALVORA_PICTURES),
//                  then quit
//
// Without --input the plug-in is started and at once shut down again (unless --stay).
// Exit codes: 0 done, 2 bad arguments, 3 the plug-in could not be loaded or has no module 0,
// 4 the input could not be read, 5 the output could not be written, 6 the picture was not
// taken.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/winamp_dsp.h"
#include "host/win32/picture_request.h"
#include "host/win32/player_resources.h"
#include "host/win32/wav_file.h"

namespace {

constexpr int32_t kBlockFrames = 576;       // the player's block
constexpr UINT kPlaybackDone = WM_APP + 1;  // wParam: exit code of the playback
constexpr UINT_PTR kRepaintTimer = 1;
constexpr wchar_t kWindowClass[] = L"HalvoraTestPlayer";

enum ExitCode : int {
    kDone = 0,
    kBadArguments = 2,
    kNoPlugin = 3,
    kNoInput = 4,
    kNoOutput = 5,
    kNoPicture = 6
};

struct Options {
    std::wstring plugins;
    std::wstring input;
    std::wstring output;
    bool config = false;
    bool stay = false;
    std::string picture;  // the name of the picture to ask for, or empty
};

// Everything the two threads share. The playback thread only reads the options and the module
// and writes the counters; the window thread owns the rest.
struct Player {
    Options options;
    HWND window = nullptr;
    HMODULE library = nullptr;
    DspHeader* header = nullptr;
    DspModule* module = nullptr;
    bool started = false;  // between Init and Quit
    HANDLE playback = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> blocks_done{0};
    std::atomic<uint32_t> blocks_total{0};
    int exit_code = kDone;
    std::wstring status = L"starting";
};

Player g_player;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L".";
    std::wstring folder(path, n);
    const size_t cut = folder.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"." : folder.substr(0, cut);
}

bool ParseOptions(Options* o) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return false;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::wstring arg = argv[i];
        auto value = [&](std::wstring* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (arg == L"--plugins") {
            ok = value(&o->plugins);
        } else if (arg == L"--input") {
            ok = value(&o->input);
        } else if (arg == L"--output") {
            ok = value(&o->output);
        } else if (arg == L"--config") {
            o->config = true;
        } else if (arg == L"--stay") {
            o->stay = true;
        } else if (arg == L"--picture") {
            std::wstring name;
            ok = value(&name);
            o->picture.assign(name.begin(), name.end());
            o->stay = true;  // until the picture is taken
        } else {
            ok = false;
        }
    }
    LocalFree(argv);
    if (o->plugins.empty()) o->plugins = ProgramFolder() + L"\\plugins";
    return ok && o->input.empty() == o->output.empty();
}

// ---- the playback thread -----------------------------------------------------------------

// Reads the input, hands it to the plug-in block by block in a buffer of the player's own (with
// room for twice the block, as a player gives its DSP plug-in) and writes what comes back.
DWORD WINAPI Playback(void* /*unused*/) {
    Player& p = g_player;
    standin::WavAudio audio;
    std::string error;
    int result = kDone;
    if (!standin::ReadWav(p.options.input, &audio, &error)) {
        result = kNoInput;
    } else {
        const size_t frame_bytes = audio.channels * audio.bits / 8u;
        const uint32_t frames = audio.Frames();
        p.blocks_total = (frames + kBlockFrames - 1) / kBlockFrames;
        std::vector<int16_t> block(2 * kBlockFrames * audio.channels);
        standin::WavAudio out = audio;
        out.data.clear();
        for (uint32_t done = 0; done < frames && !p.stop.load(); done += kBlockFrames) {
            const int32_t n = static_cast<int32_t>(std::min<uint32_t>(kBlockFrames, frames - done));
            std::memcpy(block.data(), audio.data.data() + done * frame_bytes, n * frame_bytes);
            int32_t played =
                p.module->ModifySamples(p.module, block.data(), n, audio.bits, audio.channels,
                                        static_cast<int32_t>(audio.rate));
            played = std::clamp<int32_t>(played, 0, 2 * kBlockFrames);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.data());
            out.data.insert(out.data.end(), bytes, bytes + played * frame_bytes);
            ++p.blocks_done;
        }
        if (!standin::WriteWav(p.options.output, out)) result = kNoOutput;
    }
    PostMessageW(p.window, kPlaybackDone, static_cast<WPARAM>(result), 0);
    return 0;
}

// ---- the window thread -------------------------------------------------------------------

bool LoadPlugin(Player& p) {
    const std::wstring path = p.options.plugins + L"\\dsp_qorb.dll";
    p.library = LoadLibraryW(path.c_str());
    if (!p.library) return false;
    auto get_header = reinterpret_cast<DspGetHeaderFn>(
        reinterpret_cast<void*>(GetProcAddress(p.library, DSP_GET_HEADER_EXPORT)));
    p.header = get_header ? get_header() : nullptr;
    p.module =
        (p.header && p.header->version == DSP_HEADER_VERSION) ? p.header->getModule(0) : nullptr;
    return p.module != nullptr;
}

void StartPlugin(Player& p) {
    p.module->parent = p.window;
    p.module->instance = p.library;
    p.module->Init(p.module);
    p.started = true;
    InvalidateRect(p.window, nullptr, TRUE);  // the window names the plug-in from now on
}

void StartPlayback(Player& p) {
    if (p.playback || p.options.input.empty()) return;
    p.status = L"playing";
    p.playback = CreateThread(nullptr, 0, Playback, nullptr, 0, nullptr);
    if (!p.playback) {
        p.exit_code = kNoInput;
        PostMessageW(p.window, WM_CLOSE, 0, 0);
    }
}

// Stops the audio, then shuts the plug-in down on this thread, as the player does before it
// unloads a DSP plug-in.
void StopPlugin(Player& p) {
    if (p.playback) {
        p.stop = true;
        WaitForSingleObject(p.playback, INFINITE);
        CloseHandle(p.playback);
        p.playback = nullptr;
    }
    if (p.started) {
        p.module->Quit(p.module);
        p.started = false;
    }
}

void Paint(HWND window) {
    const Player& p = g_player;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT area;
    GetClientRect(window, &area);
    InflateRect(&area, -12, -10);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    wchar_t progress[64];
    std::swprintf(progress, 64, L"%u of %u blocks of %d frames", p.blocks_done.load(),
                  p.blocks_total.load(), kBlockFrames);
    std::wstring text = L"DSP plug-in: ";
    if (p.header && p.module) {
        const std::string header_text = p.header->description ? p.header->description : "";
        const std::string module_text = p.module->description ? p.module->description : "";
        text += std::wstring(header_text.begin(), header_text.end()) + L"\r\nModule 0: " +
                std::wstring(module_text.begin(), module_text.end());
    } else {
        text += L"(none)";
    }
    text += L"\r\nFolder: " + p.options.plugins;
    text += L"\r\nInput: " + (p.options.input.empty() ? L"(none)" : p.options.input);
    text += L"\r\nOutput: " + (p.options.output.empty() ? L"(none)" : p.options.output);
    text += L"\r\nPlayback: " + std::wstring(progress);
    text += L"\r\nStatus: " + p.status;
    DrawTextW(dc, text.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    EndPaint(window, &ps);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Player& p = g_player;
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDM_PLAY:
                    StartPlayback(p);
                    return 0;
                case IDM_CONFIGURE:
                    if (p.started) p.module->Config(p.module);
                    return 0;
                case IDM_EXIT:
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    return 0;
            }
            break;
        case kPlaybackDone:
            if (p.playback) {
                WaitForSingleObject(p.playback, INFINITE);
                CloseHandle(p.playback);
                p.playback = nullptr;
            }
            if (static_cast<int>(wparam) != kDone) p.exit_code = static_cast<int>(wparam);
            p.status = wparam == kDone ? L"done" : L"failed";
            InvalidateRect(window, nullptr, TRUE);
            if (!p.options.stay) PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_TIMER:
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_CLOSE:
            StopPlugin(p);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            KillTimer(window, kRepaintTimer);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// With --picture: on a thread of its own, while the window thread runs the windows, asks for the
// picture of the window in front (once it is another than `before`, the window in front before
// --config opened the configuration), then closes the configuration, if any, and the player's
// window.
void StartPicture(pictures::PictureThread& picture, const std::string& name, HWND before) {
    if (name.empty()) return;
    picture.Start([name, before] {
        const HWND shown = pictures::WaitForWindowInFront(before, 60000);
        std::string error = "the player's window was not painted";
        // The picture shows the player's window too.
        const bool taken = pictures::WaitUntilPainted(g_player.window, 60000) &&
                           pictures::Take(shown, name, &error);
        if (!taken) std::fprintf(stderr, "qorb_player: %s\n", error.c_str());
        if (shown && before) {
            PostMessageW(shown, WM_CLOSE, 0, 0);
            for (int i = 0; i < 3000 && IsWindow(shown); ++i) Sleep(20);
        }
        PostMessageW(g_player.window, WM_CLOSE, 0, 0);
        return taken;
    });
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show) {
    Player& p = g_player;
    if (!ParseOptions(&p.options)) return kBadArguments;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_PLAYER_MENU);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) return kNoPlugin;
    p.window = CreateWindowExW(0, kWindowClass, L"Halvora test player", WS_OVERLAPPEDWINDOW, 40, 40,
                               560, 220, nullptr, nullptr, instance, nullptr);
    if (!p.window) return kNoPlugin;
    ShowWindow(p.window, show);
    UpdateWindow(p.window);
    SetTimer(p.window, kRepaintTimer, 200, nullptr);

    pictures::PictureThread picture;
    if (!LoadPlugin(p)) {
        p.exit_code = kNoPlugin;
        DestroyWindow(p.window);
    } else {
        StartPlugin(p);
        StartPicture(picture, p.options.picture,
                     p.options.config ? GetForegroundWindow() : nullptr);
        if (p.options.config) p.module->Config(p.module);
        if (!p.options.input.empty()) {
            StartPlayback(p);
        } else if (!p.options.stay) {
            PostMessageW(p.window, WM_CLOSE, 0, 0);
        }
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!picture.Join() && p.exit_code == kDone) p.exit_code = kNoPicture;
    StopPlugin(p);  // a window closed by other means
    if (p.library) FreeLibrary(p.library);
    return p.exit_code;
}
