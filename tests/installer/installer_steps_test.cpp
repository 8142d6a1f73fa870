// The installer's steps without its dialogs: the player's folders from a shortcut, from the file
// association and from "Browse...", the destination from "winamp.ini", writing the plug-in (and
// failing to, without losing the old one), forgetting the saved window placement, activation,
// and the resources the program carries.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which they build on
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/install_steps.h"
#include "installer/installer_resources.h"
#include "tests/installer/file_bytes.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using installer::Paths;
using installer::PathStatus;

std::string Utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// ---- where the player is --------------------------------------------------------------------

TEST(InstallerPaths, PlayerFolderFromEachSource) {
    const struct {
        const char* source;  // "shortcut", "command" or "browse"
        std::string given;
        const char* winamp;
        const char* candidate;
    } cases[] = {
        {"shortcut", "C:\\Program Files\\Winamp", "C:\\Program Files\\Winamp",
         "C:\\Program Files\\Winamp\\plugins"},
        {"shortcut", "", "", ""},  // an empty working directory finds nothing
        {"command", "\"C:\\Program Files\\Winamp\\Winamp.exe\" \"%1\"", "C:\\Program Files\\Winamp",
         "C:\\Program Files\\Winamp\\plugins"},
        {"command", "\"D:\\winamp.exe\" \"%1\"", "D:", "D:\\plugins"},
        // An unquoted program path keeps its drive letter.
        {"command", "C:\\Player\\winamp.exe \"%1\"", "C:\\Player", "C:\\Player\\plugins"},
        {"command", "winamp.exe", "", ""},  // no folder in it
        {"command", "", "", ""},
        {"browse", "C:\\", "c:\\", "c:\\plugins"},
        {"browse", "C:\\Program Files\\Winamp", "c:\\program files\\winamp",
         "c:\\program files\\winamp\\plugins"},
        {"browse", "C:\\Program Files\\Winamp\\Plugins", "c:\\program files\\winamp",
         "c:\\program files\\winamp\\plugins"},
        {"browse", "E:\\Music\\Winamp\\plugins\\dsp", "e:\\music\\winamp",
         "e:\\music\\winamp\\plugins\\dsp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.given);
        Paths paths;
        std::strcpy(paths.candidate, "left over");
        PathStatus status;
        if (std::string(c.source) == "shortcut") {
            status = installer::TakeShortcutDirectory(&paths, c.given);
        } else if (std::string(c.source) == "command") {
            status = installer::TakeAssociationCommand(&paths, c.given);
        } else {
            status = installer::TakeBrowsedFolder(&paths, c.given);
        }
        EXPECT_EQ(status, PathStatus::kOk);
        EXPECT_STREQ(paths.winamp, c.winamp);
        EXPECT_STREQ(paths.candidate, c.candidate);
    }
}

TEST(InstallerPaths, LongPathsAreRefusedNotCut) {
    // 259 bytes fill the room; 260 do not fit. A folder that fits whose "\plugins" does not is
    // refused as well.
    const std::string fits = "C:\\" + std::string(256, 'a');
    const std::string too_long = fits + "b";
    Paths paths;
    EXPECT_EQ(installer::TakeBrowsedFolder(&paths, fits + "\\plugins"), PathStatus::kTooLong);
    EXPECT_STREQ(paths.candidate, "");
    EXPECT_EQ(installer::TakeShortcutDirectory(&paths, fits), PathStatus::kTooLong);
    EXPECT_STREQ(paths.winamp, "");
    EXPECT_STREQ(paths.candidate, "");
    EXPECT_EQ(installer::TakeShortcutDirectory(&paths, too_long), PathStatus::kTooLong);
    EXPECT_STREQ(paths.winamp, "");
    EXPECT_EQ(installer::TakeAssociationCommand(&paths, "\"" + too_long + "\\winamp.exe\""),
              PathStatus::kTooLong);
    EXPECT_STREQ(paths.candidate, "");

    const std::string longest = "C:\\" + std::string(248, 'a');  // with "\plugins": 259 bytes
    EXPECT_EQ(installer::TakeShortcutDirectory(&paths, longest), PathStatus::kOk);
    EXPECT_EQ(std::string(paths.candidate), longest + "\\plugins");

    EXPECT_EQ(installer::WritePlugin(fits, "x", 1), installer::WriteStatus::kTooLong);
}

// The limit counts UTF-16 units, as Windows does: "ü" is two bytes of UTF-8 and one unit, a
// character beyond the first 65536 four bytes and two units.
TEST(InstallerPaths, LengthIsCountedInUtf16Units) {
    std::string umlauts, clefs;
    for (int i = 0; i < 256; ++i) umlauts += "\xC3\xBC";        // U+00FC
    for (int i = 0; i < 128; ++i) clefs += "\xF0\x9D\x84\x9E";  // U+1D11E
    const struct {
        std::string path;
        bool fits;
    } cases[] = {
        {"C:\\" + umlauts, true},                                 // 259 units in 515 bytes
        {"C:\\" + umlauts + "u", false}, {"C:\\" + clefs, true},  // 259 units in 515 bytes
        {"C:\\" + clefs + "u", false},   {"C:\\\xFC", false},     // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        char room[installer::kPathBytes] = "left over";
        EXPECT_EQ(installer::SetPath(room, c.path), c.fits);
        EXPECT_EQ(std::string(room), c.fits ? c.path : "");
    }
    // The plug-in's file in a folder of 246 units fills the 259 units a path may have (in 502
    // bytes); it is not there, but not too long either. One more unit is.
    const std::string folder = "C:\\" + umlauts.substr(0, 2 * 243);
    EXPECT_EQ(installer::WritePlugin(folder, "x", 1), installer::WriteStatus::kInUse);
    EXPECT_EQ(installer::WritePlugin(folder + "u", "x", 1), installer::WriteStatus::kTooLong);
}

TEST(InstallerPaths, SettingsTextsAreReadInTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the prefix's ANSI code page is " << GetACP();
    EXPECT_EQ(installer::FromAnsi("C:\\Program Files\\Winamp\\Plugins M\xFCsik"),
              "C:\\Program Files\\Winamp\\Plugins M\xC3\xBCsik");
    EXPECT_EQ(installer::FromAnsi("\x80 \xE9"), "\xE2\x82\xAC \xC3\xA9");  // euro sign, e acute
    EXPECT_EQ(installer::FromAnsi("plain"), "plain");
    EXPECT_EQ(installer::FromAnsi(""), "");
}

TEST(InstallerPaths, ShortcutFileUnderTheWindowsFolder) {
    EXPECT_EQ(installer::ShortcutFile("C:\\windows"),
              "C:\\windows\\Start Menu\\Programs\\Winamp\\Winamp.lnk");
}

// A shortcut made through the shell's link object is read back through it.
TEST(InstallerPaths, ShortcutWorkingDirectoryThroughTheLinkObject) {
    testsupport::TempFolder folder;
    const fs::path base = testsupport::PathOf(folder.path());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    for (const wchar_t* directory : {L"C:\\Program Files\\Winamp", L""}) {
        const fs::path link_file = base / (*directory ? "winamp.lnk" : "empty.lnk");
        IShellLinkW* link = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IShellLinkW, reinterpret_cast<void**>(&link))));
        link->SetPath(L"C:\\Program Files\\Winamp\\Winamp.exe");
        link->SetWorkingDirectory(directory);
        IPersistFile* file = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        ASSERT_TRUE(SUCCEEDED(file->Save(link_file.c_str(), TRUE)));
        file->Release();
        link->Release();
        std::string read = "unchanged";
        ASSERT_TRUE(installer::ReadShortcutDirectory(Utf8(link_file), &read));
        EXPECT_EQ(read, *directory ? "C:\\Program Files\\Winamp" : "");
    }
    std::string read = "unchanged";
    EXPECT_FALSE(installer::ReadShortcutDirectory(Utf8(base / "missing.lnk"), &read));
    EXPECT_EQ(read, "unchanged");
    CoUninitialize();
}

