// Halvora.exe driven the way a person drives it, against a fake installation of the player in a
// Wine prefix of this program's own (scripts/installer-prefix.sh): the Win32 stand-in as
// "C:\Program Files\Winamp\Winamp.exe" with a "winamp.ini" beside it, a Start-menu shortcut made
// through the shell's link object and the file association made with `reg add`. The test presses
// the pages' buttons with messages and finds and answers the installer's message boxes by their
// caption. At the end the stand-in player, started from the fake installation, plays through
// the plug-in the installer wrote.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which they build on
#include <commctrl.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/win32/picture_request.h"
#include "host/win32/wav_file.h"
#include "installer/installer_resources.h"
#include "tests/installer/file_bytes.h"
#include "tests/support/messages.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kWaitMs = 60000;
const char kLicenceCaption[] = "Orvane, Inc. Halvora License Agreement";
const char kPageCaption[] = "Orvane, Inc. Halvora Installation";
const char kBoxCaption[] = "Orvane, Inc. Halvora";
const char kSettingsKey[] = "Software\\Orvane\\Halvora";
const fs::path kPlayerFolder = "C:\\Program Files\\Winamp";
const std::wstring kPlayerProgram = L"C:\\Program Files\\Winamp\\Winamp.exe";

const std::string kNoPath = "You must select an istallation path!";
const std::string kPlayerRunning =
    "It appears that Winamp may currently be running.  Please make sure that Winamp is not "
    "currently running before proceeding with the installation.";
const std::string kNoRegistryKey = "Could not delete registry key";
const std::string kComplete = "Halvora Installation Complete!";
const std::string kExitQuestion = "Are you sure you wish to exit the installation?";

// Runs a program of the prefix (reg.exe) and waits for it; its exit code.
DWORD RunCommand(std::wstring command) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(pi.hProcess, kWaitMs);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Text of a window of another process (sent, so that edit controls answer too).
std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
    std::string text(length + 1, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
    text.resize(got);
    return text;
}

const std::string kWriteFailed =
    "The plugin could not be written to the installation folder.  The previous plugin was left "
    "in place.";
const std::string kPathTooLong =
    "The path of the Winamp folder is too long.  Please choose a folder with a shorter path.";
const std::string kActivationFailed =
    "Halvora could not be made the active Winamp DSP plugin: winamp.ini could not be written.";

// The system icon a message box shows, or none.
enum class Icon { kNone, kError, kWarning, kInformation, kQuestion, kOther };

// A message box as the test sees it.
struct Box {
    HWND window = nullptr;
    std::string text;
    bool has_icon = false;
    HWND icon_control = nullptr;
    bool yes_no = false;  // Yes and No buttons instead of OK
};

// The pixels of a square of the screen, each as 0x00RRGGBB.
std::vector<DWORD> ScreenPixels(int x, int y, int size) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, size, size, screen, x, y, SRCCOPY);
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits),
                              static_cast<const DWORD*>(bits) + size * size);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Which system icon another process's box shows. Its handle means nothing here, so the icon is
// told by its picture: each system icon is drawn over what the screen shows at the box's icon;
// the one that changes (almost) nothing is the one shown.
Icon IconOf(const Box& box) {
    if (!box.has_icon) return Icon::kNone;
    RECT r;
    GetWindowRect(box.icon_control, &r);
    const int size = GetSystemMetrics(SM_CXICON);
    const std::vector<DWORD> shown = ScreenPixels(r.left, r.top, size);
    const struct {
        LPCSTR id;
        Icon icon;
    } icons[] = {{IDI_ERROR, Icon::kError},
                 {IDI_WARNING, Icon::kWarning},
                 {IDI_INFORMATION, Icon::kInformation},
                 {IDI_QUESTION, Icon::kQuestion}};
    Icon best = Icon::kOther;
    size_t fewest = shown.size() / 20;  // a match changes fewer than 5 % of the pixels
    for (const auto& candidate : icons) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC memory = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        std::memcpy(bits, shown.data(), shown.size() * sizeof(DWORD));
        DrawIconEx(memory, 0, 0, LoadIconA(nullptr, candidate.id), size, size, 0, nullptr,
                   DI_NORMAL);
        GdiFlush();
        size_t changed = 0;
        const auto* drawn = static_cast<const DWORD*>(bits);
        for (size_t i = 0; i < shown.size(); ++i) {
            for (int shift : {0, 8, 16}) {
                const int a = (shown[i] >> shift) & 0xFF, b = (drawn[i] >> shift) & 0xFF;
                if (std::abs(a - b) > 48) {
                    ++changed;
                    break;
                }
            }
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        if (changed < fewest) {
            fewest = changed;
            best = candidate.icon;
        }
    }
    return best;
}

