// install_steps.h - what the installer does, apart from its dialogs: finding the player's
// folders, choosing where the plug-in goes, writing it there, forgetting the plug-in's saved
// window placement and making it the player's active DSP plug-in.
//
// Paths are UTF-8 texts in rooms of 260 bytes (the terminator included), held for the whole
// run. A path that does not fit is refused (the function says so and leaves the room empty),
// never cut. The system is reached through its wide-character functions, so folders named
// outside the ANSI code page work too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

inline constexpr size_t kPathRoom = 260;

struct Paths {
    char winamp[kPathRoom] = {};       // the folder of the player and its "winamp.ini"
    char candidate[kPathRoom] = {};    // the player's folder and "\plugins", or a chosen folder
    char destination[kPathRoom] = {};  // where the plug-in is written (shown in the page)
};

// Stores text in room when it fits (with its terminator); otherwise empties room and returns
// false.
bool SetPath(char (&room)[kPathRoom], std::string_view text);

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
// comma-separated field), else the candidate. The settings file loses a read-only attribute
// here, so that it can be edited later.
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
