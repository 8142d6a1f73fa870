// resource.h - names and ids of the plug-in's resources: the main control window's dialog and
// controls, the speaker picture's bitmaps and the tray icon. Shared by the resource script and
// the code, so it holds preprocessor definitions only.
#pragma once

#define QORB_DIALOG_MAIN "DLGQORB"
#define QORB_BITMAP_HEAD "HEAD"
#define QORB_BITMAP_SPEAKER "SPEAKER"
#define QORB_ICON_TRAY "QORBTRAY"

// Controls of the main control window.
#define IDC_QORB_SLIDER 1024     // speaker angle (10 at the top, 120 at the bottom)
#define IDC_QORB_FRAME 1026      // the black frame the speaker picture fills
#define IDC_QORB_ON_OFF 1027     // OnOff
#define IDC_QORB_SMOOTH 1028     // Filter
#define IDC_QORB_BASS_CUT 1029   // BassCut
#define IDC_QORB_PAD 1030        // Pad
#define IDC_QORB_LOW 1031        // Quality 8
#define IDC_QORB_MEDIUM 1032     // Quality 16
#define IDC_QORB_HIGH 1033       // Quality 32
#define IDC_QORB_LINK 1034       // the maker's web address
#define IDC_QORB_CONFIGURE 1051  // "Configure Plugin"