BOOL CALLBACK ReadBoxPart(HWND child, LPARAM param) {
    Box* box = reinterpret_cast<Box*>(param);
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") != 0) return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        if (IsWindowVisible(child) && SendMessageA(child, STM_GETICON, 0, 0) != 0) {
            box->has_icon = true;
            box->icon_control = child;
        }
    } else if (box->text.empty()) {
        box->text = TextOf(child);
    }
    return TRUE;
}

// The installer started as a person starts it, and the windows it shows.
class Installer {
  public:
    Installer() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"\"" + testsupport::PathOf(HALVORA_PATH).wstring() + L"\"";
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &process_) != 0;
        EXPECT_TRUE(started_) << "cannot start Halvora.exe, error " << GetLastError();
    }
    ~Installer() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the installer was still running";
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, kWaitMs);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // The visible top-level window of the installer with that caption; null after the wait.
    HWND Window(const char* caption, DWORD wait_ms = kWaitMs) const {
        Search search{process_.dwProcessId, caption, nullptr};
        for (DWORD waited = 0; started_ && waited <= wait_ms; waited += 50) {
            EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&search));
            if (search.found || waited == wait_ms) break;
            if (WaitForSingleObject(process_.hProcess, 50) == WAIT_OBJECT_0) break;
        }
        return search.found;
    }

    // The next message box (caption "Orvane, Inc. Halvora"), read once it shows its text.
    Box NextBox() {
        Box box;
        for (DWORD waited = 0; waited < kWaitMs && !box.window; waited += 50) {
            HWND w = Window(kBoxCaption, 50);
            if (w && !answered_.count(w)) box.window = w;
        }
        if (!box.window) {
            ADD_FAILURE() << "no message box came";
            return box;
        }
        EnumChildWindows(box.window, ReadBoxPart, reinterpret_cast<LPARAM>(&box));
        box.yes_no = GetDlgItem(box.window, IDYES) && GetDlgItem(box.window, IDNO);
        return box;
    }

    // Answers a box with the button id, and waits until it has gone.
    void Answer(const Box& box, int id) {
        if (!box.window) return;
        answered_.insert(box.window);
        Press(box.window, id);
        for (DWORD waited = 0; waited < kWaitMs && IsWindow(box.window); waited += 20) Sleep(20);
        answered_.erase(box.window);
    }

    // Presses the button id of a page or box, as a click does.
    static void Press(HWND window, int id) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    }

    // The next visible window of the installer owned by window (a dialog over it).
    HWND OwnedBy(HWND owner) const {
        Search search{process_.dwProcessId, nullptr, nullptr};
        search.owner = owner;
        for (DWORD waited = 0; started_ && waited < kWaitMs && !search.found; waited += 50) {
            EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&search));
            if (!search.found) Sleep(50);
        }
        return search.found;
    }

    // Accepts the licence; the installation page.
    HWND AcceptLicence() {
        HWND licence = Window(kLicenceCaption);
        EXPECT_NE(licence, nullptr) << "no licence page";
        if (!licence) return nullptr;
        Press(licence, IDOK);
        for (DWORD waited = 0; waited < kWaitMs && IsWindow(licence); waited += 20) Sleep(20);
        return Window(kPageCaption);
    }

    // Waits for the installer to end; its exit code, or -1 when it did not end.
    long Ended() const {
        if (!started_ || WaitForSingleObject(process_.hProcess, kWaitMs) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<long>(code);
    }
    bool Running() const {
        return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }

    // Chooses folder in the shell's folder browser the installer shows, as a click on it in the
    // tree would, and presses OK. The browser takes the path by address: it is written into the
    // installer's memory.
    void ChooseFolder(HWND browser, const std::wstring& folder) {
        const size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
        void* remote = VirtualAllocEx(process_.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE,
                                      PAGE_READWRITE);
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(WriteProcessMemory(process_.hProcess, remote, folder.c_str(), bytes, nullptr));
        // The browser fills its tree after it shows, and the first walk down to a folder of a
        // new prefix may stop short while the drives are still being looked at: the selection
        // is made once the tree has items, and made again.
        HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
        for (DWORD waited = 0; waited < kWaitMs && tree && !SendMessageW(tree, TVM_GETCOUNT, 0, 0);
             waited += 50) {
            Sleep(50);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            Sleep(300);
            DWORD_PTR result = 0;
            SendMessageTimeoutW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote),
                                SMTO_ABORTIFHUNG, 10000, &result);
        }
        Press(browser, IDOK);
        for (DWORD waited = 0; waited < kWaitMs && IsWindow(browser); waited += 20) Sleep(20);
        VirtualFreeEx(process_.hProcess, remote, 0, MEM_RELEASE);
    }

  private:
    // A window of the process: by its caption, or (without one) by its owner.
    struct Search {
        DWORD pid;
        const char* caption;
        HWND found;
        HWND owner = nullptr;
    };
    static BOOL CALLBACK FindCaption(HWND w, LPARAM p) {
        Search* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != s->pid || !IsWindowVisible(w)) return TRUE;
        char text[128] = {};
        GetWindowTextA(w, text, sizeof text);
        if (s->caption ? std::strcmp(text, s->caption) == 0 : GetWindow(w, GW_OWNER) == s->owner) {
            s->found = w;
            return FALSE;
        }
        return TRUE;
    }

    bool started_ = false;
    PROCESS_INFORMATION process_{};
    std::set<HWND> answered_;
};

