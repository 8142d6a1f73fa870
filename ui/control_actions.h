// control_actions.h - what the main control window's controls do to the plug-in's settings,
// apart from the window itself, so that the windowless build can drive the same code (the
// threaded tests run it against blocks on another thread).
//
// Every action runs on the player's window thread and changes the settings through
// ChangeSetting: one aligned 32-bit store per setting, a pending flag raised after the value it
// announces, the shelf's controls set on the running instance.
#pragma once

namespace qorb::ui {

// One of the four boxes (IDC_QORB_ON_OFF .. IDC_QORB_PAD) is now checked or not. Bass cut and
// pad set the shelf's gain and then its height. Other ids are ignored.
void FlagBoxChanged(int id, bool checked);

// A quality button (IDC_QORB_HIGH, IDC_QORB_MEDIUM, IDC_QORB_LOW) was clicked. The quality it
// stands for becomes the setting and a new quality is requested from the sample path, unless
// it is the quality in use already. Returns whether anything changed.
bool QualityButtonClicked(int id);

// The quality a button stands for: 32, 16 or 8 taps; 0 for any other id.
float QualityOfButton(int id);

// The button standing for a quality, or 0 when the quality is none of the three.
int ButtonOfQuality(float quality);

// The slider stands at position (10 .. 120): the virtual speakers' new angle.
void SliderMoved(int position);

// Where the slider shows an angle: its whole degrees, held to the slider's range.
int SliderPositionOf(float angle);

}  // namespace qorb::ui
