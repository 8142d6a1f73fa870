// lettering.cpp - the stroke glyphs.
#include "lettering.h"

#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace artgen {
namespace {

using Stroke = std::vector<Point>;
using Glyph = std::vector<Stroke>;

// The chamfered octagon shared by O, 0 and Q. It ends on its first point because StrokeText draws
// every stroke open, so a closed outline has to repeat its start.
const Stroke kRing{{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}};

// Returns the strokes of an upper-case character on the 4-by-6 grid, y growing downward. Each
// inner vector is one open polyline. Some points lie outside the cell (Q's tail reaches 6.2, the
// comma 7), so ink can fall below the baseline. Lower-case input is not handled here; StrokeText
// upper-cases it first.
Glyph GlyphOf(char c) {
    switch (c) {
        case 'A':
            // The crossbar starts at 0.7 and ends at 3.3 so that it meets the slanted sides. The
            // side from (0,6) to (2,0) passes x = 0.667 at y = 4.
            return {{{0, 6}, {2, 0}, {4, 6}}, {{0.7, 4}, {3.3, 4}}};
        case 'B':
            // One stroke draws B. It starts at the waist, goes round the lower bowl, up the spine,
            // and round the narrower upper bowl (x 3.8) back to the waist.
            return {{{0, 3},
                     {3, 3},
                     {4, 4},
                     {4, 5},
                     {3, 6},
                     {0, 6},
                     {0, 0},
                     {3, 0},
                     {3.8, 0.8},
                     {3.8, 2.2},
                     {3, 3}}};
        case 'C':
            return {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}}};
        case 'D':
            return {{{0, 0}, {0, 6}, {2.5, 6}, {4, 4.5}, {4, 1.5}, {2.5, 0}, {0, 0}}};
        case 'E':
            return {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}};
        case 'F':
            return {{{4, 0}, {0, 0}, {0, 6}}, {{0, 3}, {3, 3}}};
        case 'G':
            return {{{4, 1},
                     {3, 0},
                     {1, 0},
                     {0, 1},
                     {0, 5},
                     {1, 6},
                     {3, 6},
                     {4, 5},
                     {4, 3.5},
                     {2.2, 3.5}}};
        case 'H':
            return {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}};
        case 'I':
            return {{{2, 0}, {2, 6}}, {{1, 0}, {3, 0}}, {{1, 6}, {3, 6}}};
        case 'J':
            return {{{4, 0}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
        case 'K':
            return {{{0, 0}, {0, 6}}, {{4, 0}, {0, 3.5}}, {{1.3, 2.6}, {4, 6}}};
        case 'L':
            return {{{0, 0}, {0, 6}, {4, 6}}};
        case 'M':
            return {{{0, 6}, {0, 0}, {2, 3.5}, {4, 0}, {4, 6}}};
        case 'N':
            return {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}};
        case 'O':
        // The digit zero is drawn with the same ring as O, so the two look identical.
        case '0':
            return {kRing};
        case 'P':
            return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}};
        case 'Q':
            return {kRing, {{2.5, 4.5}, {4.2, 6.2}}};
        case 'R':
            return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}};
        case 'S':
            return {{{4, 1},
                     {3, 0},
                     {1, 0},
                     {0, 1},
                     {0, 2},
                     {1, 3},
                     {3, 3},
                     {4, 4},
                     {4, 5},
                     {3, 6},
                     {1, 6},
                     {0, 5}}};
        case 'T':
            return {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}};
        case 'U':
            return {{{0, 0}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 0}}};
        case 'V':
            return {{{0, 0}, {2, 6}, {4, 0}}};
        case 'W':
            return {{{0, 0}, {1, 6}, {2, 2.5}, {3, 6}, {4, 0}}};
        case 'X':
            return {{{0, 0}, {4, 6}}, {{4, 0}, {0, 6}}};
        case 'Y':
            return {{{0, 0}, {2, 3}, {4, 0}}, {{2, 3}, {2, 6}}};
        case 'Z':
            return {{{0, 0}, {4, 0}, {0, 6}, {4, 6}}};
        case '1':
            return {{{1, 1}, {2, 0}, {2, 6}}, {{1, 6}, {3, 6}}};
        case '2':
            return {{{0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {0, 6}, {4, 6}}};
        case '3':
            return {{{0, 0}, {4, 0}, {2, 2.5}, {3, 2.5}, {4, 3.5}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
        case '4':
            return {{{3, 6}, {3, 0}, {0, 4}, {4, 4}}};
        case '5':
            return {{{4, 0}, {0, 0}, {0, 2.6}, {3, 2.6}, {4, 3.6}, {4, 5}, {3, 6}, {0, 6}}};
        case '6':
            return {
                {{3.5, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}}};
        case '7':
            return {{{0, 0}, {4, 0}, {1.5, 6}}};
        case '8':
            return {{{1, 3},
                     {0, 2},
                     {0, 1},
                     {1, 0},
                     {3, 0},
                     {4, 1},
                     {4, 2},
                     {3, 3},
                     {1, 3},
                     {0, 4},
                     {0, 5},
                     {1, 6},
                     {3, 6},
                     {4, 5},
                     {4, 4},
                     {3, 3}}};
        case '9':
            return {
                {{4, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {0.5, 6}}};
        case '.':
            // The full stop is a stroke of a single point.
            return {{{2, 6}}};
        case ',':
            return {{{2, 5.6}, {1.5, 7}}};
        case '-':
            return {{{1, 3}, {3, 3}}};
        case ' ':
            // A space has no strokes, but StrokeText still advances the pen by a full cell for it.
            return {};
        default:
            // Any other character aborts the whole text, and the message names it.
            throw std::invalid_argument(std::string("no glyph for '") + c + "'");
    }
}

}  // namespace

// Each character takes 4 units plus the spacing, and the spacing after the last one is dropped.
// For "AB" at height 12 with spacing 1.6: unit 2, giving (2 × 5.6 − 1.6) × 2 = 19.2 pixels. The
// stroke's own width beyond the outer lines is not counted.
double TextWidth(std::string_view text, double height, double spacing) {
    if (text.empty()) return 0;
    const double unit = height / 6;
    return (static_cast<double>(text.size()) * (4 + spacing) - spacing) * unit;
}

void StrokeText(Canvas& canvas, std::string_view text, double x, double y, double height,
                double stroke, Rgb colour, double spacing) {
    // The grid is 6 units high, so cap height 12 gives 2 pixels per unit.
    const double unit = height / 6;
    for (char c : text) {
        // Casting to unsigned char keeps std::toupper defined for bytes above 127. A character
        // without a glyph throws here, and any glyphs before it have already been drawn.
        const Glyph glyph = GlyphOf(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        for (const Stroke& s : glyph) {
            std::vector<Point> points;
            for (const Point& p : s) points.push_back({x + p.x * unit, y + p.y * unit});
            // Strokes are drawn open, so a glyph's corners join only where its points list
            // continues.
            canvas.StrokePolyline(points, stroke, colour, false);
        }
        // This advance matches the per-character width used by TextWidth, so centring with
        // TextWidth lines up with the drawn text.
        x += (4 + spacing) * unit;
    }
}

}  // namespace artgen