// Checks a box's text, icon and buttons, then answers it.
void ExpectBox(Installer& run, const std::string& text, bool icon, int answer = IDOK) {
    const Box box = run.NextBox();
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.has_icon, icon) << text;
    EXPECT_EQ(box.yes_no, answer != IDOK) << text;
    run.Answer(box, answer);
}

// The same, telling which icon the box shows.
void ExpectBoxWithIcon(Installer& run, const std::string& text, Icon icon, int answer = IDOK) {
    const Box box = run.NextBox();
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(IconOf(box), icon) << text;
    EXPECT_EQ(box.yes_no, answer != IDOK) << text;
    run.Answer(box, answer);
}

struct TextSearch {
    const std::string* text;
    bool found;
};

BOOL CALLBACK LookForText(HWND child, LPARAM p) {
    TextSearch* search = reinterpret_cast<TextSearch*>(p);
    search->found = search->found || TextOf(child) == *search->text;
    return TRUE;
}

// Whether a child of window shows text.
bool HasText(HWND window, const std::string& text) {
    TextSearch search{&text, false};
    EnumChildWindows(window, LookForText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Check(HWND page) {
    SendMessageA(GetDlgItem(page, IDC_MAKE_ACTIVE), BM_CLICK, 0, 0);
}

std::string FolderField(HWND page) {
    return TextOf(GetDlgItem(page, IDC_FOLDER));
}

// ---- the fake installation ------------------------------------------------------------------

class FakePlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        Clear();
        fs::create_directories(kPlayerFolder / "plugins");
        fs::copy_file(testsupport::PathOf(QORB_PLAYER_PATH), kPlayerProgram);
        WriteBytes(Ini(), "[Winamp]\r\noutname=out_wave.dll\r\n");
    }
    void TearDown() override { Clear(); }

    static void Clear() {
        fs::remove_all(ShortcutFolder());
        RunCommand(L"reg.exe delete HKCR\\Winamp.File /f");
        std::error_code ignored;
        fs::remove_all(kPlayerFolder, ignored);
        fs::remove_all("C:\\dsp", ignored);
        RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
    }
    static fs::path WindowsFolder() {
        wchar_t folder[MAX_PATH];
        GetWindowsDirectoryW(folder, MAX_PATH);
        return folder;
    }
    static fs::path ShortcutFolder() {
        return WindowsFolder() / "Start Menu" / "Programs" / "Winamp";
    }
    static fs::path Ini() { return kPlayerFolder / "winamp.ini"; }
    static fs::path Installed() { return kPlayerFolder / "plugins" / "dsp_qorb.dll"; }
    static std::string Built() { return ReadBytes(testsupport::PathOf(QORB_PLUGIN_PATH)); }

    // The player's Start-menu shortcut, made through the shell's link object.
    static void MakeShortcut(const std::wstring& working_directory) {
        fs::create_directories(ShortcutFolder());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        IShellLinkW* link = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IShellLinkW, reinterpret_cast<void**>(&link))));
        link->SetPath(kPlayerProgram.c_str());
        link->SetWorkingDirectory(working_directory.c_str());
        IPersistFile* file = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        EXPECT_TRUE(SUCCEEDED(file->Save((ShortcutFolder() / "Winamp.lnk").c_str(), TRUE)));
        file->Release();
        link->Release();
        CoUninitialize();
    }
    // The file association: "C:\Program Files\Winamp\Winamp.exe" "%1".
    static void Associate() {
        ASSERT_EQ(RunCommand(L"reg.exe add HKCR\\Winamp.File\\shell\\open\\command /ve /d "
                             L"\"\\\"C:\\Program Files\\Winamp\\Winamp.exe\\\" \\\"%1\\\"\" /f"),
                  0u);
    }

    static void StoreDword(const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  0);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    static bool HasValue(const char* name) {
        return RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_ANY, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS;
    }

    // Installs with the shortcut pointing at the player; the box after "OK" answered.
    static void InstallOnce(bool activate, const std::vector<std::string>& boxes) {
        Installer run;
        HWND page = run.AcceptLicence();
        ASSERT_NE(page, nullptr);
        if (activate) Check(page);
        Installer::Press(page, IDOK);
        for (const std::string& text : boxes) {
            ExpectBox(run, text, text == kComplete || text == kNoPath);
        }
        EXPECT_EQ(run.Ended(), 0);
    }
};

