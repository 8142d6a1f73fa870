// The configuration sheet (About, Setup, Readme), the first-run page and the player's configure
// command, driven by messages as a listener's clicks would drive them. The sheet and the page
// are modal: the test thread runs them, a driver thread finds them on the screen, clicks, reads
// back what they show and closes them. The plug-in runs in this program (its code linked in,
// its resources compiled in).
#define WIN32_LEAN_AND_MEAN
#include "ui/configuration.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/chain.h"
#include "core/plugin.h"
#include "core/settings.h"
#include "core/ui_hooks.h"
#include "host/win32/picture_request.h"
#include "tests/support/messages.h"
#include "tests/support/test_env.h"
#include "ui/control_window.h"
#include "ui/resource.h"

namespace {

constexpr char kCaption[] = "Orvane, Inc. Halvora Plugin";

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct DialogSearch {
    const char* child_class;
    int child_id;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<DialogSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char text[64] = {};
    GetWindowTextA(window, text, sizeof text);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(window) ||
        std::strcmp(text, kCaption) != 0) {
        return TRUE;
    }
    const bool has = s->child_class
                         ? FindWindowExA(window, nullptr, s->child_class, nullptr) != nullptr
                         : GetDlgItem(window, s->child_id) != nullptr;
    if (has) s->found.push_back(window);
    return TRUE;
}

// This process's visible top-level dialogs with the plug-in's caption that have a child with
// the given class or id: the sheet (its tab control) or the first-run page (its first choice).
std::vector<HWND> FindDialogs(const char* child_class, int child_id) {
    DialogSearch search{child_class, child_id, {}};
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> Sheets() {
    return FindDialogs(WC_TABCONTROLA, 0);
}
std::vector<HWND> FirstRunPages() {
    return FindDialogs(nullptr, IDC_SETUP_HEADPHONES);
}

HWND WaitFor(const std::function<std::vector<HWND>()>& find) {
    for (int i = 0; i < 500; ++i) {
        const std::vector<HWND> found = find();
        if (!found.empty()) return found.front();
        Sleep(10);
    }
    return nullptr;
}

// Runs modal (which returns when the dialog closes) on this thread while drive works the
// dialog from another: drive gets the dialog that find finds, or null when none appeared.
// close is posted afterwards in any case, so a failing drive cannot leave the test hanging.
void RunDriven(const std::function<void()>& modal, const std::function<std::vector<HWND>()>& find,
               const std::function<void(HWND)>& drive, const std::function<void(HWND)>& close) {
    std::thread driver([&] {
        const HWND dialog = WaitFor(find);
        drive(dialog);
        for (int i = 0; i < 500 && dialog && IsWindow(dialog); ++i) {
            close(dialog);
            Sleep(10);
        }
    });
    modal();
    driver.join();
}

void CloseSheet(HWND sheet) {
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}
void ClickOk(HWND page) {
    PostMessageA(page, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

HWND CurrentPage(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}
HWND ShowPage(HWND sheet, int index) {
    SendMessageA(sheet, PSM_SETCURSEL, index, 0);
    return CurrentPage(sheet);
}
std::string TextOf(HWND window) {
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(
        static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}
std::string ItemText(HWND dialog, int id) {
    return TextOf(GetDlgItem(dialog, id));
}
int CheckedChoice(HWND dialog) {
    int checked = 0;
    for (int id = IDC_SETUP_HEADPHONES; id <= IDC_SETUP_WIDE; ++id) {
        if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked = checked ? -1 : id;
    }
    return checked;  // 0: none, -1: more than one
}
void Click(HWND dialog, int id) {
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}
bool CentredOnScreen(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    const int dx = (r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2;
    const int dy = (r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2;
    return std::abs(dx) <= 1 && std::abs(dy) <= 1;
}

std::string ReadmeResource() {
    const HINSTANCE module = qorb::ui::ResourceModule();
    const HRSRC found = FindResourceA(module, QORB_README, "DATA");
    if (!found) return {};
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(bytes, SizeofResource(module, found));
}

// ---- plain functions --------------------------------------------------------------------------

TEST(SetupChoices, EachButtonStandsForItsSpacing) {
    const struct {
        int id;
        float angle;
    } cases[] = {{IDC_SETUP_HEADPHONES, 0.0f},
                 {IDC_SETUP_CLOSE, 10.0f},
                 {IDC_SETUP_SIDES, 20.0f},
                 {IDC_SETUP_DESK, 30.0f},
                 {IDC_SETUP_WIDE, 40.0f},
                 {1034, -1.0f},
                 {1040, -1.0f},
                 {IDOK, -1.0f}};
    for (const auto& c : cases) EXPECT_EQ(qorb::ui::SetupAngleOfButton(c.id), c.angle) << c.id;
}

TEST(SetupChoices, BuildDateReadsMonthDayAndYear) {
    EXPECT_EQ(qorb::ui::BuildDateText("Jul 27 1999"), "Jul 27 1999");
    EXPECT_EQ(qorb::ui::BuildDateText("Dec  4 2026"), "Dec 4 2026");
    EXPECT_EQ(qorb::ui::BuildDateText(nullptr), "");
}

// ---- the sheet ----------------------------------------------------------------------------------

class Configuration : public testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseEmptySettingsStore(folder_.path());
        qorb::ResetSettings();
        qorb::ReconfigurePending.store(false);
    }
    void TearDown() override {
        if (started_) Stop();
        EXPECT_EQ(catcher_.Stop(), "");  // no message box on the way
    }
    // Starts the plug-in in this program as the player would, with settings stored by an
    // earlier run (no first-run page).
    void Start() {
        ASSERT_TRUE(qorb::SaveSettings());
        qorb::ResetSettings();
        module_ = qorb::GetModule(0);
        module_->parent = nullptr;
        module_->instance = GetModuleHandleA(nullptr);
        ASSERT_EQ(qorb::Init(module_), 0);
        started_ = true;
        Pump();
    }
    void Stop() {
        qorb::Quit(module_);
        started_ = false;
        Pump();
    }
    std::vector<int16_t> PlayBlock() {
        std::vector<int16_t> samples(2 * 576);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i / 2)));
        }
        EXPECT_EQ(qorb::ModifySamples(module_, samples.data(), 576, 16, 2, 44100), 576);
        return samples;
    }
    void RunSheet(const std::function<void(HWND)>& drive, HWND owner = nullptr) {
        RunDriven([owner] { qorb::ui::RunConfigurationSheet(owner); }, Sheets, drive, CloseSheet);
        Pump();
    }

    testsupport::TempFolder folder_;
    testsupport::MessageCatcher catcher_;
    DspModule* module_ = nullptr;
    bool started_ = false;
};

