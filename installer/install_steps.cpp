// install_steps.cpp - the installer's steps apart from its dialogs.
#define WIN32_LEAN_AND_MEAN
#include "installer/install_steps.h"

#include <windows.h>
// after windows.h, which they build on
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"
#include "profile/profile.h"

namespace installer {

namespace {

constexpr char kShortcut[] = "\\Start Menu\\Programs\\Winamp\\Winamp.lnk";
constexpr char kAssociationKey[] = "Winamp.File\\shell\\open\\command";
constexpr wchar_t kSettingsKey[] = L"Software\\Orvane\\Halvora";
constexpr char kPluginFile[] = "dsp_qorb.dll";

std::wstring Wide(std::string_view text) {
    return platform::WidePath(std::string(text));
}

std::string Narrow(const wchar_t* text) {
    return platform::Utf8Path(text, std::wcslen(text));
}

// Appends "\plugins" to the player's folder (or "plugins" to a drive's root).
PathStatus TakePlayerFolder(Paths* paths, std::string_view folder) {
    if (!SetPath(paths->winamp, folder)) {
        paths->candidate[0] = '\0';
        return PathStatus::kTooLong;
    }
    if (folder.empty()) {
        paths->candidate[0] = '\0';
        return PathStatus::kOk;
    }
    std::string candidate(folder);
    candidate += candidate.back() == '\\' ? "plugins" : "\\plugins";
    if (!SetPath(paths->candidate, candidate)) {
        paths->winamp[0] = '\0';
        return PathStatus::kTooLong;
    }
    return PathStatus::kOk;
}

// "winamp.ini" of the player's folder, opened with the profile library. The library keeps file
// names of up to 127 characters; a longer path is given in its short (8.3) form. A file that
// cannot be named either way is treated as missing.
class WinampIni {
  public:
    explicit WinampIni(const Paths& paths) {
        if (!paths.winamp[0]) return;
        std::string name = std::string(paths.winamp) + "\\winamp.ini";
        if (name.size() >= sizeof file_.name) {
            wchar_t folder[MAX_PATH];
            const DWORD n = GetShortPathNameW(Wide(paths.winamp).c_str(), folder, MAX_PATH);
            name = n > 0 && n < MAX_PATH ? Narrow(folder) + "\\winamp.ini" : "";
        }
        if (name.size() < sizeof file_.name) name_ = name;
    }
    ~WinampIni() {
        if (open_) ProfileClose(&file_);
    }
    WinampIni(const WinampIni&) = delete;
    WinampIni& operator=(const WinampIni&) = delete;

    // Clears a read-only attribute, so that the file can be written later.
    void MakeWritable() {
        if (!name_.empty()) SetFileAttributesW(Wide(name_).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    bool Open() {
        open_ = !name_.empty() && ProfileOpen(&file_, name_.c_str()) != 0;
        return open_;
    }
    // Writes the file back when it was edited; false when that failed.
    bool Close() {
        if (!open_) return false;
        open_ = false;
        return ProfileClose(&file_) != 0;
    }
    ProfileFile* file() { return &file_; }

  private:
    std::string name_;
    bool open_ = false;
    ProfileFile file_{};
};

}  // namespace

long WideLength(std::string_view text) {
    if (text.empty()) return 0;
    if (text.size() > 0x7FFFFFF) return -1;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    return n > 0 ? n : -1;
}

bool SetPath(char (&room)[kPathBytes], std::string_view text) {
    const long units = WideLength(text);
    if (units < 0 || static_cast<size_t>(units) >= kPathRoom ||
        text.find('\0') != std::string_view::npos) {
        room[0] = '\0';
        return false;
    }
    std::memcpy(room, text.data(), text.size());
    room[text.size()] = '\0';
    return true;
}

std::string ShortcutFile(std::string_view windows_folder) {
    return std::string(windows_folder) + kShortcut;
}

PathStatus TakeShortcutDirectory(Paths* paths, std::string_view directory) {
    return TakePlayerFolder(paths, directory);
}

PathStatus TakeAssociationCommand(Paths* paths, std::string_view command) {
    // The program's folder ends at the last backslash; the search stops at the second character,
    // so a command without one yields no folder.
    size_t end = command.size() > 1 ? command.size() - 1 : 0;
    while (end > 1 && command[end] != '\\') --end;
    std::string_view folder = command.substr(0, end);
    // The command quotes the program's path; an unquoted one starts with the folder itself.
    if (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
    if (end <= 1) folder = {};
    return TakePlayerFolder(paths, folder);
}

PathStatus TakeBrowsedFolder(Paths* paths, std::string_view chosen) {
    std::string lower(chosen);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const size_t plugins = lower.find("plugins");
    if (plugins == std::string::npos) return TakePlayerFolder(paths, lower);
    if (!SetPath(paths->candidate, lower)) {
        paths->winamp[0] = '\0';
        return PathStatus::kTooLong;
    }
    // The player's folder ends before the separator in front of "plugins".
    SetPath(paths->winamp, std::string_view(lower).substr(0, plugins > 0 ? plugins - 1 : 0));
    return PathStatus::kOk;
}

std::string FromAnsi(std::string_view ansi) {
    if (ansi.empty() || ansi.size() > 0x7FFFFFF) return {};
    const int n =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return platform::Utf8Path(wide.data(), wide.size());
}

PathStatus DeriveDestination(Paths* paths) {
    WinampIni ini(*paths);
    ini.MakeWritable();
    if (ini.Open() && ProfileFindSection(ini.file(), "Winamp")) {
        // The value is in the ANSI code page, up to two bytes a character. A value that fills
        // this buffer has more characters than a path can hold: it is refused, not cut.
        char folder[2 * kPathRoom + 1];
        if (ProfileGetString(ini.file(), "DSPDir", folder, sizeof folder) && folder[0]) {
            return SetPath(paths->destination, FromAnsi(folder)) ? PathStatus::kOk
                                                                 : PathStatus::kTooLong;
        }
    }
    SetPath(paths->destination, paths->candidate);
    return PathStatus::kOk;
}

bool ReadShortcutDirectory(const std::string& shortcut, std::string* directory) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t folder[MAX_PATH] = {};
            ok = SUCCEEDED(file->Load(Wide(shortcut).c_str(), STGM_READ)) &&
                 SUCCEEDED(link->Resolve(nullptr, SLR_ANY_MATCH | SLR_NO_UI)) &&
                 SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH));
            if (ok) *directory = Narrow(folder);
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
}

bool ReadAssociationCommand(std::string* command) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(kAssociationKey).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    wchar_t text[MAX_PATH + 1] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const bool ok = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                     &bytes) == ERROR_SUCCESS &&
                    (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (ok) *command = Narrow(text);
    return ok;
}

