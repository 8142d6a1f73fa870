// image_files.h - palette images and their Windows file forms (BMP and ICO).
#pragma once

#include <cstdint>
#include <vector>

#include "canvas.h"

namespace artgen {

// A palette image: one index per pixel, rows from the top; `transparent` (icons only) marks
// the pixels that the icon's mask hides.
struct IndexedImage {
    int width = 0, height = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> index;
    std::vector<bool> transparent;
};

// Chooses at most `max_colours` palette entries for `pixels` and maps every pixel to its
// nearest entry. When the distinct colours fit they are the palette, in ascending RGB order;
// otherwise a median cut splits the colour cloud into boxes by pixel count. With
// `reserve_black` pure black is the first entry (masked icon pixels are black, index 0).
IndexedImage Quantise(int width, int height, const std::vector<Rgb>& pixels,
                      const std::vector<bool>& transparent, int max_colours, bool reserve_black);

// A complete .bmp file: BITMAPFILEHEADER, BITMAPINFOHEADER, the palette (only the entries
// used) and the rows bottom-up, each padded to four bytes. `bits` is 4 or 8.
std::vector<unsigned char> EncodeBitmap(const IndexedImage& image, int bits);

// A complete .ico file with one image per entry: the directory, then for each image its
// BITMAPINFOHEADER (twice the height), a full palette of 2^bits entries, the colour rows and
// the 1-bit mask rows, both bottom-up and padded to four bytes.
std::vector<unsigned char> EncodeIcon(const std::vector<IndexedImage>& images, int bits);

}  // namespace artgen
