// simulate.cpp - the simulated listener (xtalk/simulate.h).
#include "xtalk/simulate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "xtalk/ears.h"
#include "xtalk/fft.h"

namespace xtalk {

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 343.0;  // m/s

// Zero-pads x to n points, or drops samples past n, and returns its n / 2 + 1 bins as complex
// values. Each call plans a new transform.
Spectrum Transform(const std::vector<double>& x, int n) {
    RealFft<double> fft(n);
    std::vector<double> padded(static_cast<size_t>(n), 0.0);
    std::copy_n(x.begin(), std::min(x.size(), padded.size()), padded.begin());
    std::vector<double> re(static_cast<size_t>(fft.bins())), im(re.size());
    fft.Forward(padded.data(), re.data(), im.data());
    Spectrum s(re.size());
    for (size_t k = 0; k < s.size(); ++k) s[k] = {re[k], im[k]};
    return s;
}

// The ears' responses to a loudspeaker at `azimuth` degrees, `distance` metres from the centre
// of the design head, for the head as placed.
EarPair EarsFor(const tuvo::HrtfSet& set, double azimuth, const Head& head, int n) {
    // Places the loudspeaker around the design centre and measures it from the shifted head. With
    // azimuth 30, distance 1 and shift 0.1, x = 0.4, y = 0.866 and r = 0.954, and the head sees it
    // at 24.8 degrees before the turn is taken off.
    const double a = azimuth * kPi / 180.0;
    const double x = head.distance * std::sin(a) - head.shift;
    const double y = head.distance * std::cos(a);
    const double r = std::hypot(x, y);
    const double seen = std::atan2(x, y) * 180.0 / kPi - head.turn;
    // The extra path in samples of the set's rate, negative when the loudspeaker is nearer: -6.45
    // samples for the example at 48000 Hz, and 1.55 after the 8 added below. The gain distance / r
    // is the inverse-distance level.
    const double delay = (r - head.distance) / kSpeedOfSound * set.rate;
    // The whole-sample part of the extra path stays non-negative: a fixed delay added to both
    // loudspeakers changes nothing heard.
    return SetEars(set, seen, n, set.rate, delay + 8.0, head.distance / r);
}

std::array<double, kOctaves.size()> BandEnergy(const Spectrum& s, int n, int rate) {
    std::array<double, kOctaves.size()> e{};
    // Starts at bin 1, leaving out 0 Hz. A bin counts toward band b when centre / sqrt 2 <= f <
    // centre * sqrt 2, for example 707 to 1414 Hz for 1 kHz, so adjacent bands share no bin.
    for (size_t k = 1; k < s.size(); ++k) {
        const double f = static_cast<double>(k) * rate / n;
        for (size_t b = 0; b < kOctaves.size(); ++b)
            if (f >= kOctaves[b] / std::sqrt(2.0) && f < kOctaves[b] * std::sqrt(2.0))
                e[b] += std::norm(s[k]);
    }
    return e;
}

}  // namespace

// Feeds each binaural channel only to its own loudspeaker, with unit gain and no delay.
Responses PlainStereo() {
    return {{1.0}, {0.0}, {0.0}, {1.0}};
}

// Widens each float response to double, keeping the order.
Responses ResponsesOf(const std::vector<float> (&r)[4]) {
    return {{r[0].begin(), r[0].end()},
            {r[1].begin(), r[1].end()},
            {r[2].begin(), r[2].end()},
            {r[3].begin(), r[3].end()}};
}

// Gathers the four filters into the array form so that both overloads convert the same way.
Responses ResponsesOf(const Filters& f) {
    const std::vector<float> filters[4] = {f.ll, f.lr, f.rl, f.rr};
    return ResponsesOf(filters);
}

Figures Simulate(const tuvo::HrtfSet& ears, int angle, const Head& head, const Responses& c) {
    // Sizes the transform: the smallest power of two from 1024 up that is at least 2 * longest +
    // 1024, then doubled. For example, longest 2048 needs 5120, gives 8192, and then n = 16384.
    const size_t longest = std::max({c.ll.size(), c.lr.size(), c.rl.size(), c.rr.size()});
    int n = 1024;
    while (static_cast<size_t>(n) < 2 * longest + 1024) n *= 2;
    n *= 2;
    const int rate = ears.rate;
    // The left loudspeaker stands at -angle, to the listener's left, and the right one at +angle.
    const EarPair left_speaker = EarsFor(ears, -angle, head, n);
    const EarPair right_speaker = EarsFor(ears, angle, head, n);
    const Spectrum ll = Transform(c.ll, n), lr = Transform(c.lr, n), rl = Transform(c.rl, n),
                   rr = Transform(c.rr, n);

    Figures fig;
    std::array<double, kOctaves.size()> separation{}, colour{};
    for (int channel = 0; channel < 2; ++channel) {
        // The loudspeaker feeds for an impulse on this binaural channel, and what each ear hears.
        const Spectrum& to_left = channel == 0 ? ll : lr;
        const Spectrum& to_right = channel == 0 ? rl : rr;
        Spectrum intended(to_left.size()), other(to_left.size()), plain(to_left.size());
        // Each ear sums both loudspeakers' feeds, each through that loudspeaker's path to the ear,
        // bin by bin.
        for (size_t k = 0; k < to_left.size(); ++k) {
            const cd ear_l =
                left_speaker.left[k] * to_left[k] + right_speaker.left[k] * to_right[k];
            const cd ear_r =
                left_speaker.right[k] * to_left[k] + right_speaker.right[k] * to_right[k];
            intended[k] = channel == 0 ? ear_l : ear_r;
            other[k] = channel == 0 ? ear_r : ear_l;
            // Plain stereo for this channel is its own loudspeaker heard at its own ear, with no
            // canceller.
            plain[k] = channel == 0 ? left_speaker.left[k] : right_speaker.right[k];
        }
        const auto e_in = BandEnergy(intended, n, rate);
        const auto e_other = BandEnergy(other, n, rate);
        const auto e_plain = BandEnergy(plain, n, rate);
        for (size_t b = 0; b < kOctaves.size(); ++b) {
            // Each channel adds half its dB, so the totals are the mean over the two channels.
            separation[b] += 0.5 * 10.0 * std::log10(e_in[b] / e_other[b]);
            colour[b] += 0.5 * 10.0 * std::log10(e_in[b] / e_plain[b]);
        }
    }
    double sum = 0.0;
    int count = 0;
    for (size_t b = 0; b < kOctaves.size(); ++b) {
        // A band is kept only when its upper edge fits under half the rate. At 16000 Hz the 8 kHz
        // band, which reaches 11314 Hz, reads NaN.
        const bool carried = kOctaves[b] * std::sqrt(2.0) <= 0.5 * rate;
        fig.separation[b] = carried ? separation[b] : std::numeric_limits<double>::quiet_NaN();
        fig.colour[b] = carried ? colour[b] : std::numeric_limits<double>::quiet_NaN();
        if (!carried) continue;
        // largest_colour starts at 0 and takes the largest magnitude over the kept bands.
        fig.largest_colour = std::max(fig.largest_colour, std::fabs(colour[b]));
        // Only kept bands from 250 Hz to 4 kHz enter the mean; if none is kept, the mean is NaN.
        if (kOctaves[b] >= 250 && kOctaves[b] <= 4000) {
            sum += separation[b];
            ++count;
        }
    }
    fig.mean_separation = count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
    return fig;
}

}  // namespace xtalk
