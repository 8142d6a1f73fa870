// image_files.cpp - colour quantisation and the BMP and ICO encoders.
#include "image_files.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace artgen {
namespace {

// Packing the colour as 0xRRGGBB makes ascending keys order colours by red, then green, then blue,
// which fixes every tie-break below.
std::uint32_t Key(Rgb c) {
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// Squared RGB distance; at most 3 * 255 * 255 = 195075, well within int.
int Distance2(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

struct Entry {
    Rgb colour;
    std::size_t count;
};

// Channel 0 is red, 1 is green, and any other value is blue.
std::uint8_t Channel(Rgb c, int channel) {
    return channel == 0 ? c.r : channel == 1 ? c.g : c.b;
}

// Median cut over the distinct colours weighted by their pixel counts.
std::vector<Rgb> MedianCut(std::vector<Entry> entries, int boxes) {
    // A box is a half-open range of `entries`; each split sorts only its own range, so boxes stay
    // contiguous and never overlap.
    struct Box {
        std::size_t begin, end;
    };
    std::vector<Box> cut{{0, entries.size()}};
    // Returns the largest max - min spread over the three channels and sets `channel` to it; the
    // strict comparison gives the earlier channel on ties.
    auto widest = [&](const Box& box, int& channel) {
        int best = -1;
        for (int c = 0; c < 3; ++c) {
            int lo = 255, hi = 0;
            for (std::size_t i = box.begin; i < box.end; ++i) {
                lo = std::min<int>(lo, Channel(entries[i].colour, c));
                hi = std::max<int>(hi, Channel(entries[i].colour, c));
            }
            if (hi - lo > best) {
                best = hi - lo;
                channel = c;
            }
        }
        return best;
    };
    // The loop stops at the requested number of boxes, or earlier when no box can be split
    // further.
    while (static_cast<int>(cut.size()) < boxes) {
        // Split the box with the widest channel range (ties: the first such box).
        int best_range = 0, best_channel = 0;
        std::size_t best_box = cut.size();
        for (std::size_t b = 0; b < cut.size(); ++b) {
            // A box of one colour cannot be split.
            if (cut[b].end - cut[b].begin < 2) continue;
            int channel = 0;
            const int range = widest(cut[b], channel);
            // The range must exceed 0, and the strict comparison keeps the earlier box when two
            // ranges tie.
            if (range > best_range) {
                best_range = range;
                best_channel = channel;
                best_box = b;
            }
        }
        // No box has two or more differing colours, so the palette comes out smaller than
        // requested.
        if (best_box == cut.size()) break;
        Box& box = cut[best_box];
        // The packed colour as a second key makes the order total, so the result does not depend
        // on how equal channel values were arranged.
        std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(box.begin),
                         entries.begin() + static_cast<std::ptrdiff_t>(box.end),
                         [&](const Entry& a, const Entry& b) {
                             return std::make_tuple(Channel(a.colour, best_channel),
                                                    Key(a.colour)) <
                                    std::make_tuple(Channel(b.colour, best_channel), Key(b.colour));
                         });
        std::size_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += entries[i].count;
        std::size_t split = box.begin, running = 0;
        // The split point advances while the running count stays within half the box's total.
        // Counts 5, 1, 1, 1 give a total of 8 and stop at once, because 5 > 4.
        while (split < box.end - 1 && running + entries[split].count <= total / 2) {
            running += entries[split].count;
            ++split;
        }
        // Clamping keeps both halves non-empty: in the 5, 1, 1, 1 case the heavy colour gets a box
        // of its own.
        split = std::clamp(split, box.begin + 1, box.end - 1);
        const Box upper{split, box.end};
        // The end is changed before push_back, which may reallocate `cut` and invalidate `box`;
        // `upper` is already a copy.
        box.end = split;
        cut.push_back(upper);
    }
    std::vector<Rgb> palette;
    // Each palette colour is the count-weighted mean of its box, so frequent colours pull it
    // harder.
    for (const Box& box : cut) {
        double r = 0, g = 0, b = 0, n = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const double w = static_cast<double>(entries[i].count);
            r += entries[i].colour.r * w;
            g += entries[i].colour.g * w;
            b += entries[i].colour.b * w;
            n += w;
        }
        // Averages of 0..255, never negative: adding a half and truncating rounds them.
        // NOLINTBEGIN(bugprone-incorrect-roundings)
        palette.push_back({static_cast<std::uint8_t>(r / n + 0.5),
                           static_cast<std::uint8_t>(g / n + 0.5),
                           static_cast<std::uint8_t>(b / n + 0.5)});
        // NOLINTEND(bugprone-incorrect-roundings)
    }
    return palette;
}

// Values are written little-endian, the byte order of BMP and ICO headers.
void Put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Rows are padded to a multiple of 4 bytes: 150 pixels at 4 bits is 600 bits, (600 + 31) / 32 = 19
// words, 76 bytes.
std::size_t RowBytes(int width, int bits) {
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

void PutInfoHeader(std::vector<unsigned char>& out, int width, int height, int bits,
                   std::uint32_t image_bytes, std::uint32_t colours_used) {
    // 40 is the size of this info header; the next fields are width, height, one colour plane and
    // the bit depth.
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    Put32(out, 0);  // BI_RGB
    Put32(out, image_bytes);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, colours_used);
    // 0 important colours means all of them are.
    Put32(out, 0);
}

// Writes exactly `entries` colours, each as blue, green, red and a zero byte, padding past the
// palette's end with black.
void PutPalette(std::vector<unsigned char>& out, const std::vector<Rgb>& palette,
                std::size_t entries) {
    for (std::size_t i = 0; i < entries; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : Rgb{};
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
}

void PutRows(std::vector<unsigned char>& out, const IndexedImage& image, int bits) {
    const std::size_t row_bytes = RowBytes(image.width, bits);
    // Rows are stored bottom-up, the order a positive height in the header implies.
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<unsigned char> row(row_bytes, 0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t v = image.index[static_cast<std::size_t>(y) * image.width + x];
            if (bits == 8) {
                row[static_cast<std::size_t>(x)] = v;
            } else {
                // At 4 bits the even pixel goes in the high nibble; CheckBits keeps the palette at
                // 16 colours or fewer, so every index fits in a nibble.
                row[static_cast<std::size_t>(x / 2)] |=
                    static_cast<unsigned char>(x % 2 == 0 ? v << 4 : v);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
}

void CheckBits(int bits, std::size_t palette_size) {
    if (bits != 4 && bits != 8) throw std::invalid_argument("only 4 and 8 bits per pixel");
    // 1 << bits is 16 or 256 here.
    if (palette_size > (std::size_t{1} << bits))
        throw std::invalid_argument("palette larger than the bit depth allows");
}

}  // namespace

IndexedImage Quantise(int width, int height, const std::vector<Rgb>& pixels,
                      const std::vector<bool>& transparent, int max_colours, bool reserve_black) {
    // The transparency mask travels with the image so that EncodeIcon can build the mask rows.
    IndexedImage image{width, height, {}, {}, transparent};
    // The map counts pixels per distinct colour and yields the colours in ascending key order, so
    // output is deterministic.
    std::map<std::uint32_t, Entry> distinct;  // ordered: ascending RGB
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Transparent pixels take no part in the palette; a mask shorter than the pixel list
        // leaves the remaining pixels opaque.
        if (i < transparent.size() && transparent[i]) continue;
        auto [it, fresh] = distinct.try_emplace(Key(pixels[i]), Entry{pixels[i], 0});
        ++it->second.count;
    }
    // Masked icon pixels are black in the colour rows: black is then always the first entry.
    if (reserve_black) {
        // Black is removed from the counted colours because it is already entry 0; opaque black
        // pixels still map to it.
        distinct.erase(0);
        image.palette.push_back(Rgb{});
    }
    // `room` is the number of palette slots left after any reserved black.
    const int room = max_colours - static_cast<int>(image.palette.size());
    if (static_cast<int>(distinct.size()) <= room) {
        // When every colour fits, they are kept exactly, in ascending order.
        for (const auto& [key, entry] : distinct) image.palette.push_back(entry.colour);
    } else {
        std::vector<Entry> entries;
        entries.reserve(distinct.size());
        for (const auto& [key, entry] : distinct) entries.push_back(entry);
        for (Rgb c : MedianCut(std::move(entries), room)) image.palette.push_back(c);
    }
    image.index.resize(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i < transparent.size() && transparent[i]) {
            // Index 0 is black only when black was reserved; otherwise it is whatever colour came
            // first.
            image.index[i] = 0;  // black when reserved
            continue;
        }
        // Each opaque pixel takes its nearest palette colour; the strict comparison keeps the
        // lowest index on ties.
        std::size_t best = 0;
        for (std::size_t p = 1; p < image.palette.size(); ++p) {
            if (Distance2(pixels[i], image.palette[p]) < Distance2(pixels[i], image.palette[best]))
                best = p;
        }
        image.index[i] = static_cast<std::uint8_t>(best);
    }
    return image;
}

std::vector<unsigned char> EncodeBitmap(const IndexedImage& image, int bits) {
    CheckBits(bits, image.palette.size());
    const std::uint32_t palette_bytes = static_cast<std::uint32_t>(image.palette.size() * 4);
    const std::uint32_t image_bytes =
        static_cast<std::uint32_t>(RowBytes(image.width, bits) * static_cast<size_t>(image.height));
    // The pixels follow a 14-byte file header, the 40-byte info header and the palette. 150 x 46
    // at 4 bits with 16 colours gives an offset of 118, 76 * 46 = 3496 image bytes and a file of
    // 3614 bytes.
    const std::uint32_t offset = 14 + 40 + palette_bytes;
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + image_bytes);
    Put32(out, 0);
    Put32(out, offset);
    PutInfoHeader(out, image.width, image.height, bits, image_bytes,
                  static_cast<std::uint32_t>(image.palette.size()));
    // A bitmap stores only the palette's own colours, matching the count in the header.
    PutPalette(out, image.palette, image.palette.size());
    PutRows(out, image, bits);
    return out;
}

