// speaker_geometry.cpp - the speaker picture's positions.
#include "ui/speaker_geometry.h"

#include <cmath>

namespace qorb::ui {

namespace {

// A centre coordinate: rounded to a float, then truncated toward zero.
int PixelOf(double coordinate) {
    return static_cast<int>(static_cast<float>(coordinate));
}

}  // namespace

SpeakerCorners SpeakerCornersAt(float angle, int client_width, int client_height, int speaker_width,
                                int speaker_height) {
    const int cx = client_width / 2;
    const int cy = client_height / 2;
    const double a = (static_cast<double>(angle) + kAngleOffset) * kDegreeToRadian;
    const double dx = kSpeakerRadius * std::cos(a);
    const double y = cy + kSpeakerRadius * std::sin(a);
    const int top = PixelOf(y) - speaker_height / 2;
    return {{PixelOf(cx + dx) - speaker_width / 2, top},
            {PixelOf(cx - dx) - speaker_width / 2, top}};
}

}  // namespace qorb::ui
