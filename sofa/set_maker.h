// set_maker.h - HRTF sets in the pack's form (effects/hrtf.h) made from measurements on the grid
// (sofa/measurements.h): the pipeline that made the built-in sets, for any listener's ears.
//
//  1. keeps the grid ring by ring, and only the right half of each ring when the measurements
//     are left/right symmetric (a dummy head's often are; a person's never);
//  2. measures each direction's interaural delay (the ITD lines, in samples at each set's rate,
//     positive when the left ear hears later) by cross-correlating the ears below 2 kHz;
//  3. equalises the set to the diffuse field: a raw measurement carries the measuring
//     loudspeaker's response and the ear-canal resonance of the head it was measured on, which
//     a listener's ears add a second time. The power average of all directions, both ears, each
//     weighted by the solid angle it stands for, is that common part; smoothed over a sixth of
//     an octave and inverted (with the boost held at the band edges), it becomes the equaliser
//     every record passes through, so that what stays is what depends on the direction;
//  4. for each rate the targets use (11025 to 96000 Hz, whatever the measurements' own) takes
//     each equalised record's magnitude up to half that rate and turns it into the
//     minimum-phase response at that rate (real cepstrum, FFTW): the response starts at once,
//     and its gain is the measured one at every rate;
//  5. keeps the first 64 taps (at the higher rates as many as span the same time), faded out
//     over the last of them rather than cut, and writes the info text and the big-endian block.
//
// Deterministic: fixed transform sizes, FFTW_ESTIMATE plans, fixed text formatting.
#pragma once

#include <string>
#include <vector>

#include "sofa/measurements.h"

namespace sofa {

// Taps stored per ear record at each rate. 64 is the most the binaural effect's "FIR Length"
// asks for. At 44100 Hz 64 minimum-phase taps (1.45 ms) hold 98.4 % of a KEMAR response's
// energy on average; at 22050 and 11025 Hz the same 64 taps span 2.9 and 5.8 ms. The rates of
// the LV2 plug-in keep the 44100 Hz set's length in time, since the effect scales "FIR Length"
// with the rate: 70 taps at 48000 Hz, and at 88200 and 96000 Hz the 128 taps a filter holds at
// most.
struct RatePlan {
    int rate;
    int taps;
};
inline constexpr RatePlan kRates[] = {{44100, 64}, {22050, 64},  {11025, 64},
                                      {48000, 70}, {88200, 128}, {96000, 128}};

// One rate's set: the info text and the coefficient block, as the files hrtf<rate>.txt and
// hrtf<rate>.bin hold them.
struct SetFiles {
    int rate = 0;
    std::string info;
    std::string coefficients;
};

// Makes the set of every rate of kRates. `caption` is the text of the comment lines that say
// where the measurements come from (each line without its "% ", joined by line feeds). False
// with a sentence in *error when a set cannot be made (an interaural delay longer than the
// binaural effect's delay lines hold).
bool MakeSets(const Measurements& m, const std::string& caption, std::vector<SetFiles>* out,
              std::string* error);

// What the choices keep, as text for people: the diffuse-field average and its equaliser, the
// energy of the first taps of the equalised minimum-phase responses, and the interaural delays
// on the horizontal plane.
std::string DescribeChoices(const Measurements& m);

}  // namespace sofa
