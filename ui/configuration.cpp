// configuration.cpp - the configuration sheet and the player's configure command.
//
// The sheet's pages are not built yet: running it shows nothing, and the configure command
// brings the control window back from the tray.
#include "ui/configuration.h"

#include "core/ui_hooks.h"
#include "ui/control_window.h"

namespace qorb::ui {

void RunConfigurationSheet(HWND /*owner*/) {}

}  // namespace qorb::ui

namespace qorb {

void OpenConfiguration() {
    ui::RestoreControlWindow();
    ui::RunConfigurationSheet(ui::ControlWindow());
}

}  // namespace qorb
