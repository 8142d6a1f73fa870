// The loudness behind the ReplayGain values: a signal of known loudness, the sample peak, and
// an album's loudness gated from its tracks' blocks as libebur128 gates the tracks together.
#include "host/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using halvora::GatedLoudness;
using halvora::LoudnessMeter;

// Interleaved stereo: a sine of `rms_db` dBFS RMS in both channels, `seconds` long.
std::vector<float> Sine(int rate, double hz, double rms_db, double seconds) {
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, rms_db / 20.0);
    std::vector<float> s(static_cast<size_t>(rate * seconds) * 2);
    for (size_t i = 0; i < s.size() / 2; ++i)
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// Music-like level changes: tone bursts at several levels with quiet gaps between them.
std::vector<float> Bursts(int rate, double first_db, int seed) {
    std::vector<float> s;
    for (int i = 0; i < 8; ++i) {
        const double db = first_db - 4.0 * ((i * 3 + seed) % 5);
        const std::vector<float> burst = Sine(rate, 300.0 + 170.0 * ((i + seed) % 4), db, 0.9);
        s.insert(s.end(), burst.begin(), burst.end());
        s.insert(s.end(), static_cast<size_t>(rate * 0.35) * 2, 0.0f);  // below the gates
    }
    return s;
}

double Measure(LoudnessMeter& meter, const std::vector<float>& s, int rate, size_t chunk) {
    EXPECT_TRUE(meter.Open(2, rate));
    for (size_t at = 0; at < s.size() / 2; at += chunk)
        meter.Add(s.data() + 2 * at, std::min(chunk, s.size() / 2 - at));
    return meter.Loudness();
}

TEST(Loudness, SineOfKnownLevelGivesItsReplayGain) {
    // BS.1770's K-weighting is 0 dB at 1 kHz once its -0.691 dB offset is counted, and the two
    // channels' powers add: a stereo sine of -20 dBFS RMS per channel is -20 + 10 log10(2) =
    // -16.99 LUFS, so its ReplayGain 2.0 gain to -18 LUFS is -1.01 dB.
    const double expected = -20.0 + 10.0 * std::log10(2.0);
    for (int rate : {44100, 48000, 96000}) {
        for (size_t chunk : {size_t{1}, size_t{441}, size_t{8192}}) {
            LoudnessMeter meter;
            const double loudness = Measure(meter, Sine(rate, 1000.0, -20.0, 5.0), rate, chunk);
            EXPECT_NEAR(loudness, expected, 0.1) << rate << " Hz, chunks of " << chunk;
            EXPECT_NEAR(halvora::ReplayGainFor(loudness), -18.0 - expected, 0.1);
            // The sample peak of a sine is its amplitude: sqrt(2) times its RMS.
            EXPECT_NEAR(meter.Peak(), std::sqrt(2.0) * 0.1, 1e-4) << rate;
        }
    }
}

TEST(Loudness, SilenceAndShortAudioHaveNoLoudness) {
    LoudnessMeter silent;
    EXPECT_FALSE(std::isfinite(Measure(silent, std::vector<float>(2 * 44100 * 3), 44100, 1000)));
    EXPECT_TRUE(silent.blocks().size() > 20u);
    LoudnessMeter short_one;  // less than one 400 ms block
    EXPECT_FALSE(std::isfinite(Measure(short_one, Sine(44100, 1000.0, -20.0, 0.3), 44100, 512)));
    EXPECT_TRUE(short_one.blocks().empty());
    EXPECT_GT(short_one.Peak(), 0.1);  // the frames still count for the peak
}

TEST(Loudness, BlocksGateAsLibebur128Does) {
    // One track: the blocks handed over give the track's own integrated loudness.
    const int rate = 44100;
    const std::vector<float> a = Bursts(rate, -12.0, 0);
    const std::vector<float> b = Bursts(rate, -25.0, 3);
    LoudnessMeter meter_a;
    LoudnessMeter meter_b;
    const double la = Measure(meter_a, a, rate, 4410 * 3 + 17);
    const double lb = Measure(meter_b, b, rate, 999);
    EXPECT_NEAR(GatedLoudness(meter_a.blocks()), la, 1e-9);
    EXPECT_NEAR(GatedLoudness(meter_b.blocks()), lb, 1e-9);

    // Two tracks: all their blocks gated together are the album's loudness, as libebur128
    // measures the two as one programme; it is not the mean of the tracks' values.
    std::vector<double> album = meter_a.blocks();
    album.insert(album.end(), meter_b.blocks().begin(), meter_b.blocks().end());
    ebur128_state* states[2] = {ebur128_init(2, rate, EBUR128_MODE_I),
                                ebur128_init(2, rate, EBUR128_MODE_I)};
    ebur128_add_frames_float(states[0], a.data(), a.size() / 2);
    ebur128_add_frames_float(states[1], b.data(), b.size() / 2);
    double together = 0.0;
    ASSERT_EQ(ebur128_loudness_global_multiple(states, 2, &together), EBUR128_SUCCESS);
    EXPECT_NEAR(GatedLoudness(album), together, 1e-9);
    EXPECT_GT(std::fabs(together - (la + lb) / 2), 0.5);
    for (ebur128_state*& st : states) ebur128_destroy(&st);
}

}  // namespace
