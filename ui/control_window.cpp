// control_window.cpp - the main control window: a modeless dialog owned by the player's main
// window, opened at the plug-in's start and destroyed at its shut-down.
//
// Every control acts at once on the settings in memory (through the actions of
// control_actions.h); the sample path takes the new values from its next block on. The window
// never saves the settings: the plug-in does that at shut-down, with the visibility and the
// placement recorded here, so the window comes back where and as it was.
#include "ui/control_window.h"

#include <commctrl.h>

#include <cstring>

#include "core/settings.h"
#include "core/ui_hooks.h"
#include "ui/configuration.h"
#include "ui/control_actions.h"
#include "ui/link_opener.h"
#include "ui/resource.h"
#include "ui/speaker_picture.h"
#include "ui/tray_icon.h"

static_assert(sizeof(WINDOWPLACEMENT) == sizeof(qorb::WindowPlacement),
              "the stored placement is the system's record");

namespace qorb::ui {

namespace {

constexpr int kFlagBoxes[] = {IDC_QORB_ON_OFF, IDC_QORB_SMOOTH, IDC_QORB_BASS_CUT, IDC_QORB_PAD};
constexpr int kQualityButtons[] = {IDC_QORB_HIGH, IDC_QORB_MEDIUM, IDC_QORB_LOW};
constexpr UINT kPlacementLength = sizeof(WINDOWPLACEMENT);  // 44: a placement is recorded

// The module's one control window.
struct ControlWindowState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;  // known once the creation call has returned
    HWND slider = nullptr;
    HWND frame = nullptr;
    HWND boxes[4] = {};
    HWND quality[3] = {};
    HWND link = nullptr;
    HWND picture = nullptr;
};
ControlWindowState g_ui;

// ---- tooltips -------------------------------------------------------------------------------

const char* const kTipOnOff = "Turn Plugin On/Off";
const char* const kTipSmooth = "Toggle smoothing filter On/Off";
const char* const kTipBassCut = "Toggle low bass cut On/Off";
const char* const kTipPad = "Toggle -6dB pad On/Off";
const char* const kTipSlider = "Alter the angle of the virtual speakers";
const char* const kTipPicture = "Use the 'speakers' slider to change the speaker position!";
const char* const kTipHigh = "High quality signal processing.";
const char* const kTipMedium = "Medium quality signal processing.";
const char* const kTipLow = "Lower quality signal processing - minimum CPU load.";
const char* const kTipLink = "Visit the Orvane, Inc. website.";

// A tooltip window for control, covering its whole client area. The tooltip watches the
// control's mouse messages itself (it subclasses the control) and is destroyed with it; the
// texts are constants, so the tool points at them.
void AttachTooltip(HWND control, const char* text) {
    if (!control) return;
    const HWND tip =
        CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, control, nullptr, g_ui.instance, nullptr);
    if (!tip) return;
    TOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;  // understood by every version of the common controls
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = control;
    tool.uId = 0;
    tool.hinst = g_ui.instance;
    tool.lpszText = const_cast<char*>(text);
    GetClientRect(control, &tool.rect);
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

// ---- placement ------------------------------------------------------------------------------

bool HasPlacement(const WindowPlacement& record) {
    return record.length == kPlacementLength && record.right > record.left &&
           record.bottom > record.top;
}

void RecordPlacement(HWND window) {
    WINDOWPLACEMENT placement{};
    placement.length = kPlacementLength;
    if (GetWindowPlacement(window, &placement))
        std::memcpy(&WindowState, &placement, sizeof placement);
}

// On every move or resize. While the dialog is being created (the handle is not known yet) a
// placement is recorded only when none is: the centring of the first step must not overwrite
// a placement loaded from the settings, while a first run records the centred position.
void OnMovedOrSized(HWND window) {
    if (g_ui.window || WindowState.length == 0) RecordPlacement(window);
}

// Converts a rectangle in screen coordinates to window's client coordinates.
void RectToClient(HWND window, RECT* rect) {
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    ScreenToClient(window, &corners[0]);
    ScreenToClient(window, &corners[1]);
    *rect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// ---- the dialog's messages ------------------------------------------------------------------

void CheckIf(HWND control, bool checked) {
    if (control) SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

BOOL OnInitDialog(HWND dialog) {
    CentreOnScreen(dialog);

    g_ui.slider = GetDlgItem(dialog, IDC_QORB_SLIDER);
    g_ui.frame = GetDlgItem(dialog, IDC_QORB_FRAME);
    for (int i = 0; i < 4; ++i) g_ui.boxes[i] = GetDlgItem(dialog, kFlagBoxes[i]);
    for (int i = 0; i < 3; ++i) g_ui.quality[i] = GetDlgItem(dialog, kQualityButtons[i]);
    g_ui.link = GetDlgItem(dialog, IDC_QORB_LINK);

    AttachTooltip(g_ui.boxes[0], kTipOnOff);
    AttachTooltip(g_ui.boxes[1], kTipSmooth);
    AttachTooltip(g_ui.boxes[2], kTipBassCut);
    AttachTooltip(g_ui.boxes[3], kTipPad);
    AttachTooltip(g_ui.slider, kTipSlider);

    // Vertical: 10 degrees at the top, 120 at the bottom.
    SendMessageA(g_ui.slider, TBM_SETRANGE, TRUE, MAKELPARAM(10, 120));
    SendMessageA(g_ui.slider, TBM_SETPOS, TRUE, SliderPositionOf(SpeakerAngle.load()));

    RegisterSpeakerPicture(g_ui.instance);
    // The picture fills the inside of the black frame.
    RECT area{};
    GetWindowRect(g_ui.frame, &area);
    RectToClient(dialog, &area);
    InflateRect(&area, -1, -1);
    g_ui.picture = CreateWindowExA(0, kSpeakerPictureClass, nullptr, WS_CHILD | WS_VISIBLE,
                                   area.left, area.top, area.right - area.left,
                                   area.bottom - area.top, dialog, nullptr, g_ui.instance, nullptr);

    AttachTooltip(g_ui.picture, kTipPicture);
    AttachTooltip(g_ui.quality[0], kTipHigh);
    AttachTooltip(g_ui.quality[1], kTipMedium);
    AttachTooltip(g_ui.quality[2], kTipLow);
    AttachTooltip(g_ui.link, kTipLink);

    // A quality other than the three leaves every button unchecked (and stays in use).
    const int selected = ButtonOfQuality(Quality.load());
    for (int i = 0; i < 3; ++i) CheckIf(g_ui.quality[i], kQualityButtons[i] == selected);

    CheckIf(g_ui.boxes[0], OnOff.load() != 0);
    CheckIf(g_ui.boxes[1], Smooth.load() != 0);
    CheckIf(g_ui.boxes[2], BassCut.load() != 0);
    CheckIf(g_ui.boxes[3], Pad.load() != 0);
    return TRUE;  // the system gives the focus to the first control
}

void OnCommand(HWND dialog, int id) {
    switch (id) {
        case IDC_QORB_ON_OFF:
        case IDC_QORB_SMOOTH:
        case IDC_QORB_BASS_CUT:
        case IDC_QORB_PAD:
            FlagBoxChanged(id, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
            break;
        case IDC_QORB_HIGH:
        case IDC_QORB_MEDIUM:
        case IDC_QORB_LOW:
            QualityButtonClicked(id);
            break;
        case IDC_QORB_LINK:
            OpenLink(dialog, MakerAddress());
            break;
        case IDC_QORB_CONFIGURE:
            RunConfigurationSheet(dialog);  // modal: returns when the sheet is closed
            break;
        default:
            break;  // among them the cancel command that follows a close: the window stays
    }
}

void OnSlider() {
    SliderMoved(static_cast<int>(SendMessageA(g_ui.slider, TBM_GETPOS, 0, 0)));
    // Only the picture is redrawn, without erasing: it composes off-screen, so a drag does
    // not flicker.
    if (g_ui.picture) InvalidateRect(g_ui.picture, nullptr, FALSE);
}

// The link is a static control, which takes no mouse input: its clicks reach the dialog.
void OnLeftButtonUp(HWND dialog, LPARAM lparam) {
    if (!g_ui.link) return;
    const POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    RECT link{};
    GetWindowRect(g_ui.link, &link);
    RectToClient(dialog, &link);
    if (PtInRect(&link, at)) SendMessageA(dialog, WM_COMMAND, IDC_QORB_LINK, 0);
}

// The close box hides the window into the tray instead of destroying it.
void HideIntoTray(HWND dialog) {
    ShowWindow(dialog, SW_HIDE);
    AddTrayIcon(dialog, kTrayIconId, g_ui.instance, QORB_ICON_TRAY, kTrayTip);
    ChangeSetting(SettingId::kVisible, 0.0f);
}

void OnTrayMessage(HWND dialog, LPARAM mouse_message) {
    if (mouse_message != WM_LBUTTONDBLCLK) return;  // single clicks and the right button
    ShowWindow(dialog, SW_RESTORE);
    SetForegroundWindow(dialog);
    RemoveTrayIcon(dialog, kTrayIconId);
    ChangeSetting(SettingId::kVisible, 1.0f);
}

void OnDestroy(HWND dialog) {
    if (!IsWindowVisible(dialog)) RemoveTrayIcon(dialog, kTrayIconId);
}

INT_PTR CALLBACK ControlWindowProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog(dialog);
        case WM_COMMAND:
            OnCommand(dialog, LOWORD(wparam));
            return 0;
        case WM_VSCROLL:
            OnSlider();
            return 0;
        case WM_LBUTTONUP:
            OnLeftButtonUp(dialog, lparam);
            return 0;
        case WM_MOVE:
        case WM_SIZE:
            OnMovedOrSized(dialog);
            return 0;
        case WM_CLOSE:
            HideIntoTray(dialog);
            return 0;
        case kTrayMessage:
            OnTrayMessage(dialog, lparam);
            return 0;
        case WM_DESTROY:
            OnDestroy(dialog);
            return 0;
        default:
            return 0;
    }
}

}  // namespace

HWND ControlWindow() {
    return g_ui.window;
}

HWND SpeakerPictureWindow() {
    return g_ui.picture;
}

void RestoreControlWindow() {
    if (g_ui.window) SendMessageA(g_ui.window, kTrayMessage, 0, WM_LBUTTONDBLCLK);
}

void CentreOnScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
}

}  // namespace qorb::ui

