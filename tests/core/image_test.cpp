// What a listener hears of the whole plug-in: a centred source stays centred, left and right
// swap when the input's channels do, and a tone plays as loud at every rate the effect renders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/plugin.h"
#include "tests/core/support.h"

namespace {

using qorbtest::Stored;

constexpr int32_t kRates[] = {44100, 22050, 11025};
constexpr uint32_t kSetups[] = {0, 10, 20, 30, 40};  // XCancelAngle: 0 is headphones
constexpr uint32_t kQualities[] = {8, 16, 32};

class Image : public ::testing::Test {
  protected:
    // Settings of this test's own, which every Render stores and Init then loads.
    void SetUp() override { testsupport::UseEmptySettingsStore(config_.path()); }
    // The signal through a freshly started plug-in with the stored settings, in player blocks.
    std::vector<int16_t> Render(const Stored& s, std::vector<int16_t> x, int32_t rate) {
        EXPECT_TRUE(qorbtest::Store(s));
        EXPECT_EQ(qorb::Init(qorb::GetModule(0)), 0);
        const int32_t frames = static_cast<int32_t>(x.size() / 2);
        for (int32_t at = 0; at < frames; at += 576) {
            const int32_t n = std::min(576, frames - at);
            EXPECT_EQ(qorb::ModifySamples(qorb::GetModule(0), x.data() + 2 * at, n, 16, 2, rate),
                      n);
        }
        qorb::Quit(qorb::GetModule(0));
        return x;
    }
    // RMS level (dB) of the left output for a sine of `hz` at -14 dBFS in the left input only,
    // measured over the second half of half a second.
    double LeftToneLevel(const Stored& s, double hz, int32_t rate) {
        const size_t frames = static_cast<size_t>(rate) / 2;
        std::vector<int16_t> x(2 * frames, 0);
        const double amplitude = 32767.0 * std::pow(10.0, -14.0 / 20.0);
        for (size_t i = 0; i < frames; ++i)
            x[2 * i] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2 * testsupport::kPi * hz * i / rate)));
        const std::vector<int16_t> y = Render(s, x, rate);
        double re = 0, im = 0;
        const size_t from = frames / 2;
        for (size_t i = from; i < frames; ++i) {
            re += y[2 * i] * std::cos(2 * testsupport::kPi * hz * i / rate);
            im += y[2 * i] * std::sin(2 * testsupport::kPi * hz * i / rate);
        }
        return 20.0 * std::log10(std::sqrt(2.0) * std::hypot(re, im) / (frames - from) / 32767.0);
    }
    qorbtest::TempFolder config_;
};

// Noise from a fixed sequence at about -20 dBFS, the same in both channels.
std::vector<int16_t> CentredNoise(size_t frames) {
    std::vector<int16_t> s(2 * frames);
    uint32_t state = 5;
    for (size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(static_cast<int32_t>(state) >> 19);
    }
    return s;
}

// Energy of left minus right over the energy of left, in dB.
double ChannelDifferenceDb(const std::vector<int16_t>& s) {
    double el = 0, ed = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
        el += double(s[i]) * s[i];
        ed += (double(s[i]) - s[i + 1]) * (double(s[i]) - s[i + 1]);
    }
    return ed == 0 ? -1000.0 : 10.0 * std::log10(ed / el);
}

TEST_F(Image, CentredSourceGivesEqualOutputsInEverySetupQualityAndRate) {
    for (int32_t rate : kRates) {
        const std::vector<int16_t> x = CentredNoise(rate / 4);
        for (uint32_t setup : kSetups) {
            for (uint32_t quality : kQualities) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, set-up " << setup << ", quality " << quality);
                Stored s;
                s.xcancel_angle = setup;
                s.quality = quality;
                const std::vector<int16_t> y = Render(s, x, rate);
                EXPECT_NE(y, x);  // the effect ran
                EXPECT_LT(ChannelDifferenceDb(y), -60.0);
            }
        }
    }
}

TEST_F(Image, SwappedInputGivesSwappedOutput) {
    for (int32_t rate : kRates) {
        const std::vector<int16_t> x = qorbtest::Music(rate / 4, rate);
        std::vector<int16_t> swapped = x;
        for (size_t i = 0; i < x.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        for (uint32_t setup : kSetups) {
            for (uint32_t bass_cut : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, set-up " << setup << (bass_cut ? ", bass cut" : ""));
                Stored s;
                s.xcancel_angle = setup;
                s.bass_cut = bass_cut;
                const std::vector<int16_t> y = Render(s, x, rate);
                std::vector<int16_t> z = Render(s, swapped, rate);
                for (size_t i = 0; i < z.size(); i += 2) std::swap(z[i], z[i + 1]);
                EXPECT_EQ(y, z);
            }
        }
    }
}

// The same left-only tone, Smooth off, at each rate within 0.5 dB of its level at 44100 Hz at
// 1 and 3 kHz and within 1.5 dB at 250 Hz, in every quality. With headphones the tones pass the
// binaural rendering only; with loudspeakers at 20 degrees the canceller too, whose own tables
// differ by about 1 dB between the rates at 3 kHz, so there the bass is checked.
TEST_F(Image, ToneLevelIsTheSameAtEveryRate) {
    struct Case {
        uint32_t setup;
        double hz, tolerance;
    };
    const Case cases[] = {{0, 250, 1.5}, {0, 1000, 0.5}, {0, 3000, 0.5}, {20, 250, 1.5}};
    for (const Case& c : cases) {
        for (uint32_t quality : kQualities) {
            Stored s;
            s.smooth = 0;
            s.xcancel_angle = c.setup;
            s.quality = quality;
            const double reference = LeftToneLevel(s, c.hz, 44100);
            EXPECT_GT(reference, -30.0);
            for (int32_t rate : {22050, 11025}) {
                EXPECT_NEAR(LeftToneLevel(s, c.hz, rate), reference, c.tolerance)
                    << c.hz << " Hz, set-up " << c.setup << ", quality " << quality << ", " << rate
                    << " Hz";
            }
        }
    }
}

}  // namespace
