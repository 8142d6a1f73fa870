// tray_icon.cpp - the notification-area icon through the shell.
#include "ui/tray_icon.h"

#include <shellapi.h>

#include <cstring>

namespace qorb::ui {

bool AddTrayIcon(HWND window, UINT id, HINSTANCE instance, const char* icon_name, const char* tip) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    // Loaded at the system's small-icon size; if the load fails, hIcon stays null and the add is
    // still attempted.
    data.hIcon = static_cast<HICON>(LoadImageA(instance, icon_name, IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    if (tip) {
        // strncpy leaves no terminator when the tip fills the buffer, hence the zero written by
        // hand below.
        std::strncpy(data.szTip, tip, sizeof data.szTip - 1);  // longer tips are cut
        data.szTip[sizeof data.szTip - 1] = '\0';
    }
    const BOOL added = Shell_NotifyIconA(NIM_ADD, &data);
    // Released whether or not the add succeeded.
    if (data.hIcon) DestroyIcon(data.hIcon);
    return added != FALSE;
}

void RemoveTrayIcon(HWND window, UINT id) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    // Only hWnd and uID pick out the icon; the answer is ignored, so deleting an absent icon
    // passes silently.
    Shell_NotifyIconA(NIM_DELETE, &data);
}

}  // namespace qorb::ui