TEST_F(FakePlayer, LicenceComesFirstAndItsExitInstallsNothing) {
    MakeShortcut(kPlayerFolder.wstring());
    Installer run;
    HWND licence = run.Window(kLicenceCaption);
    ASSERT_NE(licence, nullptr);
    // The installation page was made and filled first; it waits behind the licence.
    HWND page = run.Window(kPageCaption);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetWindow(licence, GW_OWNER), page);
    EXPECT_FALSE(IsWindowEnabled(page));
    EXPECT_EQ(FolderField(page), "C:\\Program Files\\Winamp\\plugins");
    // The whole agreement, CR LF and all, nothing selected.
    HWND text = GetDlgItem(licence, IDC_LICENCE_TEXT);
    std::string licence_text = ReadBytes(testsupport::PathOf(LICENCE_PATH)), crlf;
    for (char c : licence_text) {
        if (c == '\n') crlf += '\r';
        if (c != '\r') crlf += c;
    }
    EXPECT_EQ(TextOf(text), crlf);
    const LRESULT selection = SendMessageA(text, EM_GETSEL, 0, 0);
    EXPECT_EQ(LOWORD(selection), HIWORD(selection)) << "text selected";
    Installer::Press(licence, IDCANCEL);
    EXPECT_EQ(run.Ended(), 0);
    EXPECT_FALSE(fs::exists(Installed()));
}

TEST_F(FakePlayer, InstallsThroughTheShortcutAndTwiceInARow) {
    MakeShortcut(kPlayerFolder.wstring());
    StoreDword("Quality", 32);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &key), 0);
    const BYTE placement[44] = {44};
    RegSetValueExA(key, "WindowState", 0, REG_BINARY, placement, sizeof placement);
    RegCloseKey(key);

    // The first time the saved placement is forgotten without a word.
    InstallOnce(false, {kComplete});
    EXPECT_TRUE(ReadBytes(Installed()) == Built()) << "the installed plug-in is not the built one";
    EXPECT_FALSE(HasValue("WindowState"));
    EXPECT_TRUE(HasValue("Quality"));
    EXPECT_EQ(ReadBytes(Ini()), "[Winamp]\r\noutname=out_wave.dll\r\n");
    EXPECT_FALSE(fs::exists(kPlayerFolder / "plugins" / "dsp_qorb.dll.new~"));

    // The second time there is no placement left to delete: said, and the installation goes on.
    WriteBytes(Installed(), "an older plug-in");
    InstallOnce(false, {kNoRegistryKey, kComplete});
    EXPECT_TRUE(ReadBytes(Installed()) == Built());
}

TEST_F(FakePlayer, EmptyShortcutDirectoryFindsNothingAndExitAsks) {
    // The shortcut decides: its empty working directory leaves the folder empty, and the file
    // association is not consulted.
    MakeShortcut(L"");
    Associate();
    Installer run;
    HWND page = run.AcceptLicence();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FolderField(page), "");
    // "Browse..." opens the shell's folder browser over the page; cancelled, it changes nothing.
    Installer::Press(page, IDC_BROWSE);
    HWND browser = run.OwnedBy(page);
    ASSERT_NE(browser, nullptr) << "no folder browser";
    EXPECT_TRUE(HasText(browser, "Select Winamp Folder"));
    Installer::Press(browser, IDCANCEL);
    for (DWORD waited = 0; waited < kWaitMs && IsWindow(browser); waited += 20) Sleep(20);
    EXPECT_EQ(FolderField(page), "");
    Installer::Press(page, IDOK);
    ExpectBox(run, kNoPath, true);
    // Exit asks; No stays on the page (which then asks again), Yes ends the program.
    Installer::Press(page, IDCANCEL);
    ExpectBox(run, kExitQuestion, true, IDNO);
    EXPECT_TRUE(run.Running());
    Installer::Press(page, IDCANCEL);
    ExpectBox(run, kExitQuestion, true, IDYES);
    EXPECT_EQ(run.Ended(), 0);
    EXPECT_FALSE(fs::exists(Installed()));
}

