// canceller_picture.h - a picture for listeners of what a crosstalk canceller does at their ears:
// the separation per octave for plain stereo, the fixed canceller and the designed one, with the
// head where the design expects it and turned, the colour against plain stereo, and a sketch of
// the set-up seen from above. Drawn with cairo as PNG or SVG.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "xtalk/simulate.h"

namespace halvora {

inline constexpr int kPictureWidth = 1000;  // pixels of a PNG, points of an SVG
inline constexpr int kPictureHeight = 700;

// The heads the picture shows: as the design expects it, then turned 5 and 10 degrees to the
// right (solid, dashed and dotted lines).
inline constexpr std::array<xtalk::Head, 3> kPictureHeads = {
    {{0.0, 0.0, 1.0}, {5.0, 0.0, 1.0}, {10.0, 0.0, 1.0}}};

// What one way of feeding the loudspeakers gives at the simulated ears, one entry per head of
// kPictureHeads.
using HeadFigures = std::array<xtalk::Figures, kPictureHeads.size()>;

struct CancellerFigures {
    int angle = 0;  // loudspeakers at -angle and +angle degrees
    int rate = 0;
    std::string set_name;  // the HRTF set of the design and of the simulated ears
    int taps = 0;          // length of the designed filters
    int delay = 0;         // their modelling delay, samples
    HeadFigures plain;
    std::optional<HeadFigures> fixed;  // none at an angle the fixed canceller has no set-up for
    std::vector<int> fixed_angles;     // the angles it has set-ups for
    HeadFigures designed;
};

enum class PictureFormat { kPng, kSvg };

// The format a file name asks for by its extension (.png or .svg, any case); none for others.
std::optional<PictureFormat> PictureFormatOf(const std::string& path);

// Draws the picture; false with cairo's reason in *error when it cannot. Releases cairo's and
// fontconfig's caches when done: a program that draws with them elsewhere at the same time must
// not call it.
bool DrawCancellerPicture(const CancellerFigures& figures, PictureFormat format,
                          std::vector<unsigned char>* bytes, std::string* error);

}  // namespace halvora
