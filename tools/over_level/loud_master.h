// loud_master.h - a loud modern master made from nothing, and its loudness: the music that
// reaches full scale, for the over-level measurements (tools/over_level) and the tests.
//
// The music is a loop of a small band, made of oscillators and noise: a kick on every beat, a
// snare on two and four, hi-hats in eighths, a bass line, a chord pad spread across the stereo
// image, a lead, and a guitar and keys panned hard left and right. It is then mastered as a
// loud track is: a stereo-linked compressor, a look-ahead brick-wall limiter, and a gain that
// puts the highest sample at full scale. How hard the mix is driven into the two is searched
// for until the master reaches the loudness asked for (BS.1770 integrated, gated): -10 LUFS is
// a loud modern master, -14 a moderate one; both peak at full scale (32767).
//
// The samples are made with plain double arithmetic only (additions, multiplications,
// divisions, square roots, floor and fmod, all exact or correctly rounded in IEEE arithmetic):
// its sines and exponentials are written out here rather than taken from the C library, whose
// last bits differ between systems. So every build, Linux or Windows, makes the same master to
// the bit, and a render of it can be compared across builds. Only the loudness measurement uses
// the library, to steer the search; it cannot change a sample unless a trial lands within a
// rounding error of the target.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace overlevel {

inline constexpr double kPi = 3.14159265358979323846;

// ---- arithmetic the same on every build -------------------------------------------------------

// sin(2 pi cycles): the argument reduced to a quarter turn, then its Taylor series to the 13th
// power (error below 1e-10).
inline double Sine(double cycles) {
    double x = cycles - std::floor(cycles);  // 0 .. 1
    const double sign = x < 0.5 ? 1.0 : -1.0;
    if (x >= 0.5) x -= 0.5;
    if (x > 0.25) x = 0.5 - x;
    const double a = 2.0 * kPi * x, a2 = a * a;
    double term = a, sum = a;
    for (int n = 1; n <= 6; ++n) {
        term *= -a2 / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sign * sum;
}

// exp(-x) for x >= 0: the series of exp(-x / 1024) squared ten times (relative error below
// 1e-12 for the decays used here).
inline double Decay(double x) {
    const double y = -x / 1024.0;
    double e = 1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0 + y * (1.0 / 24.0 + y / 120.0))));
    for (int i = 0; i < 10; ++i) e *= e;
    return e;
}

// ---- loudness (ITU-R BS.1770-4) ----------------------------------------------------------------

// One biquad section, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The K-weighting of BS.1770 at any rate: its high shelf and its high-pass, from their analogue
// prototypes (at 48000 Hz these are the standard's coefficients).
inline void KWeighting(double rate, Biquad* shelf, Biquad* high_pass) {
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / rate);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf->b0 = (vh + vb * k / q + k * k) / a0;
        shelf->b1 = 2.0 * (k * k - vh) / a0;
        shelf->b2 = (vh - vb * k / q + k * k) / a0;
        shelf->a1 = 2.0 * (k * k - 1.0) / a0;
        shelf->a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        high_pass->b0 = 1.0;
        high_pass->b1 = -2.0;
        high_pass->b2 = 1.0;
        high_pass->a1 = 2.0 * (k * k - 1.0) / a0;
        high_pass->a2 = (1.0 - k / q + k * k) / a0;
    }
}

