// configuration.cpp - the configuration sheet and the player's configure command.
//
// The sheet is a modal property sheet with three pages: About (version and build date, the
// maker and the interface's authors), Setup (the loudspeaker set-up the canceller is tuned
// to) and Readme (the user guide carried as a resource). A choice on the Setup page acts at
// once, on the next block; there is nothing to apply or to undo, so OK, Cancel and the close
// box all just close the sheet. The settings are saved when the plug-in shuts down.
#include "ui/configuration.h"

#include <commctrl.h>

#include <cstring>

#include "core/settings.h"
#include "core/ui_hooks.h"
#include "platform/platform.h"
#include "ui/control_window.h"
#include "ui/resource.h"

namespace qorb::ui {
namespace {

constexpr const char* kSheetCaption = "Orvane, Inc. Halvora Plugin";
constexpr const char* kVersion = "2.0";

// The About page while the sheet is open: the mark that a sheet is open.
HWND g_about_page = nullptr;

INT_PTR CALLBACK AboutPageProc(HWND page, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            CentreOnScreen(GetParent(page));
            SetDlgItemTextA(page, IDC_ABOUT_BUILD_DATE, BuildDateText(__DATE__).c_str());
            SetDlgItemTextA(page, IDC_ABOUT_VERSION, kVersion);
            g_about_page = page;
            return TRUE;
        }
        case WM_DESTROY:
            g_about_page = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

INT_PTR CALLBACK SetupPageProc(HWND page, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CheckSetupChoice(page);
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED) SetupChoiceClicked(LOWORD(wparam));
            return FALSE;
        default:
            return FALSE;
    }
}

// The readme is shown for reading: no text is ever left selected, also not after the edit
// control selects everything on taking the focus. The page hears of every scroll of the text
// too (EN_VSCROLL), so it acts only when something is selected, and keeps the lines in view
// where they were: some edit controls scroll the caret into view when the selection is set,
// which would pull the text back at every step of the scroll bar.
void ClearSelection(HWND page) {
    const HWND edit = GetDlgItem(page, IDC_README_TEXT);
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start == end) return;
    const auto top = static_cast<int>(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    const auto now = static_cast<int>(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (now != top) SendMessageA(edit, EM_LINESCROLL, 0, top - now);
}

}  // namespace

void LoadReadme(HWND page, HINSTANCE module) {
    const HRSRC found = FindResourceA(module, QORB_README, "DATA");
    if (!found) return;  // the page stays empty
    const HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return;
    // The resource carries no terminating zero: its size bounds the text.
    const std::string text(static_cast<const char*>(bytes), SizeofResource(module, found));
    SetDlgItemTextA(page, IDC_README_TEXT, text.c_str());
}

namespace {

INT_PTR CALLBACK ReadmePageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            LoadReadme(page, ResourceModule());
            ClearSelection(page);
            return TRUE;
        case WM_NOTIFY:
            if (reinterpret_cast<const NMHDR*>(lparam)->code == static_cast<UINT>(PSN_SETACTIVE))
                ClearSelection(page);
            return FALSE;
        case WM_COMMAND:
            ClearSelection(page);
            return FALSE;
        default:
            return FALSE;
    }
}

PROPSHEETPAGEA Page(const char* templ, DLGPROC procedure) {
    PROPSHEETPAGEA page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_DEFAULT;  // the title comes from the template's caption
    page.hInstance = ResourceModule();
    page.pszTemplate = templ;
    page.pfnDlgProc = procedure;
    return page;
}

constexpr int kSetupButtons[] = {IDC_SETUP_HEADPHONES, IDC_SETUP_CLOSE, IDC_SETUP_SIDES,
                                 IDC_SETUP_DESK, IDC_SETUP_WIDE};

}  // namespace

HINSTANCE ResourceModule() {
    return static_cast<HINSTANCE>(platform::SelfModule());
}

float SetupAngleOfButton(int id) {
    // Indexed by 1039 minus the button's id: the widest spacing is the last button.
    constexpr float kAngles[] = {40.0f, 30.0f, 20.0f, 10.0f, 0.0f};
    if (id < IDC_SETUP_HEADPHONES || id > IDC_SETUP_WIDE) return -1.0f;
    return kAngles[IDC_SETUP_WIDE - id];
}

void CheckSetupChoice(HWND dialog) {
    const float angle = XCancelAngle.load();
    for (int id : kSetupButtons) {
        CheckDlgButton(dialog, id, SetupAngleOfButton(id) == angle ? BST_CHECKED : BST_UNCHECKED);
    }
}

bool SetupChoiceClicked(int id) {
    const float angle = SetupAngleOfButton(id);
    if (angle < 0) return false;
    ChangeSetting(SettingId::kXCancelAngle, angle);  // raises ReconfigurePending after the value
    return true;
}

std::string BuildDateText(const char* compiler_date) {
    // "Mmm dd yyyy" with a blank for a leading zero: "Jul  4 1999" reads "Jul 4 1999".
    std::string text = compiler_date ? compiler_date : "";
    if (text.size() == 11 && text[3] == ' ' && text[4] == ' ') text.erase(4, 1);
    return text;
}

HWND OpenSheetPage() {
    return g_about_page;
}

void RunConfigurationSheet(HWND owner) {
    if (g_about_page) {
        SetForegroundWindow(GetAncestor(g_about_page, GA_ROOT));
        return;
    }
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    PROPSHEETPAGEA pages[] = {
        Page(QORB_DIALOG_CONFIG_ABOUT, AboutPageProc),
        Page(QORB_DIALOG_CONFIG_SETUP, SetupPageProc),
        Page(QORB_DIALOG_CONFIG_README, ReadmePageProc),
    };
    PROPSHEETHEADERA sheet{};
    sheet.dwSize = sizeof sheet;
    sheet.dwFlags = PSH_PROPSHEETPAGE;  // modal, the caption as it stands, Apply left disabled
    sheet.hwndParent = owner;
    sheet.hInstance = ResourceModule();
    sheet.pszCaption = kSheetCaption;
    sheet.nPages = sizeof pages / sizeof pages[0];
    sheet.nStartPage = 0;
    sheet.ppsp = pages;
    PropertySheetA(&sheet);
}

}  // namespace qorb::ui

namespace qorb {

// The player's configure command: the control window comes back from the tray (shown and in
// front), then the sheet opens over it, or the open sheet comes forward.
void OpenConfiguration() {
    ui::RestoreControlWindow();
    ui::RunConfigurationSheet(ui::ControlWindow());
}

}  // namespace qorb