std::vector<unsigned char> EncodeIcon(const std::vector<IndexedImage>& images, int bits) {
    std::vector<unsigned char> out;
    // The icon directory starts with a reserved 0, type 1 and the number of images.
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<unsigned>(images.size()));
    std::vector<std::vector<unsigned char>> bodies;
    for (const IndexedImage& image : images) {
        CheckBits(bits, image.palette.size());
        if (image.width < 1 || image.width > 256 || image.height < 1 || image.height > 256)
            throw std::invalid_argument("icon images are 1 to 256 pixels wide and high");
        const std::size_t mask_row = RowBytes(image.width, 1);
        const std::uint32_t image_bytes = static_cast<std::uint32_t>(
            (RowBytes(image.width, bits) + mask_row) * static_cast<size_t>(image.height));
        std::vector<unsigned char> body;
        // The height is doubled because an icon image holds the colour rows followed by the mask
        // rows; 0 colours used goes with the full palette written next.
        PutInfoHeader(body, image.width, image.height * 2, bits, image_bytes, 0);
        // Icons always carry the full 16 or 256 palette entries, padded with black.
        PutPalette(body, image.palette, std::size_t{1} << bits);
        PutRows(body, image, bits);
        // Mask rows are 1 bit per pixel, bottom-up and padded to 4 bytes; a set bit marks a
        // transparent pixel.
        for (int y = image.height - 1; y >= 0; --y) {
            std::vector<unsigned char> row(mask_row, 0);
            for (int x = 0; x < image.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
                if (i < image.transparent.size() && image.transparent[i])
                    row[static_cast<std::size_t>(x / 8)] |=
                        static_cast<unsigned char>(0x80 >> (x % 8));
            }
            body.insert(body.end(), row.begin(), row.end());
        }
        bodies.push_back(std::move(body));
    }
    // Image data starts after the 6-byte header and one 16-byte directory entry per image.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IndexedImage& image = images[i];
        // A size of 256 does not fit in a byte and is stored as 0.
        out.push_back(static_cast<unsigned char>(image.width == 256 ? 0 : image.width));
        out.push_back(static_cast<unsigned char>(image.height == 256 ? 0 : image.height));
        // The colour-count byte is 16 for 4-bit images and 0 for 8-bit ones.
        out.push_back(static_cast<unsigned char>(bits == 4 ? 16 : 0));
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(bits));
        Put32(out, static_cast<std::uint32_t>(bodies[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    // Bodies follow in directory order, so each image's running offset points at its own body.
    for (const auto& body : bodies) out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace artgen
