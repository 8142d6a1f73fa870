// effects_pictures.cpp - the effect pack's logo, drawn on each property page and on the About
// box: a loudspeaker's sound spreading in rings beside the maker's name, on a deep blue panel.
#include "lettering.h"
#include "pictures.h"

namespace artgen {

namespace {

constexpr Rgb kPanelTop{28, 52, 128};
constexpr Rgb kPanelBottom{8, 18, 64};
constexpr Rgb kRing{118, 178, 255};
constexpr Rgb kCone{246, 196, 64};
constexpr Rgb kName{255, 255, 255};
constexpr Rgb kLine{246, 196, 64};

// 150 x 46 pixels: the emblem in a square on the left, the lettering to its right.
void DrawLogo(Canvas& c) {
    c.FillRectGradient(0, 0, 150, 46, kPanelTop, kPanelBottom);
    // The emblem: a source at the centre and the sound going out from it in three rings.
    const double cx = 23, cy = 23;
    c.FillEllipse(cx, cy, 5.5, 5.5, kCone);
    for (double r : {10.0, 14.5, 19.0}) c.StrokeEllipse(cx, cy, r, r, 1.6, kRing);
    // The name and, under a thin rule, what the library is.
    StrokeText(c, "ORVANE", 49, 7, 15, 2.4, kName);
    c.FillRect(49, 27, 143, 28, kLine);
    StrokeText(c, "3D PLUG PACK", 49, 32, 8, 1.3, kRing, 1.5);
}

}  // namespace

std::vector<Picture> EffectsPictures() {
    return {Picture{"effects/art/logo.bmp", Kind::Bitmap, 4, {{150, 46}}, kPanelBottom, DrawLogo}};
}

}  // namespace artgen
