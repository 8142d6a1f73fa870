// The plug-in's main control window, driven by messages as a listener's clicks would drive it:
// check boxes and quality buttons clicked, the slider moved, the window closed into the tray and
// brought back, the link clicked. Each case starts the plug-in in this program (its code linked
// in, its resources compiled in) and reads back the settings, the request to the sample path
// and the controls of the running shelf and canceller. The speaker picture is painted and read
// back pixel by pixel.
#define WIN32_LEAN_AND_MEAN
#include "ui/control_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin.h"
#include "core/settings.h"
#include "tests/support/messages.h"
#include "tests/support/test_env.h"
#include "ui/configuration.h"
#include "ui/link_opener.h"
#include "ui/resource.h"
#include "ui/speaker_picture.h"
#include "ui/tray_icon.h"

namespace {

using qorb::SettingId;

std::vector<std::string> g_opened;  // addresses the link asked to open
void RecordOpen(HWND, const char* address) {
    g_opened.emplace_back(address);
}

// Runs the messages waiting for this thread's windows.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Whether the shell holds the window's tray icon: changing the tip of an icon it does not
// hold fails.
bool TrayIconPresent(HWND window) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = qorb::ui::kTrayIconId;
    data.uFlags = NIF_TIP;
    std::strcpy(data.szTip, qorb::ui::kTrayTip);
    return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

float ControlOf(Preset* preset, uint32_t slot) {
    float value = -999.0f;
    EXPECT_EQ(GetControl(preset, slot, &value), FX_OK);
    return value;
}

class ControlWindow : public testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseEmptySettingsStore(folder_.path());
        qorb::ResetSettings();
        g_opened.clear();
        qorb::ui::SetLinkOpener(RecordOpen);
        module_ = qorb::GetModule(0);
        module_->parent = nullptr;
        module_->instance = GetModuleHandleA(nullptr);
    }
    void TearDown() override {
        if (window_) Stop();
        qorb::ui::SetLinkOpener(nullptr);
        EXPECT_EQ(catcher_.Stop(), "");  // no message box on the way
    }

    void Start() {
        qorb::Init(module_);
        window_ = qorb::ui::ControlWindow();
        ASSERT_NE(window_, nullptr);
        Pump();
    }
    void Stop() {
        qorb::Quit(module_);
        EXPECT_EQ(qorb::ui::ControlWindow(), nullptr);
        window_ = nullptr;
        Pump();
    }
    // Stores the settings in memory as a previous run would have saved them, and forgets them.
    void StoreSettings() {
        ASSERT_TRUE(qorb::SaveSettings());
        qorb::ResetSettings();
    }

    HWND Item(int id) const { return GetDlgItem(window_, id); }
    bool Checked(int id) const { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
    void Click(int id) {
        SendMessageA(Item(id), BM_CLICK, 0, 0);
        Pump();
    }
    // Moves the slider as a drag does: the new position, then the scroll message.
    void MoveSlider(int position) {
        const HWND slider = Item(IDC_QORB_SLIDER);
        SendMessageA(slider, TBM_SETPOS, TRUE, position);
        SendMessageA(window_, WM_VSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                     reinterpret_cast<LPARAM>(slider));
        Pump();
    }
    int SliderPosition() const {
        return static_cast<int>(SendMessageA(Item(IDC_QORB_SLIDER), TBM_GETPOS, 0, 0));
    }
    void TrayMouse(UINT mouse_message) {
        SendMessageA(window_, qorb::ui::kTrayMessage, 0, mouse_message);
        Pump();
    }
    // One block through the plug-in, as the player's playback thread hands it over.
    void PlayBlock() {
        std::vector<int16_t> samples(2 * 576, 1000);
        EXPECT_EQ(qorb::ModifySamples(module_, samples.data(), 576, 16, 2, 44100), 576);
    }

    testsupport::TempFolder folder_;
    testsupport::MessageCatcher catcher_;
    DspModule* module_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(ControlWindow, FirstRunShowsTheDefaultsCentred) {
    Start();
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_FALSE(TrayIconPresent(window_));
    RECT rect;
    GetWindowRect(window_, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2);
    EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2);

    EXPECT_TRUE(Checked(IDC_QORB_ON_OFF));
    EXPECT_TRUE(Checked(IDC_QORB_SMOOTH));
    EXPECT_FALSE(Checked(IDC_QORB_BASS_CUT));
    EXPECT_FALSE(Checked(IDC_QORB_PAD));
    EXPECT_FALSE(Checked(IDC_QORB_HIGH));
    EXPECT_TRUE(Checked(IDC_QORB_MEDIUM));
    EXPECT_FALSE(Checked(IDC_QORB_LOW));
    EXPECT_EQ(SliderPosition(), 90);

    char caption[64] = {};
    GetWindowTextA(window_, caption, sizeof caption);
    EXPECT_STREQ(caption, "Orvane, Inc. Halvora Plugin");
    char link[128] = {};
    GetWindowTextA(Item(IDC_QORB_LINK), link, sizeof link);
    EXPECT_STREQ(link, qorb::ui::MakerAddress());

    // The centred first position is the recorded placement.
    EXPECT_EQ(qorb::WindowState.length, 44u);
    EXPECT_EQ(qorb::WindowState.left, rect.left);
    EXPECT_EQ(qorb::WindowState.top, rect.top);
}