namespace qorb {

void OpenControlWindow(void* parent, void* instance) {
    using namespace ui;
    if (g_ui.window) return;
    g_ui = ControlWindowState{};
    g_ui.instance = static_cast<HINSTANCE>(instance);

    // The trackbar and the tooltips are classes of the common controls.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);

    // Whether a placement is recorded is decided from the record as loaded, before the creation
    // records the centred position. A record whose normal rectangle is empty places nothing:
    // the first-run page saves the settings before any window exists, so its record is all
    // zeros, and applied it would make a window of no size in the screen's corner. Such a
    // record is forgotten, and the centred position recorded in its place.
    const bool placed = HasPlacement(WindowState);
    if (!placed) std::memset(&WindowState, 0, sizeof WindowState);

    const HWND window = CreateDialogParamA(g_ui.instance, QORB_DIALOG_MAIN,
                                           static_cast<HWND>(parent), ControlWindowProc, 0);
    if (!window) return;
    g_ui.window = window;

    if (placed) {
        WINDOWPLACEMENT placement;
        std::memcpy(&placement, &WindowState, sizeof placement);
        const bool shown = Visible.load() != 0;
        // The recorded place, applied without showing the window: one kept in the tray stays
        // hidden.
        placement.showCmd = SW_HIDE;
        SetWindowPlacement(window, &placement);
        if (shown) {
            ShowWindow(window, SW_SHOW);
        } else {
            AddTrayIcon(window, kTrayIconId, g_ui.instance, QORB_ICON_TRAY, kTrayTip);
        }
    } else {
        // Without a place to go back to, the window is shown (also when it was last kept in the
        // tray), so that the listener sees where it is.
        ShowWindow(window, SW_SHOW);
        ChangeSetting(SettingId::kVisible, 1.0f);
    }
}

void CloseControlWindow() {
    using namespace ui;
    if (g_ui.window) DestroyWindow(g_ui.window);
    g_ui = ControlWindowState{};
}

}  // namespace qorb
