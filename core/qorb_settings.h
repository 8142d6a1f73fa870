/*
 * qorb_settings.h - where dsp_qorb keeps the user's settings, and what they mean.
 *
 * The plug-in reads these values from the current user's settings store (the registry under
 * HKEY_CURRENT_USER on Windows; the file named by platform::SettingsLocation on Linux) at
 * every start and writes them back when it quits. Anything that prepares settings for the
 * plug-in (the halvora command, the installer) uses these names; what each value holds, its
 * default and its range are declared in core/setting_table.h.
 */
#ifndef HALVORA_CORE_QORB_SETTINGS_H
#define HALVORA_CORE_QORB_SETTINGS_H

#define QORB_SETTINGS_KEY "Software\\Orvane\\Halvora"

#define QORB_VALUE_WINDOW_STATE "WindowState"   /* the control window's placement */
#define QORB_VALUE_XCANCEL_ANGLE "XCancelAngle" /* angle of the real loudspeakers */
#define QORB_VALUE_SPEAKER_ANGLE "SpeakerAngle" /* angle of the virtual speakers */
#define QORB_VALUE_QUALITY "Quality"            /* FIR taps of the virtual speakers */
#define QORB_VALUE_ON_OFF "OnOff"               /* effect on */
#define QORB_VALUE_SMOOTH "Filter"              /* Smooth, stored under its first name */
#define QORB_VALUE_BASS_CUT "BassCut"           /* low bass cut */
#define QORB_VALUE_PAD "Pad"                    /* -6 dB pad */
#define QORB_VALUE_VISIBLE "Visible"            /* control window shown */
#define QORB_VALUE_CANCELLER "Canceller"        /* 0 the fixed canceller, 1 the designed one */
/* A text value: the folder of the listener's own HRTF set (hrtf<rate>.txt and .bin for 11025,
 * 22050 and 44100 Hz, as `halvora hrtf import` makes them); missing or empty for the built-in
 * set. Read at start only. */
#define QORB_VALUE_HRTF_FOLDER "HrtfFolder"

/* The three quality steps (FIR taps of the virtual speakers). Defaults and ranges of every
 * value: core/setting_table.h. */
#define QORB_QUALITY_LOW 8
#define QORB_QUALITY_MEDIUM 16
#define QORB_QUALITY_HIGH 32

#endif /* HALVORA_CORE_QORB_SETTINGS_H */