TEST_F(ControlWindow, CheckBoxesSetTheirFlagsAndTheShelf) {
    Start();
    struct Case {
        int id;
        const std::atomic<int32_t>* flag;
    };
    const Case cases[] = {{IDC_QORB_ON_OFF, &qorb::OnOff},
                          {IDC_QORB_SMOOTH, &qorb::Smooth},
                          {IDC_QORB_BASS_CUT, &qorb::BassCut},
                          {IDC_QORB_PAD, &qorb::Pad}};
    for (const Case& c : cases) {
        const int32_t before = c.flag->load();
        Click(c.id);
        EXPECT_EQ(c.flag->load(), 1 - before) << c.id;
        EXPECT_EQ(Checked(c.id), c.flag->load() == 1) << c.id;
        Click(c.id);
        EXPECT_EQ(c.flag->load(), before) << c.id;
    }

    // Pad on, then bass cut on and off again: the shelf's gain stays at -6 dB throughout and
    // its height follows the bass cut.
    Preset* shelf = qorb::g_plugin.shelf;
    ASSERT_NE(shelf, nullptr);
    Click(IDC_QORB_PAD);
    EXPECT_EQ(ControlOf(shelf, 2), -6.0f);
    EXPECT_EQ(ControlOf(shelf, 1), 0.0f);
    Click(IDC_QORB_BASS_CUT);
    EXPECT_EQ(ControlOf(shelf, 2), -6.0f);
    EXPECT_EQ(ControlOf(shelf, 1), -6.0f);
    Click(IDC_QORB_BASS_CUT);
    EXPECT_EQ(qorb::BassCut.load(), 0);
    EXPECT_EQ(ControlOf(shelf, 2), -6.0f);
    EXPECT_EQ(ControlOf(shelf, 1), 0.0f);
}

TEST_F(ControlWindow, QualityButtonsRequestANewQuality) {
    Start();
    Preset* canceller = qorb::g_plugin.canceller;
    ASSERT_NE(canceller, nullptr);
    PlayBlock();
    ASSERT_FALSE(qorb::QualityPending.load());
    EXPECT_EQ(ControlOf(canceller, 1), 1.0f);

    // The button already selected changes nothing and requests nothing.
    Click(IDC_QORB_MEDIUM);
    EXPECT_EQ(qorb::Quality.load(), 16.0f);
    EXPECT_FALSE(qorb::QualityPending.load());

    // Each new quality is requested; the next block hands it to the speakers and gives the
    // canceller its equalisation: none at Low, diffuse-field at Medium and High.
    struct Case {
        int id;
        float quality;
        float equalization;
    };
    const Case cases[] = {{IDC_QORB_LOW, 8.0f, 0.0f},
                          {IDC_QORB_MEDIUM, 16.0f, 1.0f},
                          {IDC_QORB_LOW, 8.0f, 0.0f},
                          {IDC_QORB_HIGH, 32.0f, 1.0f}};
    for (const Case& c : cases) {
        Click(c.id);
        EXPECT_EQ(qorb::Quality.load(), c.quality) << c.id;
        EXPECT_TRUE(qorb::QualityPending.load()) << c.id;
        EXPECT_TRUE(Checked(c.id)) << c.id;
        PlayBlock();
        EXPECT_FALSE(qorb::QualityPending.load()) << c.id;
        EXPECT_EQ(ControlOf(canceller, 1), c.equalization) << c.id;
    }
}

