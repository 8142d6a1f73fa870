/*
 * qorb_settings.h - where dsp_qorb keeps the user's settings, and what they mean.
 *
 * The plug-in reads these values from the current user's settings store (the registry under
 * HKEY_CURRENT_USER on Windows; the file named by platform::SettingsLocation on Linux) at
 * every start and writes them back when it quits. Anything that prepares settings for the
 * plug-in (the halvora command, the installer) uses these names. All numbers are 32-bit
 * values; the angles and the quality are stored as whole numbers.
 */
#ifndef HALVORA_CORE_QORB_SETTINGS_H
#define HALVORA_CORE_QORB_SETTINGS_H

#define QORB_SETTINGS_KEY "Software\\Orvane\\Halvora"

#define QORB_VALUE_WINDOW_STATE "WindowState"   /* 44 bytes: the control window's placement */
#define QORB_VALUE_XCANCEL_ANGLE "XCancelAngle" /* real loudspeakers: 0 (headphones), 10..40 */
#define QORB_VALUE_SPEAKER_ANGLE "SpeakerAngle" /* virtual speakers: 10..120 degrees */
#define QORB_VALUE_QUALITY "Quality"            /* FIR taps: 8 low, 16 medium, 32 high */
#define QORB_VALUE_ON_OFF "OnOff"               /* 1: effect on */
#define QORB_VALUE_FILTER "Filter"              /* 1: smoothing (treble bypass above 10 kHz) */
#define QORB_VALUE_BASS_CUT "BassCut"           /* 1: -6 dB low shelf at 200 Hz */
#define QORB_VALUE_PAD "Pad"                    /* 1: -6 dB overall */
#define QORB_VALUE_VISIBLE "Visible"            /* 1: control window shown, 0: tray only */

#define QORB_DEFAULT_XCANCEL_ANGLE 20
#define QORB_DEFAULT_SPEAKER_ANGLE 90
#define QORB_DEFAULT_QUALITY 16
#define QORB_DEFAULT_ON_OFF 1
#define QORB_DEFAULT_FILTER 1
#define QORB_DEFAULT_BASS_CUT 0
#define QORB_DEFAULT_PAD 0
#define QORB_DEFAULT_VISIBLE 1

#define QORB_QUALITY_LOW 8
#define QORB_QUALITY_MEDIUM 16
#define QORB_QUALITY_HIGH 32

#endif /* HALVORA_CORE_QORB_SETTINGS_H */
