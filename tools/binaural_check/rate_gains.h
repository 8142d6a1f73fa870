// rate_gains.h - the float chain's tone at each of its rates, measured exactly: how much of a
// pink noise on the left input reaches the left output, per octave band and over the whole band.
//
// The chain is linear at moderate levels (its over-level stage leaves anything below about
// -1 dBFS untouched), so instead of averaging a long noise the gains come from the chain's
// impulse response: a pink noise's power in a band through a response H is the band's mean of
// |H(f)|^2 weighted by 1/f. A fresh chain at `rate` with `settings` is given one impulse on the
// left input, well after its start, and its left output is transformed whole (some seconds, so
// that the canceller's and equaliser's recursions have died away).
#pragma once

#include <array>
#include <cstdint>

#include "chain/surround_chain.h"

namespace rate_gains {

// Octave bands by their nominal centres, 31.5 Hz to 16 kHz; the top band ends at 20 kHz, so that
// every rate from 44100 Hz up measures the same frequencies.
inline constexpr int kBandCount = 10;
inline constexpr std::array<double, kBandCount> kBandCentres = {
    31.25, 62.5, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0};
inline constexpr double kTopFrequency = 20000.0;

struct Gains {
    std::array<double, kBandCount> band_db{};  // left in to left out, per octave band
    double broadband_db = 0.0;                 // the same from 20 Hz to 20 kHz
};

// False when the chain cannot be prepared at `rate` or the response was not linear (the
// over-level stage acted).
bool Measure(uint32_t rate, const surround::ChainSettings& settings, Gains* out);

}  // namespace rate_gains
