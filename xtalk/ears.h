// ears.h - what an HRTF set says reaches each ear from a loudspeaker, as spectra: the designed
// canceller is computed from these, and the simulated listener of the measurements hears
// through them.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "effects/hrtf.h"

namespace xtalk {

using Spectrum = std::vector<std::complex<double>>;

// The two ears' responses to a source level with the ears, as n / 2 + 1 bins of an n-point
// transform at the set's rate.
struct EarPair {
    Spectrum left;
    Spectrum right;
};

// A source at `azimuth` degrees (positive toward the listener's right) on the set's ear-level
// ring, interpolated between its neighbours, with the set's interaural delay split between the
// ears (half later, half earlier than the head's centre) as exact fractional delays. `delay`
// (samples) and `gain` apply to both ears: the path to a loudspeaker that is nearer or farther
// than the others.
// The spectra are of an n-point transform at `rate`, which may be lower than the set's own: the
// set's responses are then evaluated at the lower rate's frequencies (a set made for a higher
// rate describes the same head more finely). `delay` is in samples of `rate`.
EarPair SetEars(const tuvo::HrtfSet& set, double azimuth, int n, int rate, double delay = 0.0,
                double gain = 1.0);

// Whether the set can stand for ears in front of loudspeakers: it needs directions level with
// the ears, closely enough spaced to interpolate between. False with a sentence naming the set
// in *problem.
bool SetHasEarLevelRing(const tuvo::HrtfSet& set, std::string* problem);

// The set's ring nearest to ear level and its elevation.
int EarLevelRing(const tuvo::HrtfSet& set);

}  // namespace xtalk