// ---- the destination from winamp.ini ----------------------------------------------------------

class WinampFolder : public ::testing::Test {
  protected:
    fs::path Folder() const { return testsupport::PathOf(base_.path()); }
    fs::path Ini() const { return Folder() / "winamp.ini"; }
    Paths PathsHere() const {
        Paths paths;
        EXPECT_EQ(installer::TakeShortcutDirectory(&paths, base_.path()), PathStatus::kOk);
        return paths;
    }
    testsupport::TempFolder base_;
};

TEST_F(WinampFolder, DestinationFromDspDirElseTheCandidate) {
    const std::string candidate = base_.path() + "\\plugins";
    const struct {
        const char* ini;  // nullptr: no file
        std::string destination;
    } cases[] = {
        {nullptr, candidate},
        {"[Winamp]\r\nDSPDir=D:\\dsp\r\n", "D:\\dsp"},
        {"[Winamp]\r\nDSPDir=D:\\dsp,old\r\n", "D:\\dsp"},  // the first field only
        {"[Winamp]\r\nDSPDir=\"D:\\a, b\"\r\n", "D:\\a, b"},
        {"[Winamp]\r\noutname=x\r\n", candidate},
        {"[Other]\r\nDSPDir=D:\\dsp\r\n[Winamp]\r\nx=1\r\n", candidate},
        {"[Winamp]\r\nDSPDir\r\n", candidate},   // a key without a value reads nothing
        {"[Winamp]\r\nDSPDir=\r\n", candidate},  // nor does an empty value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        fs::remove(Ini());
        if (c.ini) WriteBytes(Ini(), c.ini);
        Paths paths = PathsHere();
        std::strcpy(paths.destination, "left over");
        EXPECT_EQ(installer::DeriveDestination(&paths), PathStatus::kOk);
        EXPECT_EQ(std::string(paths.destination), c.destination);
        if (c.ini) {
            EXPECT_EQ(ReadBytes(Ini()), c.ini);  // read, never rewritten
        }
    }
}

