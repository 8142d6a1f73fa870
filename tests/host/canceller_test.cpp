// halvora canceller end to end: the exported file holds the designer's filters in the order a
// convolver needs them and they cancel at simulated ears; refused inputs say why and leave no
// file behind; the pictures are valid PNG and SVG files.
#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "host/canceller_command.h"
#include "tests/host/command_fixture.h"
#include "xtalk/design.h"
#include "xtalk/simulate.h"

namespace {

using namespace halvora_test;

struct FloatFile {
    SF_INFO info{};
    std::vector<std::vector<float>> channels;
};

FloatFile ReadFloats(const std::string& path) {
    FloatFile f;
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &f.info);
    if (!sf) return f;
    std::vector<float> frames(static_cast<size_t>(f.info.frames * f.info.channels));
    sf_readf_float(sf, frames.data(), f.info.frames);
    sf_close(sf);
    f.channels.resize(static_cast<size_t>(f.info.channels));
    for (size_t i = 0; i < frames.size(); ++i)
        f.channels[i % f.channels.size()].push_back(frames[i]);
    return f;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The designer's filters for the built-in set, computed here as the command does.
xtalk::Filters Designed(int rate, int angle) {
    halvora::NamedSet set;
    std::string problem;
    xtalk::Filters filters;
    EXPECT_TRUE(halvora::FindSet("kemar", rate, &set, &problem)) << problem;
    if (set.set) {
        EXPECT_TRUE(
            xtalk::Design(*set.set, rate, angle, xtalk::Form::kStandard, &filters, &problem))
            << problem;
    }
    return filters;
}

using CancellerCommand = Command;

TEST_F(CancellerCommand, ExportWritesTheDesignedFiltersInConvolverOrder) {
    const struct {
        const char* options;
        int rate;
        bool quiet;
    } cases[] = {
        {"--rate 11025", 11025, false},
        {"--rate=22050 --hrtf kemar", 22050, false},
        {"", 44100, false},  // the default rate
        {"--rate 48000 -q", 48000, true},
        {"--hrtf=kemar --rate 88200", 88200, false},
        {"--rate 96000 --quiet", 96000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string name = "f" + std::to_string(c.rate) + ".wav";
        const Result r = Run("$H canceller export " + name + " --speakers 30 " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const xtalk::Filters want = Designed(c.rate, 30);
        if (c.quiet) {
            EXPECT_EQ(r.err, "");
        } else {
            const std::string line = "wrote 4 filters of " + std::to_string(want.layout.taps) +
                                     " taps (30 degrees, " + std::to_string(c.rate) +
                                     " Hz, delay " + std::to_string(want.layout.delay) +
                                     " samples = ";
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("to " + name), std::string::npos) << r.err;
        }
        const FloatFile f = ReadFloats(Path(name));
        EXPECT_EQ(f.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(f.info.samplerate, c.rate);
        ASSERT_EQ(f.info.channels, 4);
        EXPECT_EQ(f.info.frames, want.layout.taps);
        EXPECT_EQ(f.channels[0], want.ll);
        EXPECT_EQ(f.channels[1], want.lr);
        EXPECT_EQ(f.channels[2], want.rl);
        EXPECT_EQ(f.channels[3], want.rr);
        // The built-in set is left/right symmetric, and so are its filters.
        EXPECT_EQ(f.channels[0], f.channels[3]);
        EXPECT_EQ(f.channels[1], f.channels[2]);
    }
}

TEST_F(CancellerCommand, ExportedFiltersCancelTheCrosstalkAtTheEars) {
    ASSERT_EQ(Run("$H canceller export f.wav --speakers 30 -q").status, 0);
    const FloatFile f = ReadFloats(Path("f.wav"));
    ASSERT_EQ(f.channels.size(), 4u);
    const auto peak = [](const std::vector<float>& x) {
        return static_cast<int>(
            std::max_element(x.begin(), x.end(),
                             [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
            x.begin());
    };
    // The direct filter passes the channel at the modelling delay; the crossed one sends an
    // inverted copy a little later, timed to meet the crosstalk around the head.
    const int delay = xtalk::LayoutFor(44100, xtalk::Form::kStandard).delay;
    EXPECT_EQ(peak(f.channels[0]), delay);
    EXPECT_GT(f.channels[0][static_cast<size_t>(delay)], 0.0f);
    const int crossed = peak(f.channels[1]);
    EXPECT_GT(crossed, delay);
    EXPECT_LT(f.channels[1][static_cast<size_t>(crossed)], 0.0f);

    // Through the file's channels, as a convolver would apply them, the simulated ears hear each
    // channel far above the other; plain stereo gives a few dB.
    halvora::NamedSet set;
    std::string problem;
    ASSERT_TRUE(halvora::FindSet("kemar", 44100, &set, &problem)) << problem;
    const auto as_double = [](const std::vector<float>& x) {
        return std::vector<double>(x.begin(), x.end());
    };
    const xtalk::Responses file = {as_double(f.channels[0]), as_double(f.channels[1]),
                                   as_double(f.channels[2]), as_double(f.channels[3])};
    const double plain = xtalk::Simulate(*set.set, 30, {}, xtalk::PlainStereo()).mean_separation;
    const double cancelled = xtalk::Simulate(*set.set, 30, {}, file).mean_separation;
    EXPECT_LT(plain, 10.0);
    EXPECT_GT(cancelled, plain + 30.0);
}

// What the export promises: rendering with the designed canceller is the headphone rendering
// through the exported filters, up to the 16-bit rounding of the two renders. The command keeps
// the rendered file in step with its input, so the filters' modelling delay is taken out again.
TEST_F(CancellerCommand, RenderEqualsTheHeadphoneRenderThroughTheExportedFilters) {
    const int rate = 44100, frames = rate * 3 / 2;
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(Path("noise.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<int16_t> s(2 * static_cast<size_t>(frames));
        uint32_t seed = 5;
        for (int16_t& v : s) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int32_t>(seed >> 20) - 2048);
        }
        sf_writef_short(f, s.data(), frames);
        sf_close(f);
    }
    ASSERT_EQ(Run("$H canceller export f.wav --speakers 30 -q").status, 0);
    ASSERT_EQ(Run("$H render -q --no-smooth --speakers headphones noise.wav h.wav").status, 0);
    const Result r =
        Run("$H render -q --no-smooth --canceller designed --speakers 30 noise.wav d.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio h = Read(Path("h.wav")), d = Read(Path("d.wav"));
    const FloatFile f = ReadFloats(Path("f.wav"));
    ASSERT_EQ(f.channels.size(), 4u);
    ASSERT_EQ(d.frames(), static_cast<size_t>(frames)) << "the render is as long as its input";
    ASSERT_EQ(h.frames(), d.frames());
    const size_t taps = f.channels[0].size(), delay = 512;
    double error = 0.0, level = 0.0;
    for (size_t t = taps; t + delay < d.frames(); ++t) {
        for (int out = 0; out < 2; ++out) {
            const std::vector<float>& from_left = f.channels[out == 0 ? 0 : 2];
            const std::vector<float>& from_right = f.channels[out == 0 ? 1 : 3];
            double want = 0.0;
            for (size_t j = 0; j < taps; ++j) {
                const size_t at = t + delay - j;
                want += from_left[j] * double(h.samples[2 * at]) +
                        from_right[j] * double(h.samples[2 * at + 1]);
            }
            const double got = d.samples[2 * t + out];
            error += (got - want) * (got - want);
            level += want * want;
        }
    }
    EXPECT_LT(10.0 * std::log10(error / level), -50.0);
}

TEST_F(CancellerCommand, RefusedInputsSayWhyAndLeaveNoFile) {
    // Outputs whose name is taken by a folder: the file is written, and the rename fails.
    fs::create_directory(Path("taken.wav"));
    fs::create_directory(Path("taken.png"));
    const struct {
        const char* line;
        int status;
        const char* message;
    } cases[] = {
        {"$H canceller export out.wav --speakers 4", 2, "from 5 to 60 degrees"},
        {"$H canceller export out.wav --speakers 61", 2, "not '61'"},
        {"$H canceller export out.wav --speakers thirty", 2, "not 'thirty'"},
        {"$H canceller export out.wav --speakers 30.5", 2, "not '30.5'"},
        {"$H canceller export out.wav", 2, "needs the angle of your loudspeakers"},
        {"$H canceller export --speakers 30", 2, "wants an output file"},
        {"$H canceller export out.wav --speakers 30 --rate 32000", 2,
         "11025, 22050, 44100, 48000, 88200 or 96000 Hz"},
        {"$H canceller export out.wav --speakers 30 --hrtf mine", 1,
         "no HRTF set named 'mine' (the sets: kemar"},
        {"$H canceller export nofolder/out.wav --speakers 30", 1,
         "cannot write 'nofolder/out.wav'"},
        {"$H canceller export taken.wav --speakers 30", 1, "cannot write 'taken.wav'"},
        {"$H canceller export out.flac --speakers 30", 1, "name it .wav"},
        {"$H canceller show out.jpg --speakers 30", 1, "unknown picture format 'jpg'"},
        {"$H canceller show taken.png --speakers 30", 1, "cannot write 'taken.png'"},
        {"$H canceller show out.png --speakers 30 --frobnicate", 2, "unknown option --frobnicate"},
        {"$H canceller draw out.png --speakers 30", 2, "unknown canceller command 'draw'"},
        {"$H canceller", 2, "export or show"},
        {"$H -q canceller export out.wav --speakers 30", 2, "canceller comes first"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << "\n" << r.err;
    }
    // Nothing but the fixture's own files and the two folders, which stay empty.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"in.wav", "stderr.txt", "taken.wav", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(Path("taken.wav")));
    EXPECT_TRUE(fs::is_empty(Path("taken.png")));
}

TEST_F(CancellerCommand, ShowDrawsAPngOrAnSvg) {
    Result r = Run("$H canceller show p.png --speakers 30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("to p.png"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(Path("p.png")).substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    cairo_surface_t* png = cairo_image_surface_create_from_png(Path("p.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), halvora::kPictureWidth);
    EXPECT_EQ(cairo_image_surface_get_height(png), halvora::kPictureHeight);
    // Something is drawn on the white page.
    cairo_surface_flush(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    size_t inked = 0;
    for (int y = 0; y < halvora::kPictureHeight; ++y)
        for (int x = 0; x < halvora::kPictureWidth; ++x)
            inked +=
                (reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(inked, static_cast<size_t>(halvora::kPictureWidth * halvora::kPictureHeight / 20));
    cairo_surface_destroy(png);

    // An angle the fixed canceller has no set-up for, at another rate, as SVG.
    r = Run("$H canceller show -q p.SVG --speakers 25 --rate 48000");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = Bytes(Path("p.SVG"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);  // complete
}

TEST_F(CancellerCommand, HelpListsBothCommands) {
    Result r = Run("$H --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("halvora canceller export OUT.wav --speakers DEG"), std::string::npos);
    EXPECT_NE(r.out.find("halvora canceller show OUT.png|OUT.svg --speakers DEG"),
              std::string::npos);
    for (const char* line :
         {"$H canceller --help", "$H canceller export --help", "$H canceller help"}) {
        r = Run(line);
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_NE(r.out.find("export writes"), std::string::npos) << line;
        EXPECT_NE(r.out.find("show draws"), std::string::npos) << line;
    }
}

// What the picture is drawn from: the fixed canceller appears only at the angles it has a
// set-up for, and on the head as designed each way separates more than the one before.
TEST(CancellerFigures, FixedCancellerOnlyAtItsAngles) {
    halvora::NamedSet set;
    std::string problem;
    ASSERT_TRUE(halvora::FindSet("kemar", 44100, &set, &problem)) << problem;
    EXPECT_EQ(halvora::FixedCancellerAngles(44100), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(halvora::FixedCancellerAngles(96000), (std::vector<int>{10, 20, 30, 40}));
    for (int angle : {5, 10, 25, 40, 60}) {
        SCOPED_TRACE(angle);
        const halvora::CancellerFigures f = halvora::MeasureCancellers(set, Designed(44100, angle));
        EXPECT_EQ(f.angle, angle);
        EXPECT_EQ(f.fixed.has_value(), angle == 10 || angle == 40);
        const double plain = f.plain[0].mean_separation;
        const double designed = f.designed[0].mean_separation;
        if (f.fixed) {
            EXPECT_GT((*f.fixed)[0].mean_separation, plain + 5.0);
            EXPECT_GT(designed, (*f.fixed)[0].mean_separation);
        }
        EXPECT_GT(designed, plain + 20.0);
        // Turned away from the design, less is left.
        EXPECT_LT(f.designed[2].mean_separation, designed);
    }
}

}  // namespace
