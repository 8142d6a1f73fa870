// install_steps.h - what the installer does, apart from its dialogs: finding the player's
// folders, choosing where the plug-in goes, writing it there, forgetting the plug-in's saved
// window placement and making it the player's active DSP plug-in.
//
// Paths are UTF-8 texts held for the whole run. Each may be as long as a Windows path: 260
// UTF-16 units, the terminator included (MAX_PATH, counted as the system counts it, not in
// UTF-8 bytes). A path that does not fit is refused (the function says so and leaves the room
// empty), never cut. The system is reached through its wide-character functions, so folders
// named outside the ANSI code page work too. The player's "winamp.ini" is the player's own
// file, written in the ANSI code page: its texts are converted through that code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

// The longest path, in UTF-16 units with its terminator.
inline constexpr size_t kPathRoom = 260;
// The bytes such a path takes in UTF-8: at most three per UTF-16 unit, and the terminator.
inline constexpr size_t kPathBytes = 3 * (kPathRoom - 1) + 1;

struct Paths {
    char winamp[kPathBytes] = {};       // the folder of the player and its "winamp.ini"
    char candidate[kPathBytes] = {};    // the player's folder and "\plugins", or a chosen folder
    char destination[kPathBytes] = {};  // where the plug-in is written (shown in the page)
};

// The UTF-16 units of a UTF-8 text, or -1 for text that is not UTF-8.
long WideLength(std::string_view text);

// Stores text in room when it is UTF-8 and fits (fewer than kPathRoom UTF-16 units); otherwise
// empties room and returns false.
bool SetPath(char (&room)[kPathBytes], std::string_view text);

// A text of the player's "winamp.ini" (bytes in the ANSI code page) as UTF-8.
std::string FromAnsi(std::string_view ansi);

// Every step that takes a path from outside says whether it fitted.
enum class PathStatus { kOk, kTooLong };

// The player's Start-menu shortcut under the Windows folder.
std::string ShortcutFile(std::string_view windows_folder);

// The shortcut's working directory is the player's folder; its "plugins" subfolder is the
// candidate. An empty directory leaves both empty.
PathStatus TakeShortcutDirectory(Paths* paths, std::string_view directory);

// The command that opens the player's files ("C:\Program Files\Winamp\winamp.exe" "%1") up to
// the program's last backslash, without its opening quotation mark, is the player's folder.
PathStatus TakeAssociationCommand(Paths* paths, std::string_view command);

// A folder chosen with "Browse...", in lower case. Without "plugins" in it, it is the player's
// folder and the candidate is its "plugins" subfolder; with it, it is the candidate and the
// player's folder is what comes before the separator in front of the first "plugins".
PathStatus TakeBrowsedFolder(Paths* paths, std::string_view chosen);

// The destination: "DSPDir" of section "Winamp" in the player's "winamp.ini" (its first
// comma-separated field, read in the ANSI code page), else the candidate. A "DSPDir" without a
// value names no folder: the candidate is the destination then, too. The settings file loses a
// read-only attribute here, so that it can be edited later.
PathStatus DeriveDestination(Paths* paths);

// The whole folder search: the Start-menu shortcut when it exists, else the file association
// under HKEY_CLASSES_ROOT; then the destination.
PathStatus SearchFolders(Paths* paths);

// The shortcut's working directory, read through the shell's link object; false when any step
// fails.
bool ReadShortcutDirectory(const std::string& shortcut, std::string* directory);
// The default value of HKEY_CLASSES_ROOT "Winamp.File\shell\open\command"; false when the key
// or its value cannot be read.
bool ReadAssociationCommand(std::string* command);

// Writes the plug-in's bytes as "dsp_qorb.dll" into folder: into a new file beside it first
// ("dsp_qorb.dll.new~"), which replaces the old plug-in only when every byte is written and
// flushed, so a failure leaves the previous plug-in in place.
enum class WriteStatus {
    kWritten,
    kInUse,        // the plug-in cannot be opened for writing (the player holds it loaded) or
                   // created (no such folder)
    kWriteFailed,  // the bytes could not be written; nothing changed
    kTooLong,      // the file's path does not fit its room
};
WriteStatus WritePlugin(std::string_view folder, const void* bytes, size_t size);

// Deletes the plug-in's saved window placement ("WindowState" under HKEY_CURRENT_USER
// "Software\Orvane\Halvora"), so that its window opens centred next time.
enum class ForgetStatus { kDeleted, kNoKey, kFailed };
ForgetStatus ForgetWindowPlacement();

// Makes dsp_qorb.dll module 0 the player's active DSP plug-in in the player's "winamp.ini":
// replaces the values of "dspplugin_name" and "dspplugin_num" where those keys exist (absent
// keys are not added). A file that cannot be read, or has no section "Winamp", is skipped.
enum class ActivateStatus { kDone, kSkipped, kWriteFailed };
ActivateStatus ActivatePlugin(const Paths& paths);

}  // namespace installer
