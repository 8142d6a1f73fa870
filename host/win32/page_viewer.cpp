// page_viewer.cpp - tuvo_pages.exe, a small host that shows the property page of any effect of
// an effect library (by default the pack TUVO.dll beside the program), or the library's About
// box. Moving a slider changes the effect's node at once; when the page reports the end of a
// move, the viewer reopens the effect (Close, Open), as a host does so that the audio follows,
// and counts the reopenings in its title.
//
//   tuvo_pages.exe [--pack FILE] [--effect KEY] [--about] [--seconds N] [--picture NAME]
//
//   --pack FILE   the effect library (default: TUVO.dll beside this program)
//   --effect KEY  the effect type: its position in the library's list (0 ..) or its id
//                 (32100 ...); default 0
//   --about       show the library's About box (through the effect's About slot) instead
//   --seconds N   close by itself after N seconds
//   --picture NAME  once the window is shown and painted, ask scripts/pictures.sh for its
//                 picture NAME (see picture_request.h; needs HALVORA_PICTURES), then close
//
// Exit codes: 0 done, 2 bad arguments, 3 the library could not be loaded or has no such effect,
// 4 the page could not be created, 5 the picture was not taken.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "host/win32/page_host.h"
#include "host/win32/picture_request.h"

namespace {

constexpr wchar_t kWindowClass[] = L"HalvoraPageViewer";
constexpr UINT_PTR kCloseTimer = 1;

enum ExitCode : int { kDone = 0, kBadArguments = 2, kNoEffect = 3, kNoPage = 4, kNoPicture = 5 };

struct Options {
    std::wstring pack;
    uint32_t effect = 0;
    bool about = false;
    UINT seconds = 0;
    std::string picture;  // the name of the picture to ask for, or empty
};

struct Viewer {
    pagehost::EffectInstance* instance = nullptr;
    HWND page = nullptr;
    int reopened = 0;
};

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == L"--about") {
            o->about = true;
        } else if (a == L"--pack" && has_value) {
            o->pack = argv[++i];
        } else if (a == L"--effect" && has_value) {
            o->effect = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (a == L"--seconds" && has_value) {
            o->seconds = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (a == L"--picture" && has_value) {
            const std::wstring name = argv[++i];
            o->picture.assign(name.begin(), name.end());
        } else {
            return false;
        }
    }
    if (o->pack.empty()) {
        wchar_t self[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self, n);
        folder.resize(folder.find_last_of(L"\\/") + 1);
        o->pack = folder + L"TUVO.dll";
    }
    return true;
}

void ShowTitle(HWND window, const Viewer& v) {
    char title[160];
    std::snprintf(title, sizeof title, "%s - reopened %d times", v.instance->iface()->name,
                  v.reopened);
    SetWindowTextA(window, title);
}

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* v = reinterpret_cast<Viewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case pagehost::kPageChanged:
            // The page stored its values in the node: reopen the effect so that it uses them.
            if (v) {
                v->instance->Reopen();
                ++v->reopened;
                ShowTitle(window, *v);
            }
            return 0;
        case WM_TIMER:
            if (wparam == kCloseTimer) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// With --picture: on a thread of its own, while the window's thread runs its messages, asks for
// the picture of the window once it is painted, then closes it with `close`.
void StartPicture(pictures::PictureThread& picture, const std::string& name, HWND window,
                  void (*close)(HWND)) {
    if (name.empty()) return;
    picture.Start([name, window, close] {
        // The About box runs in a modal loop of its own: it is the window in front.
        const HWND shown = window ? window : pictures::WaitForWindowInFront(nullptr, 60000);
        std::string error;
        const bool taken = pictures::Take(shown, name, &error);
        if (!taken) std::fprintf(stderr, "tuvo_pages: %s\n", error.c_str());
        if (shown) close(shown);
        return taken;
    });
}

void CloseViewer(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}
void CancelBox(HWND box) {
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
}

int ShowPage(HINSTANCE instance, const pagehost::PackLibrary& library,
             pagehost::EffectInstance& effect, const Options& options) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HWND window = CreateWindowW(kWindowClass, L"", style, 40, 40, 100, 100, nullptr, nullptr,
                                instance, nullptr);
    Viewer viewer{&effect, nullptr, 0};
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&viewer));
    viewer.page = pagehost::CreatePage(library, effect, window);
    if (!viewer.page) {
        DestroyWindow(window);
        return kNoPage;
    }
    // The frame fits the page.
    RECT page;
    GetWindowRect(viewer.page, &page);
    RECT frame{0, 0, page.right - page.left, page.bottom - page.top};
    AdjustWindowRect(&frame, style, FALSE);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(viewer.page, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(viewer.page, SW_SHOW);
    ShowTitle(window, viewer);
    ShowWindow(window, SW_SHOW);
    if (options.seconds > 0) SetTimer(window, kCloseTimer, options.seconds * 1000, nullptr);
    pictures::PictureThread picture;
    StartPicture(picture, options.picture, window, CloseViewer);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(viewer.page, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return picture.Join() ? kDone : kNoPicture;
}

// Closes the About box after the given time: it runs its own modal loop.
VOID CALLBACK CloseAbout(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = GetActiveWindow();
    if (box) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Options options;
    const bool parsed = argv && ParseOptions(argc, argv, &options);
    if (argv) LocalFree(argv);
    if (!parsed) {
        MessageBoxW(nullptr,
                    L"tuvo_pages.exe [--pack FILE] [--effect KEY] [--about] [--seconds N] "
                    L"[--picture NAME]",
                    L"Effect pages", MB_OK);
        return kBadArguments;
    }
    pagehost::PackLibrary library(options.pack);
    EffectInterface* iface = library.ok() ? library.Find(options.effect) : nullptr;
    if (!iface) return kNoEffect;
    if (options.about) {
        if (options.seconds > 0) SetTimer(nullptr, 0, options.seconds * 1000, CloseAbout);
        pictures::PictureThread picture;
        StartPicture(picture, options.picture, nullptr, CancelBox);
        iface->About();
        return picture.Join() ? kDone : kNoPicture;
    }
    auto effect = std::make_unique<pagehost::EffectInstance>(iface);
    return ShowPage(instance, library, *effect, options);
}
