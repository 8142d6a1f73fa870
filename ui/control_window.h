// control_window.h - the plug-in's main control window (dialog "DLGQORB"): the switches, the
// speaker angle slider, the quality buttons, the speaker picture, the maker's link and the
// "Configure Plugin" button. It lives from the plug-in's start to its shut-down; closing it
// hides it into the tray icon, a double-click on the icon brings it back.
//
// Everything here runs on the player's window thread.
#pragma once

#include <windows.h>

namespace qorb::ui {

// The window, or null when it is not open.
HWND ControlWindow();

// The speaker picture inside it, or null.
HWND SpeakerPictureWindow();

// Brings the window back from the tray (as a double-click on the icon does).
void RestoreControlWindow();

// Centres a window on the screen, its size unchanged, without
// repainting (every dialog of the plug-in does this when it opens).
void CentreOnScreen(HWND window);

}  // namespace qorb::ui
