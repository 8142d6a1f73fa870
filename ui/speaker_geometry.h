// speaker_geometry.h - where the speaker picture draws the head and the two virtual speakers.
//
// The head sits in the middle of the picture; each speaker's centre lies 64 pixels from it in
// the direction of the speaker angle, measured from straight ahead (up, since screen y grows
// downwards and the head faces up): 0 degrees in front of the face, 90 level with the ears,
// above 90 behind them. The angle is turned into radians with pi taken as 3.14, so the speakers
// fall a little short of the exact places (at 90 degrees the right one's centre lands at
// x 152.9997 of a 178-pixel picture and is drawn from 142, not 143): the positions are the
// product's look, kept exactly. Each centre coordinate is computed in double precision,
// rounded to a float and then truncated toward zero.
#pragma once

namespace qorb::ui {

inline constexpr float kSpeakerRadius = 64.0f;  // pixels from the head's centre
inline constexpr double kAngleOffset = 270.0;   // degrees: 0 points up on the screen
inline constexpr double kDegreeToRadian = 3.14 / 180.0;

struct PicturePoint {
    int x;
    int y;
};

// Top-left corner of a picture of size (w, h) centred on the middle of a client area.
inline PicturePoint CentredCorner(int client_width, int client_height, int w, int h) {
    return {client_width / 2 - w / 2, client_height / 2 - h / 2};
}

// Top-left corners of the right and the left speaker picture (speaker_width by
// speaker_height) at the angle, in a client area of the given size.
struct SpeakerCorners {
    PicturePoint right;
    PicturePoint left;
};
SpeakerCorners SpeakerCornersAt(float angle, int client_width, int client_height, int speaker_width,
                                int speaker_height);

}  // namespace qorb::ui