TEST_F(WinampFolder, OverlongDspDirIsRefused) {
    WriteBytes(Ini(), "[Winamp]\r\nDSPDir=D:\\" + std::string(257, 'd') + "\r\n");
    Paths paths = PathsHere();
    EXPECT_EQ(installer::DeriveDestination(&paths), PathStatus::kTooLong);
    EXPECT_STREQ(paths.destination, "");
    WriteBytes(Ini(), "[Winamp]\r\nDSPDir=D:\\" + std::string(256, 'd') + "\r\n");
    EXPECT_EQ(installer::DeriveDestination(&paths), PathStatus::kOk);
    EXPECT_EQ(std::strlen(paths.destination), 259u);
}

// A "DSPDir" in the ANSI code page is the folder it names; the plug-in goes there.
TEST_F(WinampFolder, AnsiDspDirNamesItsFolder) {
    if (GetACP() != 1252) GTEST_SKIP() << "the prefix's ANSI code page is " << GetACP();
    const fs::path folder = Folder() / L"Plugins M\u00fcsik";
    fs::create_directories(folder);
    const std::string ansi = base_.path() + "\\Plugins M\xFCsik";
    WriteBytes(Ini(), "[Winamp]\r\nDSPDir=" + ansi + "\r\ndspplugin_name=a.dll\r\n");
    Paths paths = PathsHere();
    EXPECT_EQ(installer::DeriveDestination(&paths), PathStatus::kOk);
    EXPECT_EQ(std::string(paths.destination), Utf8(folder));
    EXPECT_EQ(installer::WritePlugin(paths.destination, "plug-in", 7),
              installer::WriteStatus::kWritten);
    EXPECT_EQ(ReadBytes(folder / "dsp_qorb.dll"), "plug-in");
    // Activation keeps the folder's bytes as they were.
    EXPECT_EQ(installer::ActivatePlugin(paths), installer::ActivateStatus::kDone);
    EXPECT_EQ(ReadBytes(Ini()),
              "[Winamp]\r\nDSPDir=" + ansi + "\r\ndspplugin_name=dsp_qorb.dll\r\n");
}