// Integrated loudness of a stereo signal in LUFS (full scale 1.0): K-weighted, in blocks of
// 400 ms overlapping by 75 %, gated at -70 LUFS and 10 LU below the ungated mean.
template <typename T>
double Loudness(const T* left, const T* right, size_t frames, double rate, double full_scale) {
    Biquad shelf[2], high_pass[2];
    for (int ch = 0; ch < 2; ++ch) KWeighting(rate, &shelf[ch], &high_pass[ch]);
    const auto step = static_cast<size_t>(rate * 0.1);  // a quarter of a block
    std::vector<double> quarters;                       // K-weighted energy per 100 ms
    double sum = 0;
    size_t in_quarter = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double l = high_pass[0].Run(shelf[0].Run(left[i] / full_scale));
        const double r = high_pass[1].Run(shelf[1].Run(right[i] / full_scale));
        sum += l * l + r * r;
        if (++in_quarter == step) {
            quarters.push_back(sum);
            sum = 0;
            in_quarter = 0;
        }
    }
    std::vector<double> blocks;  // mean square of each 400 ms block
    for (size_t q = 3; q < quarters.size(); ++q)
        blocks.push_back((quarters[q - 3] + quarters[q - 2] + quarters[q - 1] + quarters[q]) /
                         (4.0 * static_cast<double>(step)));
    auto loudness = [](double mean_square) { return -0.691 + 10.0 * std::log10(mean_square); };
    auto gated_mean = [&](double gate) {
        double total = 0;
        size_t n = 0;
        for (double b : blocks)
            if (b > 0 && loudness(b) > gate) total += b, ++n;
        return n ? total / static_cast<double>(n) : 0.0;
    };
    const double absolute = gated_mean(-70.0);
    if (absolute <= 0) return -200.0;
    const double relative = gated_mean(loudness(absolute) - 10.0);
    return relative > 0 ? loudness(relative) : -200.0;
}

// ---- the music
// -----------------------------------------------------------------------------------

struct StereoSignal {
    std::vector<double> l, r;
};

// A small pseudo-random source: uniform in -1 .. 1.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    double Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// The band's loop, `seconds` long at `rate`, unmastered (peaks around full scale).
inline StereoSignal Arrangement(uint32_t rate, double seconds, uint32_t seed) {
    const auto frames = static_cast<size_t>(seconds * rate);
    StereoSignal s{std::vector<double>(frames), std::vector<double>(frames)};
    Noise noise(seed);
    const double fs = rate;
    const double beat = 0.5;  // 120 beats per minute
    // Roots of a four-bar progression (A minor, F, C, G) and their chords.
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    const double chords[4][3] = {{220.0, 261.63, 329.63},
                                 {174.61, 220.0, 261.63},
                                 {261.63, 329.63, 392.0},
                                 {196.0, 246.94, 293.66}};
    const double lead[8] = {659.26, 587.33, 523.25, 587.33, 659.26, 783.99, 659.26, 587.33};
    double hat_state = 0, snare_state = 0, bass_state = 0, bass_phase = 0, lead_phase = 0;
    double pad_phase[2][3] = {};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double in_beat = std::fmod(t, beat);
        const auto beat_index = static_cast<int64_t>(t / beat);
        const int bar = static_cast<int>((beat_index / 4) % 4);
        // Kick: a sine falling from 120 to 45 Hz (its phase integrated), with a click.
        const double kick_phase = 45.0 * in_beat + 75.0 / 30.0 * (1.0 - Decay(in_beat * 30.0));
        const double kick =
            Decay(in_beat * 7.0) * Sine(kick_phase) + 0.3 * Decay(in_beat * 400.0) * noise.Next();
        // Snare on two and four: a tone and high-passed noise.
        const bool snare_beat = beat_index % 2 == 1;
        const double n1 = noise.Next();
        const double snare_noise = n1 - snare_state;
        snare_state = n1;
        const double snare =
            snare_beat ? Decay(in_beat * 18.0) * (0.5 * Sine(185.0 * in_beat) + 0.7 * snare_noise)
                       : 0.0;
        // Hi-hats in eighths: noise high-passed twice.
        const double in_eighth = std::fmod(t, beat / 2);
        const double n2 = noise.Next();
        const double hat_noise = n2 - hat_state;
        hat_state = n2;
        const double hat = Decay(in_eighth * 60.0) * hat_noise;
        // Bass: the root, a few harmonics of a sawtooth, low-passed.
        bass_phase += roots[bar] / fs;
        bass_phase -= std::floor(bass_phase);
        double saw = 0;
        for (int k = 1; k <= 6; ++k) saw += Sine(k * bass_phase) / k;
        bass_state += 0.08 * (saw - bass_state);
        const double bass = bass_state * (0.6 + 0.4 * Decay(in_beat * 4.0));
        // Pad: the bar's chord, slightly detuned between the channels.
        double pad[2] = {0, 0};
        for (int ch = 0; ch < 2; ++ch) {
            for (int n = 0; n < 3; ++n) {
                pad_phase[ch][n] += chords[bar][n] * (ch ? 1.003 : 0.997) / fs;
                pad_phase[ch][n] -= std::floor(pad_phase[ch][n]);
                for (int k = 1; k <= 4; ++k)
                    pad[ch] += Sine(k * pad_phase[ch][n] + 0.16 * (n + ch)) / (k * k);
            }
        }
        // Lead: an eighth-note line with vibrato.
        const auto eighth = static_cast<size_t>(t / (beat / 2));
        lead_phase += lead[eighth % 8] * (1.0 + 0.004 * Sine(5.5 * t)) / fs;
        lead_phase -= std::floor(lead_phase);
        const double lead_env = std::min(1.0, in_eighth * 200.0) * Decay(in_eighth * 3.0);
        const double lead_tone = lead_env * (Sine(lead_phase) + 0.3 * Sine(2 * lead_phase) +
                                             0.15 * Sine(3 * lead_phase));
        // Guitar, hard left: the chord struck on the off-beats, a bright sawtooth that decays.
        const double off_beat = std::fmod(t + beat / 2, beat);
        double guitar = 0;
        for (int n = 0; n < 3; ++n) {
            const double p = chords[bar][n] * off_beat;
            for (int k = 1; k <= 8; ++k) guitar += Sine(k * p) / k;
        }
        guitar *= Decay(off_beat * 6.0);
        // Keys, hard right: the chord's notes in sixteenths, an octave up.
        const double sixteenth = beat / 4;
        const double in_sixteenth = std::fmod(t, sixteenth);
        const auto step = static_cast<size_t>(t / sixteenth);
        const double key_f = 2.0 * chords[bar][step % 3];
        const double keys = Decay(in_sixteenth * 14.0) *
                            (Sine(key_f * in_sixteenth) + 0.4 * Sine(2 * key_f * in_sixteenth));
        const double centre = 0.9 * kick + 0.45 * snare + 0.55 * bass;
        s.l[i] = centre + 0.12 * pad[0] + 0.18 * hat + 0.3 * lead_tone + 0.12 * guitar;
        s.r[i] = centre + 0.12 * pad[1] + 0.12 * hat + 0.2 * lead_tone + 0.3 * keys;
    }
    return s;
}

