// main.cpp - Halvora.exe, the installer: the licence agreement, then the installation page
// that finds the player, writes the plug-in into its DSP plug-in folder and can make it the
// player's active DSP plug-in. Every outcome is told in a message box owned by the page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which they build on
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "installer/install_steps.h"
#include "installer/installer_resources.h"
#include "platform/win32/wide_path.h"

namespace {

constexpr char kCaption[] = "Orvane, Inc. Halvora";
constexpr char kNoPath[] = "You must select an istallation path!";
constexpr char kPlayerRunning[] =
    "It appears that Winamp may currently be running.  Please make sure that Winamp is not "
    "currently running before proceeding with the installation.";
constexpr char kNoRegistryKey[] = "Could not delete registry key";
constexpr char kComplete[] = "Halvora Installation Complete!";
constexpr char kExitQuestion[] = "Are you sure you wish to exit the installation?";
constexpr char kWriteFailed[] =
    "The plugin could not be written to the installation folder.  The previous plugin was left "
    "in place.";
constexpr char kPathTooLong[] =
    "The path of the Winamp folder is too long.  Please choose a folder with a shorter path.";
constexpr char kActivationFailed[] =
    "Halvora could not be made the active Winamp DSP plugin: winamp.ini could not be written.";

installer::Paths g_paths;
HINSTANCE g_instance = nullptr;

int Tell(HWND page, const char* text, UINT kind) {
    return MessageBoxA(page, text, kCaption, kind);
}

void CentreOnScreen(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
}

void TellTooLong(HWND page, installer::PathStatus status) {
    if (status == installer::PathStatus::kTooLong) Tell(page, kPathTooLong, MB_OK | MB_ICONERROR);
}

// ---- the licence agreement ------------------------------------------------------------------

// Puts the agreement into the page's text, which takes the focus, with nothing selected.
void FillLicence(HWND page) {
    HRSRC found = FindResourceA(g_instance, "QORBEULA", "DATA");
    HGLOBAL loaded = found ? LoadResource(g_instance, found) : nullptr;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (text) {
        // The resource has no terminator: its size bounds the text.
        const std::string agreement(text, SizeofResource(g_instance, found));
        SetDlgItemTextA(page, IDC_LICENCE_TEXT, agreement.c_str());
    }
    SetFocus(GetDlgItem(page, IDC_LICENCE_TEXT));
    SendDlgItemMessageA(page, IDC_LICENCE_TEXT, EM_SETSEL, static_cast<WPARAM>(-1), 0);
}

INT_PTR CALLBACK LicencePage(HWND page, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
    switch (message) {
        case WM_INITDIALOG:
            CentreOnScreen(page);
            FillLicence(page);
            // The focus goes to the text here, so that the dialog does not select all of it
            // when it gives the focus itself.
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                EndDialog(page, IDOK);
                InvalidateRect(GetParent(page), nullptr, TRUE);
                UpdateWindow(GetParent(page));
            } else if (LOWORD(wparam) == IDCANCEL) {  // "Exit", Escape and the close box
                EndDialog(page, IDCANCEL);
                PostQuitMessage(0);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- the installation page --------------------------------------------------------------------

void ShowDestination(HWND page) {
    SetDlgItemTextW(page, IDC_FOLDER, platform::WidePath(g_paths.destination).c_str());
}

void Browse(HWND page) {
    BROWSEINFOW info{};
    info.hwndOwner = page;
    info.lpszTitle = L"Select Winamp Folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (!item) return;
    wchar_t chosen[MAX_PATH];
    const bool has_path = SHGetPathFromIDListW(item, chosen);
    CoTaskMemFree(item);
    if (!has_path) return;
    TellTooLong(page,
                installer::TakeBrowsedFolder(&g_paths, platform::Utf8Path(chosen, wcslen(chosen))));
    SendMessageA(page, WM_DERIVE_DESTINATION, 0, 0);
}

void Finish(HWND page) {
    DestroyWindow(page);
    PostQuitMessage(0);
}

void Install(HWND page) {
    // The destination is empty too when its path was refused as too long.
    if (!g_paths.candidate[0] || !g_paths.destination[0]) {
        Tell(page, kNoPath, MB_OK | MB_ICONERROR);
        return;
    }
    HRSRC found = FindResourceA(g_instance, "QORBDLL", "DATA");
    HGLOBAL loaded = found ? LoadResource(g_instance, found) : nullptr;
    const void* plugin = loaded ? LockResource(loaded) : nullptr;
    const installer::WriteStatus written =
        plugin
            ? installer::WritePlugin(g_paths.destination, plugin, SizeofResource(g_instance, found))
            : installer::WriteStatus::kWriteFailed;
    switch (written) {
        case installer::WriteStatus::kWritten:
            break;
        case installer::WriteStatus::kInUse:
            Tell(page, kPlayerRunning, MB_OK);
            return;
        case installer::WriteStatus::kWriteFailed:
            Tell(page, kWriteFailed, MB_OK | MB_ICONERROR);
            return;
        case installer::WriteStatus::kTooLong:
            Tell(page, kPathTooLong, MB_OK | MB_ICONERROR);
            return;
    }
    if (installer::ForgetWindowPlacement() == installer::ForgetStatus::kFailed) {
        Tell(page, kNoRegistryKey, MB_OK);
    }
    // A settings file that cannot be read is passed over; one that was read and edited but
    // could not be written back is worth a word.
    if (IsDlgButtonChecked(page, IDC_MAKE_ACTIVE) == BST_CHECKED &&
        installer::ActivatePlugin(g_paths) == installer::ActivateStatus::kWriteFailed) {
        Tell(page, kActivationFailed, MB_OK | MB_ICONWARNING);
    }
    Tell(page, kComplete, MB_OK | MB_ICONINFORMATION);
    Finish(page);
}

INT_PTR CALLBACK InstallationPage(HWND page, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
    switch (message) {
        case WM_INITDIALOG:
            CentreOnScreen(page);
            TellTooLong(page, installer::SearchFolders(&g_paths));
            ShowDestination(page);
            return TRUE;
        case WM_DERIVE_DESTINATION:
            TellTooLong(page, installer::DeriveDestination(&g_paths));
            ShowDestination(page);
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDC_BROWSE:
                    Browse(page);
                    return FALSE;
                case IDOK:
                    Install(page);
                    return TRUE;
                case IDCANCEL:  // "Exit", Escape and the close box
                    if (Tell(page, kExitQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                        Finish(page);
                    }
                    return TRUE;
                default:
                    return TRUE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show) {
    g_instance = instance;
    // The folder browser and the shell's link object are COM objects of this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND page = CreateDialogA(instance, "DLGInstall", nullptr, InstallationPage);
    if (!page) {
        if (SUCCEEDED(com)) CoUninitialize();
        return 0;
    }
    ShowWindow(page, show);
    UpdateWindow(page);
    DialogBoxA(instance, "DLGEULA", page, LicencePage);
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(page, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return static_cast<int>(message.wParam);
}
