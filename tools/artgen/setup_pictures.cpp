// setup_pictures.cpp - the pictures of the configuration sheet and the first-run page: the
// maker's logo on the About page and the five loudspeaker set-ups a listener chooses from.
//
// The set-ups are seen from the listener's chair: a desk, the monitor and the computer, and
// the two loudspeakers moving farther apart from picture to picture; the first is a pair of
// headphones. They share one palette of colours and one light wall behind, so that the five
// read as a series.
#include <cmath>

#include "lettering.h"
#include "pictures.h"

namespace artgen {
namespace {

constexpr Rgb kWallTop{226, 232, 240};
constexpr Rgb kWallBottom{200, 210, 224};
constexpr Rgb kDesk{156, 108, 64};
constexpr Rgb kDeskEdge{112, 74, 40};
constexpr Rgb kCase{62, 66, 74};
constexpr Rgb kCaseLight{104, 110, 122};
constexpr Rgb kScreenTop{70, 130, 210};
constexpr Rgb kScreenBottom{150, 196, 240};
constexpr Rgb kCone{150, 154, 166};
constexpr Rgb kConeCentre{30, 30, 34};
constexpr Rgb kTower{214, 208, 192};
constexpr Rgb kTowerEdge{150, 144, 128};

void Wall(Canvas& c) {
    c.FillRectGradient(0, 0, c.width(), c.height(), kWallTop, kWallBottom);
}

// A desk top seen from the front, from x0 to x1 with its top at y, and two legs.
void Desk(Canvas& c, double x0, double x1, double y) {
    c.FillRect(x0 + 2, y + 2, x0 + 4, c.height(), kDeskEdge);
    c.FillRect(x1 - 4, y + 2, x1 - 2, c.height(), kDeskEdge);
    c.FillRect(x0, y, x1, y + 2.5, kDesk);
    c.FillRect(x0, y + 2.5, x1, y + 3, kDeskEdge);
}

// A monitor standing on a surface at y: screen w by h centred on cx, with its stand.
void Monitor(Canvas& c, double cx, double y, double w, double h) {
    const double top = y - 2 - h;
    c.FillRect(cx - 3, y - 0.8, cx + 3, y, kCase);
    c.FillRect(cx - 1, y - 2.5, cx + 1, y, kCase);
    c.FillRect(cx - w / 2, top, cx + w / 2, y - 2, kCase);
    c.FillRectGradient(cx - w / 2 + 1.2, top + 1.2, cx + w / 2 - 1.2, y - 3.2, kScreenTop,
                       kScreenBottom);
}

// A loudspeaker box standing on a surface at y, centred on cx: a tweeter over a woofer.
void Speaker(Canvas& c, double cx, double y, double w, double h) {
    c.FillRect(cx - w / 2, y - h, cx + w / 2, y, kCase);
    c.StrokePolyline({{cx - w / 2 + 0.5, y - 0.5},
                      {cx - w / 2 + 0.5, y - h + 0.5},
                      {cx + w / 2 - 0.5, y - h + 0.5}},
                     0.6, kCaseLight, false);
    const double woofer = std::min(w, h) * 0.34;
    c.FillEllipse(cx, y - h * 0.32, woofer, woofer, kCone);
    c.FillEllipse(cx, y - h * 0.32, woofer * 0.35, woofer * 0.35, kConeCentre);
    c.FillEllipse(cx, y - h * 0.76, woofer * 0.45, woofer * 0.45, kCone);
}

// A computer tower standing on a surface at y.
void Tower(Canvas& c, double x, double y, double w, double h) {
    c.FillRect(x, y - h, x + w, y, kTowerEdge);
    c.FillRect(x + 0.6, y - h + 0.6, x + w - 0.6, y - 0.6, kTower);
    c.FillRect(x + 1.5, y - h + 2.5, x + w - 1.5, y - h + 3.5, kTowerEdge);
    c.FillRect(x + 1.5, y - h + 5, x + w - 1.5, y - h + 6, kTowerEdge);
    c.FillEllipse(x + w / 2, y - 3, 0.9, 0.9, Rgb{60, 170, 80});
}

void Headphones(Canvas& c) {
    Wall(c);
    const double cx = c.width() / 2.0;
    // The band: a thick arc over the top, from one cup to the other.
    std::vector<Point> band;
    for (int i = 0; i <= 32; ++i) {
        const double a = M_PI * (1.0 + i / 32.0);
        band.push_back({cx + 17 * std::cos(a), 20 + 15 * std::sin(a)});
    }
    c.StrokePolyline(band, 3.2, kCase, false);
    c.StrokePolyline(band, 1.0, kCaseLight, false);
    for (int side : {-1, 1}) {
        const double x = cx + side * 17;
        c.FillRect(x - 1.6, 14, x + 1.6, 20, kCase);                // the yoke
        c.FillEllipse(x + side * 1.5, 22.5, 5.2, 7.2, kCase);       // the cup
        c.FillEllipse(x - side * 2.2, 22.5, 2.6, 6.4, kCone);       // the cushion
        c.FillEllipse(x + side * 2.4, 22.5, 1.6, 3.6, kCaseLight);  // the cup's badge
    }
}

// The desk set-ups: speakers centred at cx -/+ spread, the monitor between, optionally the
// computer tower beside the monitor.
void DeskSetup(Canvas& c, double desk_x0, double desk_x1, double spread, bool tower,
               double speaker_w, double speaker_h) {
    Wall(c);
    const double cx = c.width() / 2.0;
    const double y = 24;
    Desk(c, desk_x0, desk_x1, y);
    Monitor(c, cx, y, 20, 14);
    if (tower) Tower(c, cx + 12, y, 6, 13);
    Speaker(c, cx - spread, y, speaker_w, speaker_h);
    Speaker(c, cx + spread, y, speaker_w, speaker_h);
}

// The maker's logo: a listener's head between two arcs of sound from either side, over the
// maker's name and the name of the audio technology. The About page's frame is a few pixels
// narrower than the logo and centres it, so nothing but background reaches the edges.
void Logo(Canvas& c) {
    const double w = c.width(), h = c.height();
    c.FillRectGradient(0, 0, w, h, Rgb{18, 30, 64}, Rgb{36, 70, 128});
    const double cx = w / 2, cy = 30;
    // The head from above, nose up, with its ears.
    c.FillEllipse(cx, cy, 9, 11, Rgb{236, 200, 160});
    c.FillPolygon({{cx - 2.5, cy - 10}, {cx, cy - 14}, {cx + 2.5, cy - 10}}, Rgb{236, 200, 160});
    c.FillEllipse(cx - 9.2, cy, 2, 3.4, Rgb{214, 170, 130});
    c.FillEllipse(cx + 9.2, cy, 2, 3.4, Rgb{214, 170, 130});
    // Arcs of sound reaching the head from the two virtual speakers in front.
    for (int side : {-1, 1}) {
        for (int ring = 0; ring < 3; ++ring) {
            const double r = 18 + 7 * ring;
            std::vector<Point> arc;
            for (int i = 0; i <= 16; ++i) {
                const double a = (side < 0 ? M_PI : 0.0) + side * (-0.55 + 1.1 * i / 16.0);
                arc.push_back({cx + r * std::cos(a), cy + r * std::sin(a) * 0.9});
            }
            const Rgb tone{static_cast<std::uint8_t>(250 - 40 * ring),
                           static_cast<std::uint8_t>(190 - 30 * ring), 60};
            c.StrokePolyline(arc, 2.0, tone, false);
        }
    }
    const char* maker = "ORVANE";
    const double cap = 16;
    StrokeText(c, maker, (w - TextWidth(maker, cap, 2.2)) / 2, 54, cap, 2.6, Rgb{255, 255, 255},
               2.2);
    const char* technology = "HALVORA 3D AUDIO";
    const double small = 8;
    StrokeText(c, technology, (w - TextWidth(technology, small, 2.0)) / 2, 80, small, 1.3,
               Rgb{250, 200, 80}, 2.0);
}

}  // namespace

std::vector<Picture> SetupPictures() {
    const Rgb black{};
    return {
        {"ui/art/logo.bmp", Kind::Bitmap, 8, {{200, 100}}, black, Logo},
        {"ui/art/setup_headphones.bmp", Kind::Bitmap, 8, {{64, 32}}, black, Headphones},
        {"ui/art/setup_close.bmp",
         Kind::Bitmap,
         8,
         {{64, 32}},
         black,
         [](Canvas& c) { DeskSetup(c, 6, 58, 14.5, false, 6, 9); }},
        {"ui/art/setup_sides.bmp",
         Kind::Bitmap,
         8,
         {{64, 32}},
         black,
         [](Canvas& c) { DeskSetup(c, 2, 62, 22, true, 7, 11); }},
        {"ui/art/setup_desk.bmp",
         Kind::Bitmap,
         8,
         {{64, 32}},
         black,
         [](Canvas& c) { DeskSetup(c, 1, 63, 27, true, 7, 11); }},
        {"ui/art/setup_wide.bmp",
         Kind::Bitmap,
         8,
         {{73, 32}},
         black,
         [](Canvas& c) {
             Wall(c);
             const double cx = c.width() / 2.0;
             Desk(c, cx - 22, cx + 22, 24);
             Monitor(c, cx - 3, 24, 20, 14);
             Tower(c, cx + 9, 24, 6, 13);
             // Stands of their own, far out on either side of the desk.
             for (double x : {5.0, c.width() - 5.0}) {
                 c.FillRect(x - 0.8, 18, x + 0.8, 31, kCase);
                 c.FillRect(x - 3, 30.5, x + 3, 32, kCase);
                 Speaker(c, x, 18, 7, 11);
             }
         }},
    };
}

}  // namespace artgen