TEST_F(Configuration, AboutPageShowsVersionAndBuildDateInACentredSheet) {
    struct Seen {
        bool found = false, centred = false;
        std::string version, date, titles;
        bool marker_while_open = false;
    } seen;
    RunSheet([&](HWND sheet) {
        if (!sheet) return;
        seen.found = true;
        seen.centred = CentredOnScreen(sheet);
        const HWND about = CurrentPage(sheet);
        seen.version = ItemText(about, IDC_ABOUT_VERSION);
        seen.date = ItemText(about, IDC_ABOUT_BUILD_DATE);
        seen.marker_while_open = qorb::ui::OpenSheetPage() == about;
        const HWND tabs = FindWindowExA(sheet, nullptr, WC_TABCONTROLA, nullptr);
        for (int i = 0; i < TabCtrl_GetItemCount(tabs); ++i) {
            char title[32] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = title;
            item.cchTextMax = sizeof title;
            SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
            seen.titles += std::string(title) + "|";
        }
    });
    ASSERT_TRUE(seen.found) << "the sheet did not open";
    EXPECT_TRUE(seen.centred);
    EXPECT_EQ(seen.version, "2.0");
    EXPECT_TRUE(std::regex_match(seen.date, std::regex("[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}")))
        << seen.date;
    EXPECT_EQ(seen.titles, "About|Setup|Readme|");
    EXPECT_TRUE(seen.marker_while_open);
    EXPECT_EQ(qorb::ui::OpenSheetPage(), nullptr);  // cleared when the sheet closed
}

