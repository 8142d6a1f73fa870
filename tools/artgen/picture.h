// picture.h - one piece of artwork: where it is stored, its file form and how it is drawn.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"

namespace artgen {

enum class Kind {
    Bitmap,  // a .bmp file of one size; transparent pixels take the background colour
    Icon,    // a .ico file with one image per size; transparent pixels go into its mask
};

struct Size {
    int width = 0, height = 0;
};

struct Picture {
    std::string path;  // relative to the source root, e.g. "ui/art/head.bmp"
    Kind kind = Kind::Bitmap;
    int bits = 8;                       // 4 (16 colours) or 8 (256 colours)
    std::vector<Size> sizes;            // a bitmap has exactly one
    Rgb background;                     // what a bitmap's transparent pixels become
    std::function<void(Canvas&)> draw;  // draws one size; the canvas has that size
};

// The bytes of the picture's file, drawn and encoded.
std::vector<unsigned char> Render(const Picture& picture);

}  // namespace artgen