// What the speaker picture is asked to do: paints, and erasures of its background.
struct PictureMessages {
    WNDPROC original = nullptr;
    int paints = 0;
    int erasures = 0;
};
PictureMessages g_picture;

LRESULT CALLBACK CountPictureMessages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) ++g_picture.paints;
    if (message == WM_ERASEBKGND) ++g_picture.erasures;
    return CallWindowProcA(g_picture.original, window, message, wparam, lparam);
}

TEST_F(ControlWindow, SliderSetsTheAngleAndRedrawsThePicture) {
    Start();
    const HWND picture = qorb::ui::SpeakerPictureWindow();
    ASSERT_NE(picture, nullptr);
    g_picture = PictureMessages{};
    g_picture.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(picture, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountPictureMessages)));
    for (int position : {10, 45, 120}) {
        UpdateWindow(picture);
        g_picture.paints = g_picture.erasures = 0;
        MoveSlider(position);
        EXPECT_EQ(qorb::SpeakerAngle.load(), static_cast<float>(position));
        // The move invalidated the picture, which then painted itself once, without its
        // background erased.
        EXPECT_EQ(g_picture.paints, 1) << position;
        EXPECT_EQ(g_picture.erasures, 0) << position;
        EXPECT_FALSE(GetUpdateRect(picture, nullptr, FALSE));
    }
    SetWindowLongPtrA(picture, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_picture.original));
}

TEST_F(ControlWindow, CloseHidesIntoTheTrayAndADoubleClickRestores) {
    Start();
    SendMessageA(window_, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(IsWindow(window_));  // hidden, not destroyed
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(TrayIconPresent(window_));
    EXPECT_EQ(qorb::Visible.load(), 0);

    for (UINT mouse :
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK}) {
        TrayMouse(mouse);
        EXPECT_FALSE(IsWindowVisible(window_)) << mouse;
        EXPECT_TRUE(TrayIconPresent(window_)) << mouse;
        EXPECT_EQ(qorb::Visible.load(), 0) << mouse;
    }

    TrayMouse(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_FALSE(TrayIconPresent(window_));
    EXPECT_EQ(qorb::Visible.load(), 1);
}

TEST_F(ControlWindow, QuitWhileHiddenRemovesTheIconAndTheNextStartStaysHidden) {
    Start();
    SendMessageA(window_, WM_CLOSE, 0, 0);
    Pump();
    const HWND first = window_;
    ASSERT_TRUE(TrayIconPresent(first));
    Stop();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(TrayIconPresent(first));

    qorb::ResetSettings();  // the next start reads what Quit saved
    Start();
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(TrayIconPresent(window_));
    EXPECT_EQ(qorb::Visible.load(), 0);
    TrayMouse(WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(window_));
}

TEST_F(ControlWindow, StoredPlacementIsRestored) {
    Start();
    RECT rect;
    GetWindowRect(window_, &rect);
    SetWindowPos(window_, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    Stop();

    qorb::ResetSettings();
    Start();
    RECT again;
    GetWindowRect(window_, &again);
    EXPECT_EQ(again.left, 40);
    EXPECT_EQ(again.top, 30);
    EXPECT_EQ(again.right - again.left, rect.right - rect.left);
    EXPECT_TRUE(IsWindowVisible(window_));
}

// With no placement recorded the window opens centred and shown, whatever Visible says, and
// records the centred position. A record of 44 zero bytes (what the first-run page saves,
// before any window exists) and one of no size are no placement.
TEST_F(ControlWindow, StartWithoutARecordedPlacementShowsTheWindowCentred) {
    const struct {
        const char* name;
        int32_t visible;
        bool stored;  // else the stored placement is deleted
        qorb::WindowPlacement record;
    } cases[] = {
        {"no placement, kept in the tray", 0, false, {}},
        {"no placement, shown", 1, false, {}},
        {"zero record, shown", 1, true, {}},
        {"zero record, kept in the tray", 0, true, {}},
        {"record of no size", 1, true, {44, 0, SW_SHOWNORMAL, 0, 0, 0, 0, 40, 30, 40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorb::Visible.store(c.visible);
        std::memcpy(&qorb::WindowState, &c.record, sizeof c.record);
        StoreSettings();
        if (!c.stored) {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Orvane\\Halvora", "WindowState");
        }
        Start();
        EXPECT_TRUE(IsWindowVisible(window_));
        EXPECT_FALSE(TrayIconPresent(window_));
        EXPECT_EQ(qorb::Visible.load(), 1);
        RECT rect;
        GetWindowRect(window_, &rect);
        const int width = rect.right - rect.left, height = rect.bottom - rect.top;
        EXPECT_GT(width, 100);
        EXPECT_GT(height, 100);
        EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2);
        EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2);
        EXPECT_EQ(qorb::WindowState.length, 44u);
        EXPECT_EQ(qorb::WindowState.left, rect.left);
        EXPECT_EQ(qorb::WindowState.right, rect.right);
        Stop();
        qorb::ResetSettings();
    }
}

// Counts this process's visible property sheets (windows with a tab control).
BOOL CALLBACK CountSheets(HWND window, LPARAM counter) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(window) &&
        FindWindowExA(window, nullptr, WC_TABCONTROLA, nullptr)) {
        ++*reinterpret_cast<int*>(counter);
    }
    return TRUE;
}