TEST_F(Configuration, ASecondRequestBringsTheOpenSheetForwardInsteadOfOpeningAnother) {
    size_t sheets_after = 0;
    bool returned = false;
    RunSheet([&](HWND sheet) {
        if (!sheet) return;
        qorb::ui::RunConfigurationSheet(nullptr);  // returns at once: the sheet is open
        returned = true;
        Sleep(100);
        sheets_after = Sheets().size();
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(sheets_after, 1u);
}

TEST_F(Configuration, SetupPageChecksTheStoredSpacingOnly) {
    const struct {
        float angle;
        int checked;
    } cases[] = {{0, IDC_SETUP_HEADPHONES},
                 {10, IDC_SETUP_CLOSE},
                 {20, IDC_SETUP_SIDES},
                 {30, IDC_SETUP_DESK},
                 {40, IDC_SETUP_WIDE},
                 {25, 0},
                 {20.5f, 0}};
    for (const auto& c : cases) {
        qorb::XCancelAngle.store(c.angle);
        int checked = -2;
        RunSheet([&](HWND sheet) {
            if (sheet) checked = CheckedChoice(ShowPage(sheet, 1));
        });
        EXPECT_EQ(checked, c.checked) << "XCancelAngle " << c.angle;
    }
}

TEST_F(Configuration, AChoiceActsAtOnceAndCancelKeepsIt) {
    const struct {
        int button;
        float angle;
    } cases[] = {{IDC_SETUP_HEADPHONES, 0.0f}, {IDC_SETUP_WIDE, 40.0f}, {IDC_SETUP_CLOSE, 10.0f}};
    for (const auto& c : cases) {
        qorb::XCancelAngle.store(20.0f);
        qorb::ReconfigurePending.store(false);
        float angle_while_open = -1;
        bool pending_while_open = false;
        RunSheet([&](HWND sheet) {
            if (!sheet) return;
            Click(ShowPage(sheet, 1), c.button);
            angle_while_open = qorb::XCancelAngle.load();
            pending_while_open = qorb::ReconfigurePending.load();
        });  // closed with Cancel
        EXPECT_EQ(angle_while_open, c.angle) << c.button;
        EXPECT_TRUE(pending_while_open) << c.button;
        EXPECT_EQ(qorb::XCancelAngle.load(), c.angle) << "Cancel undid the choice " << c.button;
    }
}

TEST_F(Configuration, ReadmePageShowsTheGuideByteForByteWithNothingSelected) {
    const std::string resource = ReadmeResource();
    std::ifstream file(HALVORA_README_PATH, std::ios::binary);
    const std::string committed{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(resource, committed);  // the resource is the file, with no terminator added
    EXPECT_NE(committed.find("\r\n"), std::string::npos);
    EXPECT_EQ(committed.find('\0'), std::string::npos);

    std::string shown;
    DWORD after_open = 1, after_command = 1, after_reactivation = 1;
    int first_line_after_scroll = -1;
    auto selection = [](HWND edit) {
        DWORD start = 0, end = 0;
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return end - start;
    };
    RunSheet([&](HWND sheet) {
        if (!sheet) return;
        const HWND page = ShowPage(sheet, 2);
        const HWND edit = GetDlgItem(page, IDC_README_TEXT);
        shown = TextOf(edit);
        after_open = selection(edit);
        SendMessageA(edit, EM_SETSEL, 0, -1);  // everything selected, as a focus change would
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_README_TEXT, EN_SETFOCUS),
                     reinterpret_cast<LPARAM>(edit));
        after_command = selection(edit);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        ShowPage(sheet, 0);
        ShowPage(sheet, 2);  // the page becomes active again
        after_reactivation = selection(edit);
        // The scroll bar moves the text a line at a time, and the text stays where it was
        // moved (the caret, at the end of the text, does not pull it back).
        SendMessageA(edit, WM_VSCROLL, SB_TOP, 0);
        for (int i = 0; i < 10; ++i) SendMessageA(edit, WM_VSCROLL, SB_LINEDOWN, 0);
        first_line_after_scroll =
            static_cast<int>(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    });
    EXPECT_EQ(shown, committed);
    EXPECT_EQ(after_open, 0u);
    EXPECT_EQ(after_command, 0u);
    EXPECT_EQ(after_reactivation, 0u);
    EXPECT_EQ(first_line_after_scroll, 10);
}

INT_PTR CALLBACK PlainPage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// The guide comes from the module's resource; a module without it leaves the page empty.
TEST(ReadmePage, AModuleWithoutTheGuideLeavesThePageEmpty) {
    const HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 600, 500, nullptr, nullptr,
                                        GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    const HWND page = CreateDialogParamA(qorb::ui::ResourceModule(), QORB_DIALOG_CONFIG_README,
                                         parent, PlainPage, 0);
    ASSERT_NE(page, nullptr);
    const HMODULE without = GetModuleHandleA("kernel32.dll");
    ASSERT_EQ(FindResourceA(without, QORB_README, "DATA"), nullptr);
    qorb::ui::LoadReadme(page, without);
    EXPECT_EQ(ItemText(page, IDC_README_TEXT), "");
    qorb::ui::LoadReadme(page, qorb::ui::ResourceModule());
    EXPECT_EQ(ItemText(page, IDC_README_TEXT), ReadmeResource());
    DestroyWindow(parent);
}

// ---- the player's configure command
// --------------------------------------------------------------

TEST_F(Configuration, ConfigureCommandRestoresTheHiddenWindowAndOpensTheSheetOverIt) {
    // The window was kept in the tray at its recorded place.
    qorb::Visible.store(0);
    qorb::WindowState = {44, 0, SW_SHOWNORMAL, -1, -1, -1, -1, 100, 80, 480, 330};
    Start();
    const HWND window = qorb::ui::ControlWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(IsWindowVisible(window));
    bool shown = false;
    HWND owner = nullptr;
    RunDriven([this] { qorb::Config(module_); }, Sheets,
              [&](HWND sheet) {
                  if (!sheet) return;
                  shown = IsWindowVisible(window) != FALSE;
                  owner = GetWindow(sheet, GW_OWNER);
              },
              CloseSheet);
    EXPECT_TRUE(shown);
    EXPECT_EQ(owner, window);
    EXPECT_EQ(qorb::Visible.load(), 1);
}

TEST_F(Configuration, HeadphonesThenCancelRunsTheNextBlockWithoutTheCanceller) {
    Start();
    const std::vector<int16_t> first = PlayBlock();
    const uint32_t before = qorb::g_plugin.reconfigurations;
    RunDriven([this] { qorb::Config(module_); }, Sheets,
              [](HWND sheet) {
                  if (sheet) Click(ShowPage(sheet, 1), IDC_SETUP_HEADPHONES);
              },
              CloseSheet);
    EXPECT_EQ(qorb::XCancelAngle.load(), 0.0f);
    EXPECT_TRUE(qorb::ReconfigurePending.load());
    const std::vector<int16_t> after_sheet = PlayBlock();
    EXPECT_FALSE(qorb::ReconfigurePending.load());  // consumed by the block
    EXPECT_EQ(qorb::g_plugin.reconfigurations, before + 1);
    Stop();

    // The same two blocks with the spacing changed by hand in between sound exactly the same,
    // and different from a second block that keeps the canceller.
    auto second_block = [this](bool headphones) {
        qorb::ResetSettings();
        Start();
        PlayBlock();
        if (headphones) qorb::ChangeSetting(qorb::SettingId::kXCancelAngle, 0.0f);
        std::vector<int16_t> second = PlayBlock();
        Stop();
        return second;
    };
    EXPECT_EQ(second_block(true), after_sheet);
    EXPECT_NE(second_block(false), after_sheet);
}

// ---- the first-run page
// --------------------------------------------------------------------------

class FirstRun : public testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseEmptySettingsStore(folder_.path());
        qorb::ResetSettings();
        qorb::ReconfigurePending.store(false);
    }
    testsupport::TempFolder folder_;
};

