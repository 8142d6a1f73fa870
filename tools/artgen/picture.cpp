// picture.cpp - drawing a picture at each of its sizes and encoding the result.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "image_files.h"

namespace artgen {
namespace {

std::uint8_t To8(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Draws one size on a fresh canvas, flattens it to 8-bit RGB, and quantises it to the picture's
// 2^bits colours.
IndexedImage Draw(const Picture& picture, Size size) {
    Canvas canvas(size.width, size.height);
    picture.draw(canvas);
    const bool icon = picture.kind == Kind::Icon;
    const std::size_t n =
        static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<Rgb> pixels(n);
    // For a bitmap the vector is empty, and Quantise receives it as such.
    std::vector<bool> transparent(icon ? n : 0);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const Rgba& p = canvas.at(x, y);
            const std::size_t i = static_cast<std::size_t>(y) * size.width + x;
            if (icon) {
                // An icon pixel is shown or masked; the shown ones keep their own colour.
                transparent[i] = p.a < 0.5;
                // Alpha is thresholded, not blended. An edge pixel with alpha 0.5 or more keeps
                // its full, unblended colour.
                pixels[i] = {To8(p.r), To8(p.g), To8(p.b)};
            } else {
                const Rgb bg = picture.background;
                // Composites over the background colour. For example, red 1.0 at alpha 0.25 over a
                // black background gives 0.25, which To8 turns into 64.
                pixels[i] = {To8(p.r * p.a + bg.r / 255.0 * (1 - p.a)),
                             To8(p.g * p.a + bg.g / 255.0 * (1 - p.a)),
                             To8(p.b * p.a + bg.b / 255.0 * (1 - p.a))};
            }
        }
    }
    // A value of 4 bits allows 16 colours and 8 bits allows 256. Black is reserved only for icons.
    return Quantise(size.width, size.height, pixels, transparent, 1 << picture.bits, icon);
}

}  // namespace

std::vector<unsigned char> Render(const Picture& picture) {
    // Checked before any drawing, so a bad entry fails without partial work.
    if (picture.sizes.empty() || (picture.kind == Kind::Bitmap && picture.sizes.size() != 1))
        throw std::invalid_argument(picture.path + ": a bitmap has one size, an icon at least one");
    if (picture.kind == Kind::Bitmap)
        return EncodeBitmap(Draw(picture, picture.sizes[0]), picture.bits);
    std::vector<IndexedImage> images;
    // One image per listed size, kept in the listed order in the icon's directory.
    for (Size size : picture.sizes) images.push_back(Draw(picture, size));
    return EncodeIcon(images, picture.bits);
}

}  // namespace artgen