TEST_F(WinampFolder, ReadOnlySettingsFileIsMadeWritable) {
    WriteBytes(Ini(), "[Winamp]\r\ndspplugin_name=dsp_old.dll\r\n");
    ASSERT_TRUE(SetFileAttributesW(Ini().c_str(), FILE_ATTRIBUTE_READONLY));
    Paths paths = PathsHere();
    installer::DeriveDestination(&paths);
    EXPECT_EQ(GetFileAttributesW(Ini().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(WinampFolder, ActivationReplacesOnlyTheKeysThatExist) {
    const struct {
        const char* before;
        const char* after;
        installer::ActivateStatus status;
    } cases[] = {
        {"[Winamp]\r\ndspplugin_name=dsp_old.dll\r\ndspplugin_num=3\r\n",
         "[Winamp]\r\ndspplugin_name=dsp_qorb.dll\r\ndspplugin_num=0\r\n",
         installer::ActivateStatus::kDone},
        {"[Winamp]\r\ndspplugin_name= dsp_old.dll\r\n",
         "[Winamp]\r\ndspplugin_name= dsp_qorb.dll\r\n", installer::ActivateStatus::kDone},
        {"[Winamp]\r\noutname=x\r\n", "[Winamp]\r\noutname=x\r\n",
         installer::ActivateStatus::kDone},
        {"[Other]\r\ndspplugin_name=a.dll\r\n", "[Other]\r\ndspplugin_name=a.dll\r\n",
         installer::ActivateStatus::kSkipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        WriteBytes(Ini(), c.before);
        EXPECT_EQ(installer::ActivatePlugin(PathsHere()), c.status);
        EXPECT_EQ(ReadBytes(Ini()), c.after);
    }
    fs::remove(Ini());
    EXPECT_EQ(installer::ActivatePlugin(PathsHere()), installer::ActivateStatus::kSkipped);
    EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(WinampFolder, LongFolderPathsReachTheSettingsFile) {
    // The profile library keeps names of up to 127 characters; the player's folder can be
    // longer, and its settings are still found (through the short form of the path).
    fs::path deep = Folder();
    while (Utf8(deep).size() < 200) deep /= std::string(40, 'w');
    fs::create_directories(deep);
    WriteBytes(deep / "winamp.ini", "[Winamp]\r\nDSPDir=D:\\dsp\r\ndspplugin_name=a.dll\r\n");
    Paths paths;
    ASSERT_EQ(installer::TakeShortcutDirectory(&paths, Utf8(deep)), PathStatus::kOk);
    EXPECT_EQ(installer::DeriveDestination(&paths), PathStatus::kOk);
    EXPECT_STREQ(paths.destination, "D:\\dsp");
    EXPECT_EQ(installer::ActivatePlugin(paths), installer::ActivateStatus::kDone);
    EXPECT_EQ(ReadBytes(deep / "winamp.ini"),
              "[Winamp]\r\nDSPDir=D:\\dsp\r\ndspplugin_name=dsp_qorb.dll\r\n");
}

// ---- writing the plug-in --------------------------------------------------------------------

TEST_F(WinampFolder, PluginIsWrittenWholeOrNotAtAll) {
    const fs::path plugin = Folder() / "dsp_qorb.dll";
    const std::string first(70000, 'a'), second = "the new plug-in";
    EXPECT_EQ(installer::WritePlugin(base_.path(), first.data(), first.size()),
              installer::WriteStatus::kWritten);
    EXPECT_EQ(ReadBytes(plugin), first);
    EXPECT_EQ(installer::WritePlugin(base_.path(), second.data(), second.size()),
              installer::WriteStatus::kWritten);
    EXPECT_EQ(ReadBytes(plugin), second);

    // Bytes that cannot be read half way through (a page that may not be touched): the write
    // fails after the new file was made; the old plug-in stays and nothing is left beside it.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    char* bytes = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, 'z', page);
    DWORD old_protection = 0;
    ASSERT_TRUE(VirtualProtect(bytes + page, page, PAGE_NOACCESS, &old_protection));
    EXPECT_EQ(installer::WritePlugin(base_.path(), bytes, 2 * page),
              installer::WriteStatus::kWriteFailed);
    VirtualFree(bytes, 0, MEM_RELEASE);
    EXPECT_EQ(ReadBytes(plugin), second);
    EXPECT_FALSE(fs::exists(Folder() / "dsp_qorb.dll.new~"));

    // A plug-in held open without sharing (as a running player holds it) cannot be replaced.
    HANDLE held = CreateFileW(plugin.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(installer::WritePlugin(base_.path(), first.data(), first.size()),
              installer::WriteStatus::kInUse);
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(plugin), second);
    EXPECT_FALSE(fs::exists(Folder() / "dsp_qorb.dll.new~"));

    // A folder that does not exist cannot take the file.
    EXPECT_EQ(installer::WritePlugin(Utf8(Folder() / "missing"), first.data(), first.size()),
              installer::WriteStatus::kInUse);
}

// ---- the saved window placement ------------------------------------------------------------

TEST(InstallerRegistry, WindowPlacementIsForgottenOnce) {
    const char key_path[] = "Software\\Orvane\\Halvora";
    RegDeleteTreeA(HKEY_CURRENT_USER, key_path);
    EXPECT_EQ(installer::ForgetWindowPlacement(), installer::ForgetStatus::kNoKey);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const BYTE placement[44] = {44};
    const DWORD quality = 32;
    RegSetValueExA(key, "WindowState", 0, REG_BINARY, placement, sizeof placement);
    RegSetValueExA(key, "Quality", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&quality),
                   sizeof quality);
    EXPECT_EQ(installer::ForgetWindowPlacement(), installer::ForgetStatus::kDeleted);
    EXPECT_EQ(RegQueryValueExA(key, "WindowState", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, "Quality", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The second time there is nothing left to delete.
    EXPECT_EQ(installer::ForgetWindowPlacement(), installer::ForgetStatus::kFailed);
    RegCloseKey(key);
    RegDeleteTreeA(HKEY_CURRENT_USER, key_path);
}

// ---- the resources of Halvora.exe --------------------------------------------------------------

// One control or the dialog itself as its template says; class is the predefined class's atom
// written as a name ("Button", "Edit", "Static") or the class name given.
struct Item {
    std::string cls;
    std::string text;
    int id;
    short x, y, cx, cy;
    DWORD style;
};

std::string Narrow(const WORD*& p) {
    std::string text;
    while (*p) text += static_cast<char>(*p++);
    ++p;
    return text;
}

// A class, menu or text field of a dialog template: a zero-terminated text, or 0xFFFF and an
// ordinal.
std::string Field(const WORD*& p) {
    if (*p == 0xFFFF) {
        const WORD ordinal = p[1];
        p += 2;
        switch (ordinal) {
            case 0x80:
                return "Button";
            case 0x81:
                return "Edit";
            case 0x82:
                return "Static";
            default:
                char name[8];
                std::snprintf(name, sizeof name, "#%u", static_cast<unsigned>(ordinal));
                return name;
        }
    }
    // A class given by name: the predefined classes compare without regard to case.
    const std::string name = Narrow(p);
    for (const char* predefined : {"Button", "Edit", "Static"}) {
        if (lstrcmpiA(name.c_str(), predefined) == 0) return predefined;
    }
    return name;
}

struct Dialog {
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::string caption, font;
    WORD points = 0;
    std::vector<Item> items;
};

Dialog ReadDialog(HMODULE program, const char* name) {
    Dialog d;
    HRSRC found = FindResourceA(program, name, MAKEINTRESOURCEA(5));  // RT_DIALOG
    EXPECT_NE(found, nullptr) << name;
    if (!found) return d;
    const auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(program, found)));
    d.style = t->style;
    d.cx = t->cx;
    d.cy = t->cy;
    const WORD* p = reinterpret_cast<const WORD*>(t + 1);
    Field(p);  // menu
    Field(p);  // class
    d.caption = Field(p);
    if (t->style & DS_SETFONT) {
        d.points = *p++;
        d.font = Narrow(p);
    }
    for (int i = 0; i < t->cdit; ++i) {
        p = reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t(3));
        const auto* it = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
        Item item;
        item.style = it->style;
        item.x = it->x;
        item.y = it->y;
        item.cx = it->cx;
        item.cy = it->cy;
        item.id = static_cast<short>(it->id);
        p = reinterpret_cast<const WORD*>(it + 1);
        item.cls = Field(p);
        item.text = Field(p);
        p += 1 + *p / sizeof(WORD);  // creation data
        d.items.push_back(item);
    }
    return d;
}

class HalvoraProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = LoadLibraryExW(testsupport::PathOf(HALVORA_PATH).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(program_, nullptr);
    }
    void TearDown() override { FreeLibrary(program_); }
    std::string Data(const char* name) {
        HRSRC found = FindResourceA(program_, name, "DATA");
        if (!found) return "(missing)";
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(program_, found)));
        return std::string(bytes, SizeofResource(program_, found));
    }
    HMODULE program_ = nullptr;
};

