// picture_request.cpp - see picture_request.h.
#include "host/win32/picture_request.h"

#include <cstdio>

namespace pictures {
namespace {

constexpr DWORD kPollMs = 20;

DWORD Elapsed(DWORD start) {
    return GetTickCount() - start;
}

BOOL CALLBACK FindUnpainted(HWND child, LPARAM found) {
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// Nothing left to paint in the window or any window inside it (asking also paints a frame that
// is due: GetUpdateRect sends WM_NCPAINT first).
bool NothingToPaint(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) return false;
    bool found = false;
    EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&found));
    return !found;
}

bool OfThisProcess(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
}

}  // namespace

std::wstring Folder() {
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"HALVORA_PICTURES", value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

bool WaitUntilPainted(HWND window, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    const bool ours = OfThisProcess(window);
    for (;;) {
        if (!IsWindow(window)) return false;
        const DWORD left = timeout_ms > Elapsed(start) ? timeout_ms - Elapsed(start) : 0;
        if (left == 0) return false;
        if (IsWindowVisible(window)) {
            // Paints of this process's windows that are due happen now, on their own threads
            // (the call waits for them).
            if (ours) RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            // With nothing left to paint, a message answered by the window's thread shows that
            // it has finished the paint it may have been in the middle of.
            DWORD_PTR answer = 0;
            if (NothingToPaint(window) &&
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, left, &answer)) {
                if (ours) {
                    // A thread of the process that waits for messages hands the process's
                    // drawing to the display.
                    GdiFlush();
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
                }
                return true;
            }
        }
        Sleep(kPollMs);
    }
}

HWND WaitForWindowInFront(HWND other_than, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        HWND front = GetForegroundWindow();
        if (front) front = GetAncestor(front, GA_ROOT);
        if (front && front != other_than && OfThisProcess(front) && IsWindowVisible(front))
            return front;
        if (Elapsed(start) >= timeout_ms) return nullptr;
        Sleep(kPollMs);
    }
}

bool Take(HWND window, const std::string& name, std::string* error, DWORD timeout_ms) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::wstring folder = Folder();
    if (folder.empty()) return fail("HALVORA_PICTURES is not set");
    const DWORD start = GetTickCount();
    if (!window || !WaitUntilPainted(window, timeout_ms))
        return fail("the window for the picture " + name + " was not shown and painted");
    RECT r{};
    GetWindowRect(window, &r);
    const std::wstring base = folder + L"\\" + std::wstring(name.begin(), name.end());
    const std::wstring ready = base + L".ready", written = ready + L".tmp";
    // Written whole under another name, then renamed: the script never reads half a line.
    FILE* file = _wfopen(written.c_str(), L"wb");
    if (!file) return fail("cannot write the request for the picture " + name);
    std::fprintf(file, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(file);
    if (!MoveFileExW(written.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING))
        return fail("cannot ask for the picture " + name);
    while (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (Elapsed(start) >= timeout_ms) {
            DeleteFileW(ready.c_str());
            return fail("the picture " + name + " was not taken");
        }
        Sleep(kPollMs);
    }
    return true;
}

}  // namespace pictures
