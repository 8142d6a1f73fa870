// tray_icon.h - the control window's icon in the task bar's notification area, shown while the
// window is hidden. A double-click on it comes back to the window as kTrayMessage.
#pragma once

#include <windows.h>

namespace qorb::ui {

inline constexpr UINT kTrayMessage = WM_USER + 2048;  // 3072; the mouse message in lParam
inline constexpr UINT kTrayIconId = 1024;
inline constexpr const char* kTrayTip = "Orvane, Inc. Halvora Plugin";

// Adds the icon (resource icon_name of instance, at the small-icon size) to the notification
// area for window and id, with the callback message and the tip (at most 63 characters; a
// null tip is an empty one). The icon handle is released after the call, since the shell keeps
// its own copy. Returns the shell's answer.
bool AddTrayIcon(HWND window, UINT id, HINSTANCE instance, const char* icon_name, const char* tip);

// Asks the shell to delete the icon of window and id.
void RemoveTrayIcon(HWND window, UINT id);

}  // namespace qorb::ui
