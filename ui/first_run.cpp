// first_run.cpp - the page shown at a listener's very first start, before the engine starts:
// it asks how the loudspeakers are set up and then stores the settings for the first time, so
// that it does not come again.
#include "core/settings.h"
#include "core/ui_hooks.h"
#include "ui/configuration.h"
#include "ui/control_window.h"
#include "ui/resource.h"

namespace qorb {
namespace {

INT_PTR CALLBACK FirstRunProc(HWND page, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            ui::CentreOnScreen(page);
            ui::CheckSetupChoice(page);  // on a first run the default, the third choice
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDOK:
                    // Creates the settings key: later starts find it and skip this page.
                    SaveSettings();
                    EndDialog(page, IDOK);
                    return TRUE;
                case IDCANCEL:
                    return TRUE;  // Escape and the close box: only OK closes the page
                default:
                    if (HIWORD(wparam) == BN_CLICKED) ui::SetupChoiceClicked(LOWORD(wparam));
                    return TRUE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

void ShowFirstRunPage() {
    // Modal and without owner: the player's window may not be up yet.
    DialogBoxParamA(ui::ResourceModule(), QORB_DIALOG_FIRST_RUN, nullptr, FirstRunProc, 0);
}

}  // namespace qorb
