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
#define IDC_QORB_SMOOTH 1028     // Smooth
#define IDC_QORB_BASS_CUT 1029   // BassCut
#define IDC_QORB_PAD 1030        // Pad
#define IDC_QORB_LOW 1031        // Quality 8
#define IDC_QORB_MEDIUM 1032     // Quality 16
#define IDC_QORB_HIGH 1033       // Quality 32
#define IDC_QORB_LINK 1034       // the maker's web address
#define IDC_QORB_CONFIGURE 1051  // "Configure Plugin"

// The configuration sheet's pages and the first-run page.
#define QORB_DIALOG_CONFIG_ABOUT "DLGConfig1"
#define QORB_DIALOG_CONFIG_SETUP "DLGConfig2"
#define QORB_DIALOG_CONFIG_README "DLGConfig3"
#define QORB_DIALOG_FIRST_RUN "DLGOpening"
#define QORB_README "README"  // "DATA": the user guide, CR LF line ends, no terminating zero

// Pictures of the configuration sheet and the first-run page (bitmap resources by number).
#define IDB_SETUP_CLOSE 106       // 10 degrees: speakers close beside the monitor
#define IDB_SETUP_SIDES 107       // 20 degrees: either side of computer and monitor
#define IDB_SETUP_DESK 108        // 30 degrees: at the ends of a desk
#define IDB_SETUP_WIDE 109        // 40 degrees: very wide apart (73 by 32)
#define IDB_SETUP_HEADPHONES 110  // headphones
#define IDB_MAKER_LOGO 105        // the About page's logo (200 by 100)

// The five loudspeaker set-up choices (Setup page and first-run page).
#define IDC_SETUP_HEADPHONES 1035  // XCancelAngle 0
#define IDC_SETUP_CLOSE 1036       // 10
#define IDC_SETUP_SIDES 1037       // 20
#define IDC_SETUP_DESK 1038        // 30
#define IDC_SETUP_WIDE 1039        // 40

// Fields of the About page and the Readme page's text.
#define IDC_ABOUT_VERSION 1056
#define IDC_ABOUT_BUILD_DATE 1057
#define IDC_README_TEXT 1160
