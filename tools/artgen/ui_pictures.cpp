// ui_pictures.cpp - the plug-in window's artwork: the listener's head seen from above (nose
// up), a loudspeaker seen from the front, and the tray icon (a head between two speakers).
// The bitmaps are combined onto a black picture by a bitwise OR, so their background is black.
#include <vector>

#include "pictures.h"

namespace artgen {

namespace {

const Rgb kBlack{0, 0, 0};
const Rgb kHair{96, 64, 40};
const Rgb kHairLight{140, 98, 62};
const Rgb kSkin{224, 176, 136};
const Rgb kSkinShade{184, 136, 100};
const Rgb kCabinetTop{92, 92, 100};
const Rgb kCabinetBottom{44, 44, 52};
const Rgb kCabinetEdge{150, 150, 160};
const Rgb kCone{24, 24, 28};
const Rgb kConeRing{120, 120, 130};
const Rgb kDustCap{180, 180, 190};

// The head from above in a box of w by h with its top-left corner at (x, y): the ears at the
// sides, the nose in front (up), the hair over the crown.
void DrawHead(Canvas& c, double x, double y, double w, double h) {
    const double cx = x + w / 2, cy = y + h * 0.55;
    const double rx = w * 0.36, ry = h * 0.40;
    // Ears, then the nose, both under the head's outline.
    c.FillEllipse(cx - rx, cy, w * 0.08, h * 0.12, kSkinShade);
    c.FillEllipse(cx + rx, cy, w * 0.08, h * 0.12, kSkinShade);
    c.FillPolygon(
        {{cx - w * 0.09, cy - ry * 0.85}, {cx, y + h * 0.02}, {cx + w * 0.09, cy - ry * 0.85}},
        kSkin);
    c.FillEllipse(cx, cy, rx, ry, kSkin);
    // Hair covers the crown and the back of the head; the forehead stays bare.
    c.FillEllipse(cx, cy + ry * 0.18, rx * 0.94, ry * 0.84, kHair);
    c.FillEllipse(cx - rx * 0.25, cy + ry * 0.05, rx * 0.35, ry * 0.3, kHairLight);
}

// A loudspeaker from the front in a box of w by h at (x, y): a cabinet with a tweeter above a
// woofer.
void DrawSpeaker(Canvas& c, double x, double y, double w, double h) {
    c.FillRectGradient(x, y, x + w, y + h, kCabinetTop, kCabinetBottom);
    c.StrokePolyline({{x + 0.5, y + 0.5},
                      {x + w - 0.5, y + 0.5},
                      {x + w - 0.5, y + h - 0.5},
                      {x + 0.5, y + h - 0.5}},
                     1.0, kCabinetEdge, true);
    const double cx = x + w / 2;
    // Tweeter.
    const double tweeter_y = y + h * 0.22, tweeter_r = w * 0.2;
    c.FillEllipse(cx, tweeter_y, tweeter_r, tweeter_r, kCone);
    c.StrokeEllipse(cx, tweeter_y, tweeter_r, tweeter_r, 1.0, kConeRing);
    c.FillEllipse(cx, tweeter_y, tweeter_r * 0.4, tweeter_r * 0.4, kDustCap);
    // Woofer.
    const double woofer_y = y + h * 0.64, woofer_r = w * 0.36;
    c.FillEllipse(cx, woofer_y, woofer_r, woofer_r, kCone);
    c.StrokeEllipse(cx, woofer_y, woofer_r, woofer_r, 1.2, kConeRing);
    c.StrokeEllipse(cx, woofer_y, woofer_r * 0.62, woofer_r * 0.62, 0.6, kConeRing);
    c.FillEllipse(cx, woofer_y, woofer_r * 0.28, woofer_r * 0.28, kDustCap);
}

}  // namespace

std::vector<Picture> UiPictures() {
    std::vector<Picture> pictures;
    pictures.push_back({"ui/art/head.bmp", Kind::Bitmap, 8, {{32, 32}}, kBlack, [](Canvas& c) {
                            DrawHead(c, 1, 1, 30, 30);
                        }});
    pictures.push_back({"ui/art/speaker.bmp", Kind::Bitmap, 8, {{20, 34}}, kBlack, [](Canvas& c) {
                            DrawSpeaker(c, 1, 1, 18, 32);
                        }});
    // The tray icon: the head between two small speakers, on a transparent ground.
    pictures.push_back(
        {"ui/art/qorbtray.ico", Kind::Icon, 8, {{16, 16}, {32, 32}}, kBlack, [](Canvas& c) {
             const double s = c.width() / 32.0;
             DrawSpeaker(c, 0, 6 * s, 8 * s, 14 * s);
             DrawSpeaker(c, 24 * s, 6 * s, 8 * s, 14 * s);
             DrawHead(c, 7 * s, 8 * s, 18 * s, 22 * s);
         }});
    return pictures;
}

}  // namespace artgen
