// installer_resources.h - ids of the installer's dialogs and controls (installer.rc).
#pragma once

#define IDC_LICENCE_TEXT 1055       // DLGEULA: the agreement
#define IDC_FOLDER 1052             // DLGInstall: the destination folder
#define IDC_BROWSE 1053             // DLGInstall: "Browse..."
#define IDC_MAKE_ACTIVE 1054        // DLGInstall: "Make Halvora the active Winamp DSP plugin"
#define WM_DERIVE_DESTINATION 2049  // DLGInstall: derive the destination and show it
