// The artwork generator: its drawing is deterministic and its files are what Windows expects
// of a palette bitmap and an icon; the committed pictures are exactly what it draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef HALVORA_TOOL_artgen
#include "canvas.h"
#include "image_files.h"
#include "lettering.h"
#include "picture.h"

namespace {

using artgen::Rgb;

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
unsigned U16(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

TEST(ArtgenCanvas, CoverageGivesAntiAliasedEdgesAndExactInteriors) {
    artgen::Canvas c(4, 4);
    c.FillRect(1, 0, 2.5, 4, {255, 0, 0});
    EXPECT_DOUBLE_EQ(c.at(0, 0).a, 0.0);  // untouched
    EXPECT_DOUBLE_EQ(c.at(1, 0).a, 1.0);  // fully inside
    EXPECT_DOUBLE_EQ(c.at(2, 0).a, 0.5);  // half the samples
    EXPECT_DOUBLE_EQ(c.at(2, 0).r, 1.0);  // straight colour, not darkened by coverage
    // A second colour over a half-covered pixel mixes by coverage.
    c.FillRect(2, 0, 4, 4, {0, 0, 255});
    EXPECT_DOUBLE_EQ(c.at(2, 0).a, 1.0);
    EXPECT_DOUBLE_EQ(c.at(2, 0).b, 1.0);
    EXPECT_DOUBLE_EQ(c.at(2, 0).r, 0.0);
}

TEST(ArtgenCanvas, ShapesCoverWhatTheirGeometrySays) {
    artgen::Canvas c(20, 20);
    c.FillEllipse(10, 10, 5, 5, {0, 255, 0});
    EXPECT_DOUBLE_EQ(c.at(10, 10).a, 1.0);
    EXPECT_DOUBLE_EQ(c.at(1, 1).a, 0.0);
    c.FillPolygon({{0, 0}, {4, 0}, {0, 4}}, {9, 9, 9});  // a triangle in the corner
    EXPECT_DOUBLE_EQ(c.at(0, 0).a, 1.0);
    EXPECT_DOUBLE_EQ(c.at(3, 3).a, 0.0);
    c.StrokeLine(0, 18.5, 20, 18.5, 1.0, {1, 2, 3});
    EXPECT_DOUBLE_EQ(c.at(5, 18).a, 1.0);
    EXPECT_DOUBLE_EQ(c.at(5, 16).a, 0.0);
    c.StrokeEllipse(10, 10, 8, 8, 1.0, {4, 5, 6});
    EXPECT_GT(c.at(18, 10).a, 0.0);  // on the ring
    EXPECT_EQ(c.at(10, 10).r, 0.0);  // the centre keeps the green fill
}

TEST(ArtgenQuantise, ExactColoursWhenTheyFitAndAMedianCutOtherwise) {
    const std::vector<Rgb> few{{9, 9, 9}, {1, 1, 1}, {9, 9, 9}};
    auto exact = artgen::Quantise(3, 1, few, {}, 16, false);
    ASSERT_EQ(exact.palette.size(), 2u);
    EXPECT_EQ(exact.palette[0], (Rgb{1, 1, 1}));  // ascending order
    EXPECT_EQ(exact.index, (std::vector<std::uint8_t>{1, 0, 1}));

    std::vector<Rgb> ramp;
    ramp.reserve(256);
    for (int i = 0; i < 256; ++i) ramp.push_back({static_cast<std::uint8_t>(i), 0, 0});
    auto cut = artgen::Quantise(256, 1, ramp, {}, 16, false);
    ASSERT_EQ(cut.palette.size(), 16u);
    for (int i = 0; i < 256; ++i) {  // every pixel lands on a near entry
        EXPECT_LE(std::abs(cut.palette[cut.index[i]].r - i), 8) << i;
    }
    // Icons keep black as entry 0 for their masked pixels.
    auto icon = artgen::Quantise(2, 1, {{200, 0, 0}, {7, 7, 7}}, {false, true}, 16, true);
    EXPECT_EQ(icon.palette[0], (Rgb{}));
    EXPECT_EQ(icon.index[1], 0);
}

TEST(ArtgenFiles, BitmapHeadersPaletteAndBottomUpPaddedRows) {
    artgen::IndexedImage image{3, 2, {{0, 0, 0}, {10, 20, 30}}, {1, 0, 0, 0, 0, 1}, {}};
    struct Case {
        int bits;
        std::size_t row_bytes;
    } cases[] = {{4, 4}, {8, 4}};
    for (const Case& k : cases) {
        const auto file = artgen::EncodeBitmap(image, k.bits);
        const std::size_t offset = 14 + 40 + 2 * 4;
        ASSERT_EQ(file.size(), offset + 2 * k.row_bytes) << k.bits;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(U32(file, 2), file.size());
        EXPECT_EQ(U32(file, 10), offset);
        EXPECT_EQ(U32(file, 18), 3u);  // width
        EXPECT_EQ(U32(file, 22), 2u);  // height > 0: bottom-up
        EXPECT_EQ(U16(file, 28), static_cast<unsigned>(k.bits));
        EXPECT_EQ(U32(file, 46), 2u);  // colours used
        EXPECT_EQ(file[54 + 4], 30);   // second entry stored blue, green, red, 0
        EXPECT_EQ(file[54 + 6], 10);
        // The last image row comes first.
        if (k.bits == 8) {
            EXPECT_EQ(file[offset + 2], 1);
            EXPECT_EQ(file[offset + k.row_bytes], 1);
        } else {
            EXPECT_EQ(file[offset], 0x00);
            EXPECT_EQ(file[offset + 1], 0x10);
            EXPECT_EQ(file[offset + k.row_bytes], 0x10);
        }
    }
    image.palette.resize(17);
    EXPECT_THROW(artgen::EncodeBitmap(image, 4), std::invalid_argument);
}

TEST(ArtgenFiles, IconDirectoryImagesAndMask) {
    artgen::IndexedImage small{16, 16, {{0, 0, 0}, {255, 255, 0}}, {}, {}};
    small.index.assign(256, 1);
    small.transparent.assign(256, false);
    small.transparent[0] = true;  // top-left pixel masked
    small.index[0] = 0;
    artgen::IndexedImage large = small;
    large.width = large.height = 32;
    large.index.assign(1024, 1);
    large.transparent.assign(1024, false);
    const auto file = artgen::EncodeIcon({small, large}, 4);
    EXPECT_EQ(U16(file, 2), 1u);  // icon
    EXPECT_EQ(U16(file, 4), 2u);  // two images
    EXPECT_EQ(file[6], 16);
    EXPECT_EQ(file[8], 16);  // 16 colours
    const std::uint32_t first = U32(file, 6 + 12);
    EXPECT_EQ(first, 6u + 2 * 16);
    EXPECT_EQ(U32(file, first + 8), 32u);  // twice the height: colour rows and mask
    EXPECT_EQ(U32(file, 6 + 8), 40u + 16 * 4 + 16 * 8 + 16 * 4);
    EXPECT_EQ(U32(file, 22 + 12), first + U32(file, 6 + 8));
    // The mask's top row is its last row; its first bit hides the top-left pixel.
    const std::size_t mask = first + 40 + 64 + 16 * 8;
    EXPECT_EQ(file[mask + 15 * 4], 0x80);
    EXPECT_EQ(file[mask], 0x00);
}

TEST(ArtgenPicture, DrawingTwiceGivesTheSameBytesAndBitmapsFillTheirBackground) {
    artgen::Picture p{
        "x.bmp",   artgen::Kind::Bitmap,
        8,         {{5, 5}},
        {0, 0, 0}, [](artgen::Canvas& c) { c.FillEllipse(2.5, 2.5, 2, 2, {200, 100, 50}); }};
    const auto once = artgen::Render(p);
    EXPECT_EQ(once, artgen::Render(p));
    EXPECT_EQ(once[14 + 40], 0);  // first palette entry: the black background
    p.sizes.push_back({3, 3});
    EXPECT_THROW(artgen::Render(p), std::invalid_argument);
}

TEST(ArtgenLettering, WordsTakeTheirWidthAndUnknownCharactersAreRefused) {
    EXPECT_DOUBLE_EQ(artgen::TextWidth("", 12), 0.0);
    EXPECT_DOUBLE_EQ(artgen::TextWidth("AB", 12), (2 * 5.6 - 1.6) * 2);
    artgen::Canvas c(60, 20);
    artgen::StrokeText(c, "h-1.", 2, 2, 12, 2.0, {255, 255, 255});  // lower case as capitals
    double ink = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) ink += c.at(x, y).a;
    EXPECT_GT(ink, 20.0);
    EXPECT_DOUBLE_EQ(c.at(2 + 4, 2 + 6).a, 1.0);  // the middle of H's bar
    EXPECT_THROW(artgen::StrokeText(c, "A~", 0, 0, 12, 1, {}), std::invalid_argument);
}

TEST(Artgen, CommittedPicturesAreWhatTheGeneratorDraws) {
    const std::string command =
        std::string("\"") + HALVORA_TOOL_artgen + "\" --check \"" + HALVORA_SOURCE_DIR + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
#endif
