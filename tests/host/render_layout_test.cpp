// 5.1 and 7.1 files through the command: each channel finds its place by the file's channel map,
// the Vorbis order of Ogg files, the standard order, or --layout; a layout that cannot be
// placed is refused with the reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "command_fixture.h"

// libvorbisenc keeps a few kilobytes of a multichannel encoder's set-up to the end of the
// process (its own leak, in the test's writing of 5.1 Ogg files, never in the command).
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:vorbis_encode_setup_init\n";
}

namespace halvora_test {
namespace {

constexpr int kRate = 48000;

// One second of noise in channel `loud` of `channels`, silence in the others, written with
// `format` and, when given, a channel map.
void WriteChannel(const std::string& path, int format, int channels, int loud,
                  const std::vector<int>& map = {}) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!map.empty()) {
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(map.data()),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
    }
    std::vector<float> frames(static_cast<size_t>(kRate) * channels, 0.0f);
    uint32_t state = 99;
    for (int i = 0; i < kRate; ++i) {
        state = state * 1664525u + 1013904223u;
        frames[static_cast<size_t>(i) * channels + loud] =
            0.2f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    sf_writef_float(f, frames.data(), kRate);
    sf_close(f);
}

// The output's right channel level over its left, in dB; NaN when it is not stereo.
double RightOverLeft(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.channels != 2) {
        if (f) sf_close(f);
        return std::nan("");
    }
    std::vector<float> x(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    double l = 0, r = 0;
    for (size_t i = 0; i + 1 < x.size(); i += 2) {
        l += static_cast<double>(x[i]) * x[i];
        r += static_cast<double>(x[i + 1]) * x[i + 1];
    }
    return 10 * std::log10(r / l);
}

using Layouts = Command;

// Where the loud channel ends up, with headphones: the side it is heard on (+1 right, 0 the
// middle, -1 left).
TEST_F(Layouts, EachChannelFindsItsPlace) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    struct Case {
        const char* what;
        const char* file;
        int format, channels, loud;
        const char* layout;  // --layout, or ""
        int side;
    };
    const Case cases[] = {
        {"5.1 WAV, front right", "a.wav", wav, 6, 1, "", +1},
        {"5.1 WAVE_FORMAT_EXTENSIBLE, front right", "k.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6,
         1, "", +1},
        {"5.1 WAV, centre", "b.wav", wav, 6, 2, "", 0},
        {"5.1 WAV, surround left", "c.wav", wav, 6, 4, "", -1},
        {"7.1 FLAC, side right", "d.flac", flac, 8, 7, "", +1},
        {"7.1 FLAC, back left", "e.flac", flac, 8, 4, "", -1},
        // Vorbis order: FL FC FR BL BR LFE.
        {"5.1 Vorbis, front right", "f.ogg", vorbis, 6, 2, "", +1},
        {"5.1 Vorbis, centre", "g.ogg", vorbis, 6, 1, "", 0},
        {"5.1 Vorbis, LFE", "h.ogg", vorbis, 6, 5, "", 0},
        // --layout wins over the file: the first two channels exchanged.
        {"--layout, front left", "i.wav", wav, 6, 1, "FR,FL,FC,LFE,BL,BR", -1},
        {"--layout 7.1 on a FLAC", "j.flac", flac, 8, 6, "7.1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteChannel(Path(c.file), c.format, c.channels, c.loud);
        std::string line = std::string("$H render -q --speakers headphones ") + c.file + " out.wav";
        if (*c.layout) line += std::string(" --layout ") + c.layout;
        const Result r = Run(line);
        ASSERT_EQ(r.status, 0) << r.err;
        const double right_over_left = RightOverLeft(Path("out.wav"));
        ASSERT_FALSE(std::isnan(right_over_left)) << "the output is not stereo";
        if (c.side == 0) {
            EXPECT_NEAR(right_over_left, 0.0, 0.05);
        } else {
            EXPECT_GT(right_over_left * c.side, 3.0) << right_over_left;
        }
    }
}

// A layout the chain cannot place is refused, naming the file and the reason.
TEST_F(Layouts, UnplaceableLayoutsAreRefused) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteChannel(Path("four.wav"), wav, 4, 0);
    WriteChannel(Path("six.wav"), wav, 6, 0);
    // WAVE_FORMAT_EXTENSIBLE carries the channel mask.
    WriteChannel(
        Path("tops.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 0,
        {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
         SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT});
    struct Case {
        const char* line;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"$H render tops.wav out.wav", 1,
         "tops.wav: its channel 5 has no place in stereo, 5.1 or 7.1 (give the layout with "
         "--layout)"},
        {"$H render four.wav out.wav --layout 5.1", 1,
         "--layout 5.1 has 6 channels, four.wav has 4"},
        {"$H render six.wav out.wav --layout 7.1", 1, "--layout 7.1 has 8 channels, six.wav has 6"},
        {"$H render six.wav out.wav --layout FL,FR,FC,LFE,BL,XX", 2,
         "--layout: 'FL,FR,FC,LFE,BL,XX' is not a layout"},
        {"$H render six.wav out.wav --layout FL,FR,FC,LFE,BL,BL", 2, "the layout names BL twice"},
        {"$H render six.wav out.wav --layout FL,FR,FC,BL,BR,SL", 2, "cannot be placed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("out.wav")));
        fs::remove(Path("out.wav"));
    }
    // With --layout the top channels are given places and the file renders.
    const Result r = Run("$H render -q tops.wav out.wav --layout FL,FR,FC,LFE,SL,SR");
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace halvora_test