TEST_F(FirstRun, PageClosesOnlyThroughOkAndStoresTheSettings) {
    testsupport::MessageCatcher catcher(0, testsupport::FirstRunPage::kLeave);
    ASSERT_FALSE(qorb::LoadSettings());  // nothing stored: a first run
    struct Seen {
        bool found = false, centred = false, owned = true, open_after_cancel = false;
        int checked = -2;
        float angle = -1;
        bool pending = false;
    } seen;
    RunDriven([] { qorb::ShowFirstRunPage(); }, FirstRunPages,
              [&](HWND page) {
                  if (!page) return;
                  seen.found = true;
                  seen.centred = CentredOnScreen(page);
                  seen.owned = GetWindow(page, GW_OWNER) != nullptr;
                  seen.checked = CheckedChoice(page);
                  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);  // Escape
                  SendMessageA(page, WM_SYSCOMMAND, SC_CLOSE, 0);              // close box
                  SendMessageA(page, WM_CLOSE, 0, 0);
                  seen.open_after_cancel = IsWindow(page) && IsWindowVisible(page);
                  Click(page, IDC_SETUP_DESK);
                  seen.angle = qorb::XCancelAngle.load();
                  seen.pending = qorb::ReconfigurePending.load();
                  Click(page, IDOK);
              },
              ClickOk);
    EXPECT_EQ(catcher.Stop(), "");
    ASSERT_TRUE(seen.found) << "the first-run page did not open";
    EXPECT_TRUE(seen.centred);
    EXPECT_FALSE(seen.owned);
    EXPECT_EQ(seen.checked, IDC_SETUP_SIDES);  // the default spacing, 20 degrees
    EXPECT_TRUE(seen.open_after_cancel);
    EXPECT_EQ(seen.angle, 30.0f);
    EXPECT_TRUE(seen.pending);
    // OK stored every setting: the next start reads them and shows no page.
    qorb::ResetSettings();
    EXPECT_TRUE(qorb::LoadSettings());
    EXPECT_EQ(qorb::XCancelAngle.load(), 30.0f);
}