TEST_F(ControlWindow, ConfigureButtonOpensTheSheetOverTheWindow) {
    Start();
    // The sheet is modal: the click returns when it closes. A thread finds it, reads its owner,
    // clicks the button again (which brings the open sheet forward and opens no other) and
    // closes it.
    HWND sheet = nullptr, owner = nullptr;
    int sheets_after_second_click = 0;
    std::thread driver([&] {
        for (int i = 0; i < 500 && !sheet; ++i) {
            const HWND page = qorb::ui::OpenSheetPage();
            if (page) sheet = GetParent(page);
            if (!sheet) Sleep(10);
        }
        if (!sheet) return;
        owner = GetWindow(sheet, GW_OWNER);
        PostMessageA(window_, WM_COMMAND, MAKEWPARAM(IDC_QORB_CONFIGURE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window_, IDC_QORB_CONFIGURE)));
        Sleep(300);
        EnumWindows(CountSheets, reinterpret_cast<LPARAM>(&sheets_after_second_click));
        PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    SendMessageA(Item(IDC_QORB_CONFIGURE), BM_CLICK, 0, 0);
    driver.join();
    Pump();
    ASSERT_NE(sheet, nullptr) << "the button opened no sheet";
    EXPECT_EQ(owner, window_);
    EXPECT_EQ(sheets_after_second_click, 1);
    EXPECT_EQ(qorb::ui::OpenSheetPage(), nullptr);
}

TEST_F(ControlWindow, StoredValuesOutsideTheControlsRanges) {
    qorb::Quality.store(12.0f);
    qorb::SpeakerAngle.store(200.0f);
    StoreSettings();
    Start();
    // A quality of none of the three buttons checks none and stays in use.
    EXPECT_FALSE(Checked(IDC_QORB_HIGH));
    EXPECT_FALSE(Checked(IDC_QORB_MEDIUM));
    EXPECT_FALSE(Checked(IDC_QORB_LOW));
    EXPECT_EQ(qorb::Quality.load(), 12.0f);
    // An angle beyond the slider shows at its end and stays until the slider moves.
    EXPECT_EQ(SliderPosition(), 120);
    EXPECT_EQ(qorb::SpeakerAngle.load(), 200.0f);
    MoveSlider(119);
    EXPECT_EQ(qorb::SpeakerAngle.load(), 119.0f);
}

TEST_F(ControlWindow, LinkOpensOnlyInsideItsRectangle) {
    Start();
    RECT link;
    GetWindowRect(Item(IDC_QORB_LINK), &link);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&link), 2);
    struct Case {
        int x, y;
        bool opens;
    };
    const Case cases[] = {
        {link.left, link.top, true},
        {(link.left + link.right) / 2, (link.top + link.bottom) / 2, true},
        {link.right - 1, link.bottom - 1, true},
        {link.right, link.top, false},  // the right and bottom edges are outside
        {link.left, link.bottom, false},
        {link.left - 1, link.top, false},
        {link.left, link.top - 1, false},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        SendMessageA(window_, WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
        Pump();
        if (c.opens) {
            ASSERT_EQ(g_opened.size(), 1u) << c.x << "," << c.y;
            EXPECT_EQ(g_opened[0], qorb::ui::MakerAddress());
        } else {
            EXPECT_TRUE(g_opened.empty()) << c.x << "," << c.y;
        }
    }
}

}  // namespace