constexpr DWORD kPageStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Style bits a control must have (the template may add the ones a resource compiler always
// adds, such as WS_CHILD and WS_VISIBLE).
void ExpectItem(const Item& got, const Item& want) {
    SCOPED_TRACE(want.text.empty() ? std::to_string(want.id) : want.text);
    EXPECT_EQ(got.cls, want.cls);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style & want.style, want.style) << std::hex << got.style;
    EXPECT_TRUE(got.style & WS_VISIBLE);
}

// A page: pop-up with caption, system menu and modal frame, in MS Sans Serif 8 point, with the
// controls wanted in their order.
template <size_t N>
void ExpectPage(const Dialog& d, const char* caption, short cx, short cy, const Item (&want)[N]) {
    EXPECT_EQ(d.caption, caption);
    EXPECT_EQ(d.style & kPageStyle, kPageStyle);
    EXPECT_EQ(d.cx, cx);
    EXPECT_EQ(d.cy, cy);
    EXPECT_EQ(d.font, "MS Sans Serif");
    EXPECT_EQ(d.points, 8);
    ASSERT_EQ(d.items.size(), N);
    for (size_t i = 0; i < N; ++i) ExpectItem(d.items[i], want[i]);
}

TEST_F(HalvoraProgram, LicencePageAsDesigned) {
    const Dialog d = ReadDialog(program_, "DLGEULA");
    const Item want[] = {
        {"Edit", "", IDC_LICENCE_TEXT, 4, 8, 269, 178,
         ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL},
        {"Button", "Accept", IDOK, 159, 191, 50, 14, BS_DEFPUSHBUTTON},
        {"Button", "Exit", IDCANCEL, 215, 191, 50, 14, 0},
    };
    ExpectPage(d, "Orvane, Inc. Halvora License Agreement", 278, 210, want);
    ASSERT_EQ(d.items.size(), std::size(want));
    EXPECT_EQ(d.items[2].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));
}

