// simulate.h - a listener in front of two loudspeakers, with ears from an HRTF set: how much of
// a canceller's separation and tone reach them, with the head where the design expects it or
// turned or moved.
//
// The test signal is an impulse on one binaural channel at a time; each ear hears both
// loudspeakers through the set's responses. In each octave band, separation is the energy at
// the intended ear over the energy at the other ear, and colour the intended ear's energy over
// what plain stereo gives it (that channel on its own loudspeaker only), both in dB and averaged
// over the two channels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/hrtf.h"
#include "xtalk/design.h"

namespace xtalk {

inline constexpr std::array<double, 7> kOctaves = {125, 250, 500, 1000, 2000, 4000, 8000};

// Where the head is. Loudspeakers stand at `distance` metres; `turn` turns the head to the right
// (degrees), `shift` moves it to the right (metres).
struct Head {
    double turn = 0.0;
    double shift = 0.0;
    double distance = 1.0;
};

// A canceller as the 2 x 2 impulse responses from the binaural channels to the loudspeakers
// (the order of Filters); plain stereo is an impulse on ll and rr.
struct Responses {
    std::vector<double> ll, lr, rl, rr;
};
Responses PlainStereo();
// Four impulse responses in the order of Filters (ll, lr, rl, rr) as responses.
Responses ResponsesOf(const std::vector<float> (&responses)[4]);
// A designed canceller's filters as responses.
Responses ResponsesOf(const Filters& filters);

struct Figures {
    std::array<double, kOctaves.size()> separation{};  // dB per octave
    std::array<double, kOctaves.size()> colour{};      // dB per octave against plain stereo
    double mean_separation = 0.0;                      // mean of the 250 Hz .. 4 kHz octaves
    double largest_colour = 0.0;  // largest |colour| of the 125 Hz .. 8 kHz octaves
};

// Octaves above 0.45 times the rate are left out of the means and read NaN.
Figures Simulate(const tuvo::HrtfSet& ears, int angle, const Head& head, const Responses& c);

}  // namespace xtalk
