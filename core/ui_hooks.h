// ui_hooks.h - where the plug-in's windows join its lifecycle.
//
// A build with windows (ui/) supplies these; the windowless Linux build links ui_none.cpp,
// where there is nothing to open: the first run keeps the default settings without a page and
// Config has nothing to show.
#pragma once

namespace qorb {

// Shows the first-run page modally when no settings are stored yet; it may change the
// settings and save them.
void ShowFirstRunPage();

// Opens the main control window (shown, or hidden in the tray, as the settings say).
void OpenControlWindow(void* parent, void* instance);

// Destroys the main control window, if any.
void CloseControlWindow();

// Restores the control window and opens the configuration sheet.
void OpenConfiguration();

}  // namespace qorb
