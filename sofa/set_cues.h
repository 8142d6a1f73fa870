// set_cues.h - the cues an HRTF set (effects/hrtf.h) gives a direction, as a listener receives
// them from the set's rendering: the interaural time difference of the pair the binaural
// filter plays (the two minimum-phase records with the ITD line as a pure delay between them),
// and the interaural level difference over the whole band.
#pragma once

#include <cstddef>

#include "effects/hrtf.h"

namespace sofa {

struct Cues {
    double itd_seconds = 0;  // how much later the left ear hears it (positive: source right)
    double ild_db = 0;       // the right ear's level over the left ear's
};

// The cues of the grid direction nearest to `azimuth` (degrees toward the right) on the ring at
// `elevation`. The time difference is the lag of the rendered pair's cross-correlation where
// the ear reads time differences (fully weighted up to 1 kHz, tapering to nothing at 2 kHz),
// found to a microsecond; a set whose records lag each other (a head's shadow delays the far
// ear's low frequencies) renders more than its ITD line alone. False when the set has no such
// ring or no ITD lines.
bool CuesAt(const tuvo::HrtfSet& set, double azimuth, double elevation, Cues* cues);

// The lag in seconds by which the impulse response `a` follows `b` where the ear reads time
// differences: the peak of their cross-correlation weighted fully up to 1 kHz and tapering to
// nothing at 2 kHz, found to a microsecond within +-1 ms.
double InterauralLagSeconds(const double* a, const double* b, size_t length, int rate);

}  // namespace sofa