TEST_F(FakePlayer, DestinationFromTheAssociationOrDspDir) {
    const struct {
        const char* name;
        bool shortcut;  // else the file association finds the player
        const char* ini;
        const char* destination;
    } cases[] = {
        {"association", false, "[Winamp]\r\noutname=out_wave.dll\r\n",
         "C:\\Program Files\\Winamp\\plugins"},
        {"DSPDir up to its comma", true, "[Winamp]\r\nDSPDir=C:\\dsp,C:\\other\r\n", "C:\\dsp"},
        // A DSPDir without a value names no folder: the player's plug-in folder is the place.
        {"DSPDir without a value", true, "[Winamp]\r\nDSPDir=\r\n",
         "C:\\Program Files\\Winamp\\plugins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ShortcutFolder());
        RunCommand(L"reg.exe delete HKCR\\Winamp.File /f");
        if (c.shortcut) {
            MakeShortcut(kPlayerFolder.wstring());
        } else {
            Associate();
        }
        fs::create_directories("C:\\dsp");
        WriteBytes(Ini(), c.ini);
        Installer run;
        HWND page = run.AcceptLicence();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(FolderField(page), c.destination);
        Installer::Press(page, IDOK);
        ExpectBox(run, kComplete, true);
        EXPECT_EQ(run.Ended(), 0);
        const fs::path installed = fs::path(c.destination) / "dsp_qorb.dll";
        EXPECT_TRUE(ReadBytes(installed) == Built()) << installed;
        fs::remove(installed);
    }
}

// "winamp.ini" is in the ANSI code page: a DSPDir named with a character beyond ASCII is shown
// and installed into.
const char kAnsiDspDir[] = "C:\\Program Files\\Winamp\\Plugins M\xFCsik";  // 0xFC: u umlaut
const wchar_t kWideDspDir[] = L"C:\\Program Files\\Winamp\\Plugins M\u00fcsik";

TEST_F(FakePlayer, AnsiDspDirIsShownAndInstalledInto) {
    ASSERT_EQ(GetACP(), 1252u) << "the fake installation is written in code page 1252";
    MakeShortcut(kPlayerFolder.wstring());
    fs::create_directories(kWideDspDir);
    WriteBytes(Ini(), std::string("[Winamp]\r\nDSPDir=") + kAnsiDspDir + "\r\n");
    Installer run;
    HWND page = run.AcceptLicence();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FolderField(page), kAnsiDspDir);  // read back in the same code page
    Installer::Press(page, IDOK);
    ExpectBoxWithIcon(run, kComplete, Icon::kInformation);
    EXPECT_EQ(run.Ended(), 0);
    EXPECT_TRUE(ReadBytes(fs::path(kWideDspDir) / "dsp_qorb.dll") == Built());
}

// With no player found, "Browse..." finds it: the folder chosen (or its "plugins" folder, or the
// DSPDir of its "winamp.ini") is where the plug-in goes.
TEST_F(FakePlayer, BrowseMakesTheChosenFolderTheDestination) {
    ASSERT_EQ(GetACP(), 1252u) << "the fake installation is written in code page 1252";
    fs::create_directories(kWideDspDir);
    const struct {
        const char* name;
        std::string ini;
        const wchar_t* chosen;
        std::string field;
        fs::path installed;
    } cases[] = {
        {"the player's folder, DSPDir without a value", "[Winamp]\r\nDSPDir=\r\n",
         L"C:\\Program Files\\Winamp", "c:\\program files\\winamp\\plugins", Installed()},
        {"the player's folder, DSPDir in the ANSI code page",
         std::string("[Winamp]\r\nDSPDir=") + kAnsiDspDir + "\r\n", L"C:\\Program Files\\Winamp",
         kAnsiDspDir, fs::path(kWideDspDir) / "dsp_qorb.dll"},
        {"the plug-in folder", "[Winamp]\r\noutname=out_wave.dll\r\n",
         L"C:\\Program Files\\Winamp\\Plugins", "c:\\program files\\winamp\\plugins", Installed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Ini(), c.ini);
        Installer run;
        HWND page = run.AcceptLicence();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(FolderField(page), "");
        Installer::Press(page, IDC_BROWSE);
        HWND browser = run.OwnedBy(page);
        ASSERT_NE(browser, nullptr) << "no folder browser";
        run.ChooseFolder(browser, c.chosen);
        EXPECT_EQ(FolderField(page), c.field);
        Installer::Press(page, IDOK);
        ExpectBoxWithIcon(run, kComplete, Icon::kInformation);
        EXPECT_EQ(run.Ended(), 0);
        EXPECT_TRUE(ReadBytes(c.installed) == Built()) << c.installed;
        fs::remove(c.installed);
    }
}