TEST_F(HalvoraProgram, InstallationPageAsDesigned) {
    const Dialog d = ReadDialog(program_, "DLGInstall");
    const Item want[] = {
        {"Static", "", -1, 13, 8, 216, 42, SS_SUNKEN},
        {"Static",
         "Welcome to the Orvane, Inc. Halvora DSP plugin for Winamp.  The installation program "
         "will attempt to locate the Winamp program.  You may click the browse button to locate "
         "Winamp manually.",
         -1, 26, 13, 189, 33, SS_LEFT},
        {"Static", "Installation Folder", -1, 13, 57, 70, 9, SS_LEFT},
        {"Edit", "", IDC_FOLDER, 13, 67, 170, 12, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER},
        {"Button", "Browse...", IDC_BROWSE, 190, 67, 39, 12, BS_PUSHBUTTON},
        {"Button", "", -1, 13, 86, 216, 26, BS_GROUPBOX},
        {"Button", "Make Halvora the active Winamp DSP plugin", IDC_MAKE_ACTIVE, 22, 95, 191, 13,
         BS_AUTOCHECKBOX},
        {"Button", "OK", IDOK, 60, 124, 50, 14, BS_DEFPUSHBUTTON},
        {"Button", "Exit", IDCANCEL, 131, 124, 50, 14, BS_PUSHBUTTON},
    };
    ExpectPage(d, "Orvane, Inc. Halvora Installation", 241, 146, want);
    ASSERT_EQ(d.items.size(), std::size(want));
    EXPECT_EQ(d.items[0].style & SS_TYPEMASK, static_cast<DWORD>(SS_ETCHEDFRAME));
    EXPECT_EQ(d.items[4].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));
    EXPECT_EQ(d.items[6].style & 0xF, static_cast<DWORD>(BS_AUTOCHECKBOX));
    EXPECT_EQ(d.items[8].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));
}

