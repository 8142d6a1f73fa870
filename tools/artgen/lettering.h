// lettering.h - capital letters, digits and a few signs drawn as strokes, for the words in
// logos. Each glyph is a set of polylines on a grid 4 units wide and 6 high; curves are cut
// into straight segments with chamfered corners, which gives the lettering its engraved look.
#pragma once

#include <string_view>

#include "canvas.h"

namespace artgen {

// Width in pixels that StrokeText takes for `text` at cap height `height` with letter
// spacing `spacing` (in grid units; 1.6 is normal).
double TextWidth(std::string_view text, double height, double spacing = 1.6);

// Draws `text` with the top-left corner of its first glyph's cell at (x, y), cap height
// `height` pixels and lines `stroke` pixels wide. Lower-case letters are drawn as capitals.
// Throws std::invalid_argument for a character it has no glyph for.
void StrokeText(Canvas& canvas, std::string_view text, double x, double y, double height,
                double stroke, Rgb colour, double spacing = 1.6);

}  // namespace artgen