// Every message box the installer may show, with its icon: the ones the installer adds to say
// why nothing, or not everything, was done.
TEST_F(FakePlayer, EachOutcomeIsToldWithItsIcon) {
    MakeShortcut(kPlayerFolder.wstring());
    const std::string with_keys = "[Winamp]\r\ndspplugin_name=dsp_sps.dll\r\ndspplugin_num=2\r\n";
    const struct {
        const char* name;
        std::string ini;
        fs::path blocker;        // a folder where the installer writes a file first
        bool too_long_at_start;  // the folder search refuses DSPDir at once
        bool activate;
        std::vector<std::pair<std::string, Icon>> after_ok;
        bool completes;
    } cases[] = {
        {"DSPDir too long to hold a path",
         "[Winamp]\r\nDSPDir=C:\\" + std::string(280, 'd') + "\r\n",
         {},
         true,
         false,
         {{kNoPath, Icon::kError}},
         false},
        {"plug-in's file too long for a path",
         "[Winamp]\r\nDSPDir=C:\\" + std::string(250, 'd') + "\r\n",
         {},
         false,
         false,
         {{kPathTooLong, Icon::kError}},
         false},
        {"plug-in cannot be written",
         with_keys,
         kPlayerFolder / "plugins" / "dsp_qorb.dll.new~",
         false,
         false,
         {{kWriteFailed, Icon::kError}},
         false},
        {"winamp.ini cannot be written",
         with_keys,
         kPlayerFolder / "winamp.ini.new~",
         false,
         true,
         {{kActivationFailed, Icon::kWarning}, {kComplete, Icon::kInformation}},
         true},
        {"no player running", with_keys, {}, false, false, {{kComplete, Icon::kInformation}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Ini(), c.ini);
        if (!c.blocker.empty()) fs::create_directories(c.blocker);
        fs::remove(Installed());
        {
            Installer run;
            if (c.too_long_at_start) ExpectBoxWithIcon(run, kPathTooLong, Icon::kError);
            HWND page = run.AcceptLicence();
            ASSERT_NE(page, nullptr);
            if (c.activate) Check(page);
            Installer::Press(page, IDOK);
            for (const auto& [text, icon] : c.after_ok) ExpectBoxWithIcon(run, text, icon);
            if (!c.completes) {
                EXPECT_TRUE(run.Running()) << "the page must stay for another try";
                Installer::Press(page, IDCANCEL);
                ExpectBoxWithIcon(run, kExitQuestion, Icon::kQuestion, IDYES);
            }
            EXPECT_EQ(run.Ended(), 0);
        }
        EXPECT_EQ(fs::exists(Installed()), c.completes);
        EXPECT_EQ(ReadBytes(Ini()), c.ini);  // activation failed or was not asked for
        if (!c.blocker.empty()) fs::remove_all(c.blocker);
    }
}

TEST_F(FakePlayer, ActivationEditsOnlyTheKeysThatExist) {
    MakeShortcut(kPlayerFolder.wstring());
    const std::string with_keys =
        "[Winamp]\r\noutname=out_wave.dll\r\ndspplugin_name=dsp_sps.dll\r\ndspplugin_num=2\r\n";
    const std::string activated =
        "[Winamp]\r\noutname=out_wave.dll\r\ndspplugin_name=dsp_qorb.dll\r\ndspplugin_num=0\r\n";
    const std::string without_keys = "[Winamp]\r\noutname=out_wave.dll\r\n";
    const struct {
        const char* name;
        bool checked;
        bool read_only;
        std::string before, after;
    } cases[] = {
        {"checked", true, false, with_keys, activated},
        {"checked, no keys", true, false, without_keys, without_keys},
        {"not checked", false, false, with_keys, with_keys},
        {"checked, read-only file", true, true, with_keys, activated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesW(Ini().c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(Ini(), c.before);
        if (c.read_only) SetFileAttributesW(Ini().c_str(), FILE_ATTRIBUTE_READONLY);
        InstallOnce(c.checked, {kComplete});
        EXPECT_EQ(ReadBytes(Ini()), c.after);
        EXPECT_EQ(GetFileAttributesW(Ini().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_FALSE(fs::exists(kPlayerFolder / "winamp.ini.new~"));
    }
}

// The stand-in player, started from the fake installation, with the plug-in loaded until its
// window is closed.
class RunningPlayer {
  public:
    explicit RunningPlayer(const std::wstring& arguments = L"--stay") {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"\"" + kPlayerProgram + L"\" " + arguments;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  kPlayerFolder.c_str(), &si, &process_) != 0;
        EXPECT_TRUE(started_) << "cannot start the player, error " << GetLastError();
        if (started_)
            catcher_ = std::make_unique<testsupport::MessageCatcher>(process_.dwProcessId);
    }
    ~RunningPlayer() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, kWaitMs);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    // Waits until the plug-in has started (its window shows the player's main window).
    HWND Window() const {
        for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
            HWND w = FindWindowW(L"HalvoraTestPlayer", nullptr);
            if (w && fs::exists(kPlayerFolder / "qorb.dll")) return w;
            Sleep(50);
        }
        return nullptr;
    }
    // Waits for the end; the exit code, or -1.
    long Ended(std::vector<testsupport::ShownMessage>* boxes = nullptr) {
        if (!started_ || WaitForSingleObject(process_.hProcess, kWaitMs) != WAIT_OBJECT_0)
            return -1;
        catcher_->Stop();
        if (boxes) *boxes = catcher_->Messages();
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<long>(code);
    }

  private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
    std::unique_ptr<testsupport::MessageCatcher> catcher_;
};

TEST_F(FakePlayer, RunningPlayerKeepsItsPluginUntilItQuits) {
    MakeShortcut(kPlayerFolder.wstring());
    const std::string older = Built();
    fs::copy_file(testsupport::PathOf(QORB_PLUGIN_PATH), Installed());
    RunningPlayer player;
    HWND window = player.Window();
    ASSERT_NE(window, nullptr) << "the player did not start its plug-in";

    Installer run;
    HWND page = run.AcceptLicence();
    ASSERT_NE(page, nullptr);
    Installer::Press(page, IDOK);
    ExpectBox(run, kPlayerRunning, false);
    EXPECT_TRUE(run.Running()) << "the page must stay for another try";
    EXPECT_TRUE(ReadBytes(Installed()) == older);

    // The player quits; OK again installs.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(player.Ended(), 0);
    Installer::Press(page, IDOK);
    ExpectBox(run, kComplete, true);
    EXPECT_EQ(run.Ended(), 0);
    EXPECT_TRUE(ReadBytes(Installed()) == Built());
}

// ---- pictures of every page and box -----------------------------------------------------------

// With HALVORA_PICTURES naming a folder (scripts/pictures.sh sets it), the walk below asks for
// a picture of each page and message box and goes on once it is taken. Without it the walk is
// skipped.
class Pictures {
  public:
    bool wanted() const { return !pictures::Folder().empty(); }
    void Take(HWND window, const std::string& name) const {
        ASSERT_NE(window, nullptr) << name;
        std::string error;
        EXPECT_TRUE(pictures::Take(window, name, &error, kWaitMs)) << error;
    }
};

// Shows a box by its text, takes its picture and answers it.
void PictureOfBox(Installer& run, const Pictures& pictures, const std::string& name,
                  const std::string& text, int answer = IDOK) {
    const Box box = run.NextBox();
    EXPECT_EQ(box.text, text);
    pictures.Take(box.window, name);
    run.Answer(box, answer);
}

TEST_F(FakePlayer, PicturesOfEveryPageAndBox) {
    const Pictures pictures;
    if (!pictures.wanted()) GTEST_SKIP() << "HALVORA_PICTURES is not set";
    MakeShortcut(kPlayerFolder.wstring());
    WriteBytes(Ini(), "[Winamp]\r\ndspplugin_name=dsp_sps.dll\r\ndspplugin_num=1\r\n");
    fs::copy_file(testsupport::PathOf(QORB_PLUGIN_PATH), Installed());
    {
        RunningPlayer player;
        HWND player_window = player.Window();
        ASSERT_NE(player_window, nullptr);
        Installer run;
        pictures.Take(run.Window(kLicenceCaption), "1-licence");
        HWND page = run.AcceptLicence();
        ASSERT_NE(page, nullptr);
        Check(page);
        pictures.Take(page, "2-installation");
        Installer::Press(page, IDCANCEL);
        PictureOfBox(run, pictures, "3-box-exit-question", kExitQuestion, IDNO);
        Installer::Press(page, IDOK);
        PictureOfBox(run, pictures, "4-box-player-running", kPlayerRunning);
        PostMessageW(player_window, WM_CLOSE, 0, 0);
        EXPECT_EQ(player.Ended(), 0);
        // The player saved its window's placement as it quit; without it the deletion fails.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kSettingsKey, "WindowState");
        Installer::Press(page, IDOK);
        PictureOfBox(run, pictures, "5-box-no-registry-key", kNoRegistryKey);
        PictureOfBox(run, pictures, "6-box-complete", kComplete);
        EXPECT_EQ(run.Ended(), 0);
    }
    fs::remove_all(ShortcutFolder());
    {
        Installer run;
        HWND page = run.AcceptLicence();
        ASSERT_NE(page, nullptr);
        pictures.Take(page, "7-installation-no-player");
        Installer::Press(page, IDC_BROWSE);
        HWND browser = run.OwnedBy(page);
        pictures.Take(browser, "7-folder-browser");
        Installer::Press(browser, IDCANCEL);
        for (DWORD waited = 0; waited < kWaitMs && IsWindow(browser); waited += 20) Sleep(20);
        Installer::Press(page, IDOK);
        PictureOfBox(run, pictures, "8-box-no-path", kNoPath);
        Installer::Press(page, IDCANCEL);
        run.Answer(run.NextBox(), IDYES);
        EXPECT_EQ(run.Ended(), 0);
    }
    // A plug-in folder whose path does not fit is refused at the start.
    MakeShortcut(kPlayerFolder.wstring());
    WriteBytes(Ini(), "[Winamp]\r\nDSPDir=C:\\" + std::string(280, 'd') + "\r\n");
    {
        Installer run;
        PictureOfBox(run, pictures, "9-box-path-too-long",
                     "The path of the Winamp folder is too long.  Please choose a folder with a "
                     "shorter path.");
        Installer::Press(run.Window(kLicenceCaption), IDCANCEL);
        EXPECT_EQ(run.Ended(), 0);
    }
}

#ifdef HALVORA_LINUX_RENDERS
standin::WavAudio ReadAudio(const fs::path& path) {
    standin::WavAudio audio;
    std::string error;
    EXPECT_TRUE(standin::ReadWav(path.wstring(), &audio, &error)) << path << ": " << error;
    return audio;
}

// Installed and made active, the plug-in plays in the player started from the installation and
// gives the samples of the Linux build (medium quality, loudspeakers at 20 degrees: the
// plug-in's defaults, stored as a returning user has them).
TEST_F(FakePlayer, InstalledPluginPlaysAsTheLinuxBuild) {
    MakeShortcut(kPlayerFolder.wstring());
    WriteBytes(Ini(), "[Winamp]\r\ndspplugin_name=dsp_sps.dll\r\ndspplugin_num=1\r\n");
    InstallOnce(true, {kComplete});
    EXPECT_EQ(ReadBytes(Ini()), "[Winamp]\r\ndspplugin_name=dsp_qorb.dll\r\ndspplugin_num=0\r\n");

    StoreDword("Quality", 16);
    StoreDword("XCancelAngle", 20);
    const fs::path renders = fs::absolute(HALVORA_LINUX_RENDERS);
    const fs::path out = kPlayerFolder / "played.wav";
    RunningPlayer player(L"--input \"" + (renders / "input.wav").wstring() + L"\" --output \"" +
                         out.wstring() + L"\"");
    std::vector<testsupport::ShownMessage> boxes;
    ASSERT_EQ(player.Ended(&boxes), 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_TRUE(ReadBytes(kPlayerFolder / "qorb.dll").size() > 0);  // the plug-in's pack unpacked
    const standin::WavAudio windows = ReadAudio(out),
                            expected = ReadAudio(renders / "linux-medium-20.wav");
    ASSERT_EQ(windows.data.size(), expected.data.size());
    EXPECT_TRUE(windows.data == expected.data) << "the installed plug-in's samples differ";
}
#endif

}  // namespace
