// installer_pictures.cpp - the installer's program icon: the plug-in's sphere of sound (a dark
// blue orb with two rings of waves) above the tray of a folder, with the arrow of an
// installation going into it.
#include "pictures.h"

namespace artgen {

namespace {

constexpr Rgb kOrbDark{16, 40, 104};
constexpr Rgb kOrbLight{72, 132, 220};
constexpr Rgb kWave{150, 210, 255};
constexpr Rgb kTray{200, 170, 64};
constexpr Rgb kTrayEdge{120, 92, 24};
constexpr Rgb kArrow{255, 255, 255};
constexpr Rgb kOutline{8, 16, 40};

void DrawInstallerIcon(Canvas& c) {
    // The tray of a folder, at the bottom.
    c.FillPolygon({{3, 21}, {29, 21}, {27, 30}, {5, 30}}, kTray);
    c.StrokePolyline({{3, 21}, {29, 21}, {27, 30}, {5, 30}}, 1.0, kTrayEdge, true);
    // The orb: dark rim, lighter body, two wave rings around a centre.
    c.FillEllipse(16, 12, 11, 11, kOutline);
    c.FillEllipse(16, 12, 10, 10, kOrbDark);
    c.FillEllipse(14.5, 10.5, 7, 7, kOrbLight);
    c.StrokeEllipse(16, 12, 7.5, 7.5, 1.2, kWave);
    c.StrokeEllipse(16, 12, 4.5, 4.5, 1.2, kWave);
    // The arrow from the orb down into the tray.
    c.FillRect(14, 9, 18, 20, kArrow);
    c.FillPolygon({{9.5, 19}, {22.5, 19}, {16, 26.5}}, kArrow);
    c.StrokePolyline({{14, 9}, {18, 9}, {18, 19}, {22.5, 19}, {16, 26.5}, {9.5, 19}, {14, 19}}, 1.0,
                     kOutline, true);
}

}  // namespace

std::vector<Picture> InstallerPictures() {
    return {{"installer/art/halvora.ico", Kind::Icon, 4, {{32, 32}}, Rgb{}, DrawInstallerIcon}};
}

}  // namespace artgen
