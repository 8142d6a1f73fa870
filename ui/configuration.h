// configuration.h - the configuration sheet, run from the main control window's "Configure
// Plugin" button and from the player's configure command.
#pragma once

#include <windows.h>

namespace qorb::ui {

// Runs the configuration sheet modally, owned by owner, or brings it to the foreground when it
// is open already. Returns when the sheet is closed.
void RunConfigurationSheet(HWND owner);

}  // namespace qorb::ui
