// speaker_picture.h - the speaker picture: a child window of class "IMArea" that shows the
// listener's head from above and the two virtual speakers at the current SpeakerAngle. It only
// draws; the main window invalidates it (without erasing) when the angle changes.
#pragma once

#include <windows.h>

namespace qorb::ui {

inline constexpr const char* kSpeakerPictureClass = "IMArea";

// Registers the window class for the module instance that holds the bitmaps "HEAD" and
// "SPEAKER". A class registered already (a second start in the same process) is kept.
void RegisterSpeakerPicture(HINSTANCE instance);

// Paints the picture at angle into dc, a device context of a client area of width by height:
// composed off-screen (black, then head and speakers combined by OR) and copied in one step.
// head and speaker are the loaded bitmaps. The window's paint handler calls it.
void PaintSpeakerPicture(HDC dc, int width, int height, float angle, HBITMAP head, HBITMAP speaker);

}  // namespace qorb::ui
