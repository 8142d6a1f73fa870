// 5.1 and 7.1 input through the float chain: noise in one channel at a time reaches the ears
// with the interaural time and level differences of that channel's place, with headphones and,
// through the designed canceller, at the simulated KEMAR ears between two loudspeakers; the
// centre reaches both ears alike and the LFE is not placed at all.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chain/channel_layout.h"
#include "chain/float_chain.h"
#include "sofa/set_cues.h"
#include "tools/binaural_check/ear_model.h"
#include "xtalk/ears.h"
#include "xtalk/sets.h"

namespace {

using surround::Channel;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 8192;
constexpr int kLoudspeakers = 20;

struct Pair {
    std::vector<double> left, right;
};

// The chain's response to an impulse in `channel` alone, once the chain has run a moment (the
// virtual loudspeakers stand at their places from the first block in 5.1 and 7.1).
Pair Render(const surround::ChannelLayout& layout, int channel,
            const surround::ChainSettings& settings, uint32_t rate = kRate) {
    surround::FloatChain chain;
    const char* problem = nullptr;
    EXPECT_TRUE(chain.Prepare(rate, {}, &problem, {}, layout)) << problem;
    EXPECT_TRUE(chain.PrepareCanceller(settings, &problem)) << problem;
    std::vector<std::vector<float>> in(layout.channels, std::vector<float>(kFrames, 0.0f));
    in[channel][0] = 0.5f;
    std::vector<float> l(kFrames), r(kFrames);
    for (uint32_t at = 0; at < kFrames; at += 512) {
        const float* block[surround::kMaxChannels] = {};
        for (int c = 0; c < layout.channels; ++c) block[c] = in[c].data() + at;
        chain.ProcessChannels(settings, true, block, l.data() + at, r.data() + at, 512);
    }
    return {std::vector<double>(l.begin(), l.end()), std::vector<double>(r.begin(), r.end())};
}

// The level of a response in a band, from its spectrum on a 1/16-octave grid.
double BandEnergy(const std::vector<double>& h, double from, double to, uint32_t rate = kRate) {
    double energy = 0;
    for (double f = from; f < to; f *= std::pow(2.0, 1.0 / 16)) {  // NOLINT(cert-flp30-c)
        std::complex<double> sum = 0;
        for (size_t i = 0; i < h.size(); ++i)
            sum += h[i] * std::polar(1.0, -2 * M_PI * f * static_cast<double>(i) / rate);
        energy += std::norm(sum);
    }
    return energy;
}

struct Cues {
    double itd_us;  // how much later the left ear hears it
    double ild_db;  // the right ear's level over the left's, 1 to 4 kHz
};

// The band where the canceller works and the head shadows: its level difference there.
constexpr double kIldFrom = 1000, kIldTo = 4000;

Cues Measure(const Pair& ears, uint32_t rate = kRate) {
    const auto length = ears.left.size();
    const double lag = sofa::InterauralLagSeconds(ears.left.data(), ears.right.data(), length,
                                                  static_cast<int>(rate));
    return {1e6 * lag, 10 * std::log10(BandEnergy(ears.right, kIldFrom, kIldTo, rate) /
                                       BandEnergy(ears.left, kIldFrom, kIldTo, rate))};
}

// What the set itself gives a place: the pair the binaural filter plays (its records with the
// ITD line between them).
Cues Expected(float azimuth) {
    std::string problem;
    const xtalk::SetPointer set = xtalk::BuiltInSet(kRate, &problem);
    EXPECT_NE(set, nullptr) << problem;
    sofa::Cues cues;
    EXPECT_TRUE(sofa::CuesAt(*set, azimuth, 0.0, &cues));
    // The level difference in the same band, from the records themselves.
    const int ring = xtalk::EarLevelRing(*set);
    const int n = set->azimuth_counts[ring];
    int k = static_cast<int>(std::lround(std::fmod(azimuth + 360.0, 360.0) * n / 360.0)) % n;
    const bool mirrored = k >= set->stored_azimuth_counts[ring];
    if (mirrored) k = (n - k) % n;
    const int stride = set->stored_taps + set->extra_length;
    const float* a =
        set->coefficients + static_cast<size_t>(set->ring_starts[ring] + k) * 2 * stride;
    std::vector<double> left(a, a + set->stored_taps),
        right(a + stride, a + stride + set->stored_taps);
    if (mirrored) std::swap(left, right);
    return {1e6 * cues.itd_seconds, 10 * std::log10(BandEnergy(right, kIldFrom, kIldTo) /
                                                    BandEnergy(left, kIldFrom, kIldTo))};
}

class Multichannel : public ::testing::TestWithParam<int> {};

// Every channel's place, as a table: the cues at the ears against the set's own for that
// place, with headphones (the ears' signals are the output) and at the KEMAR ears in front of
// loudspeakers at 20 degrees through the designed canceller.
TEST_P(Multichannel, EachChannelGivesTheCuesOfItsPlace) {
    surround::ChannelLayout layout;
    ASSERT_TRUE(surround::StandardLayout(GetParam(), &layout));
    chain_check::EarModel ears;
    ASSERT_TRUE(ears.Open(HALVORA_KEMAR_SOFA, kRate, kLoudspeakers, 8192));
    surround::ChainSettings headphones;
    headphones.smooth = false;
    headphones.quality = surround::kHighQualityTaps;
    headphones.loudspeakers = surround::kHeadphones;
    surround::ChainSettings speakers = headphones;
    speakers.loudspeakers = kLoudspeakers;
    speakers.designed_canceller = true;

    std::printf("%-4s %8s | %9s %8s | %9s %8s | %9s %8s\n", "", "azimuth", "set ITD", "ILD",
                "phones", "ILD", "speakers", "ILD");
    for (int c = 0; c < layout.channels; ++c) {
        const Channel channel = layout.order[c];
        if (channel == Channel::kLowFrequency) continue;
        const float azimuth = surround::ChannelAzimuth(channel, layout);
        SCOPED_TRACE(surround::DescribeLayout(layout) + ", channel " + std::to_string(c));
        const Cues expected = Expected(azimuth);
        const Cues phones = Measure(Render(layout, c, headphones));
        const Pair feeds = Render(layout, c, speakers);
        const Pair at_ears{ears.LeftEar(feeds.left, feeds.right, 0, kFrames),
                           ears.LeftEar(feeds.right, feeds.left, 0, kFrames)};
        const Cues heard = Measure(at_ears);
        std::printf("%-4d %8.0f | %6.0f us %+5.1f dB | %6.0f us %+5.1f dB | %6.0f us %+5.1f dB\n",
                    c, azimuth, expected.itd_us, expected.ild_db, phones.itd_us, phones.ild_db,
                    heard.itd_us, heard.ild_db);
        // Signs: a place on the right is heard sooner and louder on the right.
        const double side = azimuth > 0 && azimuth < 180 ? 1 : azimuth == 0 ? 0 : -1;
        if (side != 0) {
            EXPECT_EQ(phones.itd_us > 0, side > 0);
            EXPECT_EQ(heard.itd_us > 0, side > 0);
            EXPECT_EQ(heard.ild_db > 0, side > 0);
        }
        // With headphones the ears get the set's pair (the quality's taps of it). Between the
        // loudspeakers the KEMAR ears are the measured head, of which the set is the
        // equalised, minimum-phase, shortened form the canceller is designed from: what the
        // cancellation leaves moves the cues a little, most where the head shadow is deep.
        EXPECT_NEAR(phones.itd_us, expected.itd_us, 15);
        EXPECT_NEAR(phones.ild_db, expected.ild_db, 0.5);
        EXPECT_NEAR(heard.itd_us, expected.itd_us, 40);
        EXPECT_NEAR(heard.ild_db, expected.ild_db, 4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Multichannel, ::testing::Values(6, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 6 ? std::string("FivePointOne")
                                                    : std::string("SevenPointOne");
                         });

// The centre is straight ahead: both ears get the same samples, with headphones and through
// either canceller. The LFE is placed nowhere: both ears alike, and nothing left above the
// bass.
TEST(MultichannelCentre, CentreAndLowFrequencyReachBothEarsAlike) {
    const surround::ChannelLayout layout = surround::Layout71();
    for (float loudspeakers : {surround::kHeadphones, 20.0f}) {
        for (bool designed : {false, true}) {
            surround::ChainSettings s;
            s.loudspeakers = loudspeakers;
            s.designed_canceller = designed;
            for (int c : {2, 3}) {
                SCOPED_TRACE(std::to_string(c) + " at " + std::to_string(loudspeakers));
                const Pair out = Render(layout, c, s);
                double energy = 0, difference = 0;
                for (size_t i = 0; i < out.left.size(); ++i) {
                    energy += out.left[i] * out.left[i];
                    difference += std::fabs(out.left[i] - out.right[i]);
                }
                EXPECT_GT(energy, 1e-4);
                EXPECT_EQ(difference, 0.0);
            }
        }
    }
    // The LFE with headphones: its own level in the bass, above 500 Hz more than 40 dB down.
    surround::ChainSettings s;
    s.loudspeakers = surround::kHeadphones;
    const Pair lfe = Render(layout, 3, s);
    auto level_db = [&](double f) {
        return 10 * std::log10(BandEnergy(lfe.left, f, f * 1.01) / 0.25);
    };
    EXPECT_NEAR(level_db(40), 0.0, 0.5);
    for (double f : {500.0, 1000.0, 4000.0}) EXPECT_LT(level_db(f), -40.0) << f << " Hz";
}

// The same places through ffmpeg's sofalizer with the KEMAR measurements: a 7.1 file with an
// impulse in one channel after another, rendered to headphones by both. The two differ in
// what they are made of (sofalizer convolves the raw measurements; the chain plays the
// diffuse-field equalised, minimum-phase set with the delay apart), not in where they put a
// channel: the cues agree within 30 us and 1.5 dB.
TEST(MultichannelAgainstSofalizer, TheCuesOfEveryPlaceAgree) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    // sofalizer renders at the measurements' own rate.
    constexpr uint32_t kSofaRate = 44100;
    char folder[] = "/tmp/halvora-sofalizer-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string in = std::string(folder) + "/in.wav", out = std::string(folder) + "/out.wav";
    const surround::ChannelLayout layout = surround::Layout71();
    constexpr int kChannels = 8;
    {
        SF_INFO info{};
        info.samplerate = kSofaRate;
        info.channels = kChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        int map[kChannels] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                              SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                              SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                              SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
        std::vector<float> frames(static_cast<size_t>(kChannels) * kFrames * kChannels, 0.0f);
        for (int c = 0; c < kChannels; ++c)
            frames[(static_cast<size_t>(c) * kFrames) * kChannels + c] = 0.5f;
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(kFrames) * kChannels);
        sf_close(f);
    }
    // Azimuths counter-clockwise, as SOFA counts them.
    const std::string command =
        "ffmpeg -nostdin -v error -i " + in +
        " -af \"sofalizer=sofa=" HALVORA_KEMAR_SOFA
        ":type=time:normalize=0:speakers=FL 30|FR 330|FC 0|BL 150|BR 210|SL 90|SR 270\" "
        "-c:a pcm_f32le -y " +
        out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(info.channels, 2);
    std::vector<float> stereo(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, stereo.data(), info.frames);
    sf_close(f);
    std::filesystem::remove_all(folder);

    surround::ChainSettings headphones;
    headphones.smooth = false;
    headphones.quality = surround::kHighQualityTaps;
    headphones.loudspeakers = surround::kHeadphones;
    for (int c = 0; c < kChannels; ++c) {
        if (layout.order[c] == Channel::kLowFrequency) continue;
        SCOPED_TRACE("channel " + std::to_string(c));
        Pair theirs;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const size_t at = static_cast<size_t>(c) * kFrames + i;
            theirs.left.push_back(at < stereo.size() / 2 ? stereo[2 * at] : 0.0);
            theirs.right.push_back(at < stereo.size() / 2 ? stereo[2 * at + 1] : 0.0);
        }
        const Cues ours = Measure(Render(layout, c, headphones, kSofaRate), kSofaRate);
        const Cues sofalizer = Measure(theirs, kSofaRate);
        std::printf("channel %d at %4.0f: ours %5.0f us %+5.1f dB, sofalizer %5.0f us %+5.1f dB\n",
                    c, surround::ChannelAzimuth(layout.order[c], layout), ours.itd_us, ours.ild_db,
                    sofalizer.itd_us, sofalizer.ild_db);
        EXPECT_NEAR(ours.itd_us, sofalizer.itd_us, 30);
        EXPECT_NEAR(ours.ild_db, sofalizer.ild_db, 1.5);
    }
}

}  // namespace