TEST_F(FirstRun, ShownAtTheFirstStartOnlyAndEverythingElseKeepsItsDefault) {
    testsupport::MessageCatcher catcher;  // answers the page with OK
    DspModule* module = qorb::GetModule(0);
    module->parent = nullptr;
    module->instance = GetModuleHandleA(nullptr);
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(qorb::Init(module), 0);
        Pump();
        EXPECT_EQ(catcher.FirstRunPagesAnswered(), 1) << "start " << start;
        EXPECT_EQ(qorb::XCancelAngle.load(), 20.0f);
        EXPECT_EQ(qorb::SpeakerAngle.load(), 90.0f);
        EXPECT_EQ(qorb::Quality.load(), 16.0f);
        qorb::Quit(module);
        Pump();
        qorb::ResetSettings();
    }
    EXPECT_EQ(catcher.Stop(), "");
}

// ---- pictures for a person to look at -------------------------------------------------------

// With HALVORA_PICTURES naming a folder (scripts/pictures.sh sets it), the first-run page and
// each page of the sheet stay on the screen, painted, until their picture is taken.
TEST(Screenshots, EveryPageWaitsForItsPicture) {
    if (pictures::Folder().empty()) GTEST_SKIP() << "HALVORA_PICTURES is not set";
    testsupport::TempFolder store;
    testsupport::UseEmptySettingsStore(store.path());
    qorb::ResetSettings();
    std::string error;
    RunDriven([] { qorb::ShowFirstRunPage(); }, FirstRunPages,
              [&](HWND page) {
                  ASSERT_NE(page, nullptr);
                  EXPECT_TRUE(pictures::Take(page, "first-run-page", &error)) << error;
              },
              ClickOk);
    RunDriven([] { qorb::ui::RunConfigurationSheet(nullptr); }, Sheets,
              [&](HWND sheet) {
                  ASSERT_NE(sheet, nullptr);
                  const char* names[] = {"sheet-about", "sheet-setup", "sheet-readme"};
                  for (int i = 0; i < 3; ++i) {
                      ShowPage(sheet, i);
                      EXPECT_TRUE(pictures::Take(sheet, names[i], &error)) << error;
                  }
              },
              CloseSheet);
}

}  // namespace
