// configuration.h - the configuration sheet (pages About, Setup and Readme), run from the main
// control window's "Configure Plugin" button and from the player's configure command, and the
// loudspeaker set-up choices it shares with the first-run page.
#pragma once

#include <windows.h>

#include <string>

namespace qorb::ui {

// Runs the configuration sheet modally, owned by owner, or brings it to the foreground when it
// is open already. Returns when the sheet is closed.
void RunConfigurationSheet(HWND owner);

// The About page while the sheet is open, else null (at most one sheet is open).
HWND OpenSheetPage();

// The loudspeaker spacing (XCancelAngle, degrees; 0 = headphones) a set-up button stands for,
// or -1 for an id that is not one of the five (IDC_SETUP_HEADPHONES .. IDC_SETUP_WIDE).
float SetupAngleOfButton(int id);

// Checks, among the five set-up buttons of dialog, the one whose angle equals the current
// XCancelAngle exactly; any other angle leaves all five unchecked.
void CheckSetupChoice(HWND dialog);

// A command from one of the set-up buttons: the new spacing takes effect from the next block.
// Returns false for any other id.
bool SetupChoiceClicked(int id);

// The build date as the About page shows it: month abbreviation, day and year ("Jul 27 1999"),
// from the compiler's date text (whose day is padded to two places with a blank).
std::string BuildDateText(const char* compiler_date);

// Puts the user guide, the "README" resource of module, into the Readme page's text. A module
// without it leaves the page as it is (empty, on a new page).
void LoadReadme(HWND page, HINSTANCE module);

// The module whose resources the plug-in's dialogs come from: the one this code is linked into.
HINSTANCE ResourceModule();

}  // namespace qorb::ui