TEST_F(HalvoraProgram, CarriesThePluginOfThisBuildAndTheLicence) {
    EXPECT_TRUE(Data("QORBDLL") == ReadBytes(testsupport::PathOf(QORB_PLUGIN_PATH)))
        << "QORBDLL is not the dsp_qorb.dll of this build";
    // The licence with CR LF line ends and no terminating zero.
    std::string licence = ReadBytes(testsupport::PathOf(LICENCE_PATH)), crlf;
    for (char c : licence) {
        if (c == '\n') crlf += '\r';
        if (c != '\r') crlf += c;
    }
    const std::string agreement = Data("QORBEULA");
    EXPECT_EQ(agreement, crlf);
    EXPECT_EQ(agreement.find('\0'), std::string::npos);
    EXPECT_NE(agreement.find("MIT License"), std::string::npos);
    EXPECT_NE(agreement.find("KEMAR"), std::string::npos);
}

// The program asks for an administrator's rights when it starts: the player's folder usually
// lies under Program Files. With a level declared, the system never redirects the plug-in into
// the user's VirtualStore.
TEST_F(HalvoraProgram, ManifestAsksForTheRightsToWriteIntoProgramFiles) {
    HRSRC found =
        FindResourceA(program_, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const std::string manifest(
        static_cast<const char*>(LockResource(LoadResource(program_, found))),
        SizeofResource(program_, found));
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\" "
                            "uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos);  // Windows 10 and later
}

TEST_F(HalvoraProgram, IconIs32By32In16Colours) {
    HRSRC group = FindResourceA(program_, "QORBICON", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(program_, group)));
    WORD count;
    std::memcpy(&count, dir + 4, 2);
    ASSERT_EQ(count, 1);
    const BYTE* entry = dir + 6;  // width, height, colours, reserved, planes, bits, bytes, id
    EXPECT_EQ(entry[0], 32);
    EXPECT_EQ(entry[1], 32);
    EXPECT_EQ(entry[2], 16);
    WORD bits;
    std::memcpy(&bits, entry + 6, 2);
    EXPECT_EQ(bits, 4);
}

}  // namespace