// ---- the mastering
// -------------------------------------------------------------------------------

// A stereo-linked feed-forward compressor, in place: RMS detector (5 ms), 4:1 above 0.1 (-20 dB),
// 5 ms attack, 120 ms release. Its gain is worked out on the linear scale: 4:1 lowers a level L
// above the threshold T to T (L / T)^(1/4), a gain of (T / L)^(3/4), a square root times the
// square root of a square root.
inline void Compress(StereoSignal* s, double rate) {
    const double detect = Decay(1.0 / (0.005 * rate));
    const double attack = Decay(1.0 / (0.005 * rate));
    const double release = Decay(1.0 / (0.12 * rate));
    const double threshold = 0.1;
    double mean_square = 0, gain = 1.0;
    for (size_t i = 0; i < s->l.size(); ++i) {
        const double x = 0.5 * (s->l[i] * s->l[i] + s->r[i] * s->r[i]);
        mean_square = detect * mean_square + (1 - detect) * x;
        const double level = std::sqrt(mean_square);
        double wanted = 1.0;
        if (level > threshold) {
            const double r = threshold / level;
            wanted = std::sqrt(r) * std::sqrt(std::sqrt(r));
        }
        const double c = wanted < gain ? attack : release;
        gain = c * gain + (1 - c) * wanted;
        s->l[i] *= gain;
        s->r[i] *= gain;
    }
}