PathStatus SearchFolders(Paths* paths) {
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string shortcut = n > 0 && n < MAX_PATH ? ShortcutFile(Narrow(windows)) : "";
    PathStatus status = PathStatus::kOk;
    if (!shortcut.empty() &&
        GetFileAttributesW(Wide(shortcut).c_str()) != INVALID_FILE_ATTRIBUTES) {
        // The shortcut decides, even when its working directory is empty.
        std::string directory = paths->candidate;
        if (ReadShortcutDirectory(shortcut, &directory)) {
            status = TakeShortcutDirectory(paths, directory);
        } else {
            status = TakeShortcutDirectory(paths, std::string(paths->candidate));
        }
    } else {
        std::string command;
        status = ReadAssociationCommand(&command) ? TakeAssociationCommand(paths, command)
                                                  : TakePlayerFolder(paths, "");
    }
    const PathStatus derived = DeriveDestination(paths);
    return status == PathStatus::kOk ? derived : status;
}

WriteStatus WritePlugin(std::string_view folder, const void* bytes, size_t size) {
    const std::string target = std::string(folder) + "\\" + kPluginFile;
    const long units = WideLength(target);
    if (units < 0 || static_cast<size_t>(units) >= kPathRoom) return WriteStatus::kTooLong;
    const std::wstring wide_target = Wide(target);
    if (wide_target.empty()) return WriteStatus::kInUse;

    // A plug-in the player holds loaded cannot be opened for writing, nor can a file in a
    // folder that does not exist be made: say so before anything is written.
    HANDLE old = CreateFileW(wide_target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (old != INVALID_HANDLE_VALUE) {
        CloseHandle(old);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return WriteStatus::kInUse;
    }
    // The bytes go into a new file beside the plug-in and replace it, in one step, only when
    // every one of them is written and flushed.
    return platform::RewriteFile(target.c_str(), bytes, size) ? WriteStatus::kWritten
                                                              : WriteStatus::kWriteFailed;
}

ForgetStatus ForgetWindowPlacement() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return ForgetStatus::kNoKey;
    }
    const bool deleted = RegDeleteValueW(key, L"WindowState") == ERROR_SUCCESS;
    RegCloseKey(key);
    return deleted ? ForgetStatus::kDeleted : ForgetStatus::kFailed;
}

ActivateStatus ActivatePlugin(const Paths& paths) {
    // The values written are plain ASCII: the same bytes in every ANSI code page.
    WinampIni ini(paths);
    if (!ini.Open() || !ProfileFindSection(ini.file(), "Winamp")) return ActivateStatus::kSkipped;
    if (ProfileFindKey(ini.file(), "dspplugin_name")) {
        ProfileReplaceString(ini.file(), kPluginFile);
    }
    if (ProfileFindKey(ini.file(), "dspplugin_num")) ProfileReplaceString(ini.file(), "0");
    return ini.Close() ? ActivateStatus::kDone : ActivateStatus::kWriteFailed;
}

}  // namespace installer