// A brick-wall limiter with look-ahead (computed on the whole signal, so without delay): no
// sample leaves above `ceiling`; the gain falls over 1.5 ms before a peak and recovers over
// 60 ms.
inline void Limit(StereoSignal* s, double rate, double ceiling) {
    const size_t n = s->l.size();
    const auto ahead = static_cast<size_t>(0.0015 * rate);
    std::vector<double> need(n);
    for (size_t i = 0; i < n; ++i) {
        const double peak = std::max(std::fabs(s->l[i]), std::fabs(s->r[i]));
        need[i] = peak > ceiling ? ceiling / peak : 1.0;
    }
    // The smallest need within the look-ahead (a monotonic queue), with the release.
    std::vector<double> hold(n);
    std::deque<size_t> q;
    const double recover = 1.0 - Decay(1.0 / (0.06 * rate));
    double released = 1.0;
    for (size_t i = 0, j = 0; i < n; ++i) {
        for (; j < n && j <= i + ahead; ++j) {
            while (!q.empty() && need[q.back()] >= need[j]) q.pop_back();
            q.push_back(j);
        }
        while (q.front() < i) q.pop_front();
        released = std::min(need[q.front()], released + (1.0 - released) * recover);
        hold[i] = released;
    }
    // A moving average over the look-ahead: each gain is the mean of holds that are each at
    // most the need of this sample, so it never exceeds that need.
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += hold[i];
        if (i > ahead) sum -= hold[i - ahead - 1];
        const double g = sum / static_cast<double>(std::min(i, ahead) + 1);
        const double held = std::min(g, need[i]);  // the first samples: the average is partial
        s->l[i] *= held;
        s->r[i] *= held;
    }
}

// The arrangement driven by the gain `drive` into the compressor and the limiter, with its
// highest sample at `peak` (in 16-bit steps), as interleaved 16-bit PCM.
inline std::vector<int16_t> MasterAt(const StereoSignal& mix, double rate, double drive,
                                     double peak) {
    StereoSignal s = mix;
    for (size_t i = 0; i < s.l.size(); ++i) s.l[i] *= drive, s.r[i] *= drive;
    Compress(&s, rate);
    Limit(&s, rate, 1.0);
    double highest = 0;
    for (size_t i = 0; i < s.l.size(); ++i)
        highest = std::max({highest, std::fabs(s.l[i]), std::fabs(s.r[i])});
    const double scale = highest > 0 ? peak / highest : 0.0;
    std::vector<int16_t> pcm(2 * s.l.size());
    for (size_t i = 0; i < s.l.size(); ++i) {
        pcm[2 * i] = static_cast<int16_t>(std::lround(s.l[i] * scale));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(s.r[i] * scale));
    }
    return pcm;
}

// Loudness of interleaved 16-bit stereo, LUFS.
inline double PcmLoudness(const std::vector<int16_t>& pcm, double rate) {
    const size_t frames = pcm.size() / 2;
    std::vector<double> l(frames), r(frames);
    for (size_t i = 0; i < frames; ++i) l[i] = pcm[2 * i], r[i] = pcm[2 * i + 1];
    return Loudness(l.data(), r.data(), frames, rate, 32768.0);
}

// A master of the loop at `target_lufs` (within 0.1 LU where the drive reaches it) peaking at
// full scale: 16-bit interleaved stereo, `seconds` long at `rate`.
inline std::vector<int16_t> Master(uint32_t rate, double seconds, double target_lufs,
                                   uint32_t seed = 1) {
    const StereoSignal mix = Arrangement(rate, seconds, seed);
    double low = 0.25, high = 64.0;  // drives from -12 to +36 dB, halved geometrically
    std::vector<int16_t> best;
    for (int step = 0; step < 24; ++step) {
        const double drive = std::sqrt(low * high);
        best = MasterAt(mix, rate, drive, 32767.0);
        const double lufs = PcmLoudness(best, rate);
        if (std::fabs(lufs - target_lufs) < 0.05) break;
        (lufs < target_lufs ? low : high) = drive;
    }
    return best;
}

// 16-bit stereo scaled by the gain `g`, rounded (0.5: 6 dB lower).
inline std::vector<int16_t> Scaled(const std::vector<int16_t>& pcm, double g) {
    std::vector<int16_t> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(pcm[i] * g), -32768L, 32767L));
    return out;
}

}  // namespace overlevel
