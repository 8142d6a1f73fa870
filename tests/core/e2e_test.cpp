// End-to-end tests of dsp_qorb through its exported header only, as the player drives it, with
// every row of the chain compared with its golden render.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "core/winamp_dsp.h"
#include "platform/platform.h"
#include "tests/core/support.h"
#include "tests/support/chain_rows.h"
#include "tools/over_level/loud_master.h"

namespace {

namespace fs = std::filesystem;
using qorbtest::Stored;
using qorbtest::TempFolder;

constexpr int32_t kBlock = 576;  // the player's usual block

// Every render here runs on the baseline vector path, whose samples every build computes alike
// (the goldens are made on it); set before the plug-in loads its pack.
const bool kBaselineVectors = [] {
    testsupport::SetEnvironment("HALVORA_BASELINE_VECTORS", "1");
    return true;
}();
constexpr uint32_t kRate = 44100;

// ---- the plug-in, loaded as the player loads it --------------------------------------------

class Plugin {
  public:
    Plugin() {
        library_ = platform::LoadModule(QORB_PLUGIN_PATH, nullptr);
        if (!library_) return;
        auto get =
            reinterpret_cast<DspGetHeaderFn>(platform::FindSymbol(library_, DSP_GET_HEADER_EXPORT));
        if (get) header_ = get();
        if (header_) module_ = header_->getModule(0);
        over_level_ = reinterpret_cast<QorbGetOverLevelFn>(
            platform::FindSymbol(library_, QORB_OVER_LEVEL_EXPORT));
    }
    ~Plugin() { platform::UnloadModule(library_); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    bool ok() const { return module_ != nullptr; }
    DspHeader* header() const { return header_; }
    DspModule* module() const { return module_; }
    int32_t Init() {
        module_->parent = nullptr;
        module_->instance = library_;
        return module_->Init(module_);
    }
    int32_t Block(int16_t* s, int32_t frames, int32_t bits = 16, int32_t channels = 2,
                  int32_t rate = kRate) {
        return module_->ModifySamples(module_, s, frames, bits, channels, rate);
    }
    void Quit() { module_->Quit(module_); }
    // The plug-in's over-level report; false when it does not export one.
    bool OverLevel(QorbOverLevel* counts) const {
        if (!over_level_) return false;
        over_level_(counts);
        return true;
    }
    // The whole signal in player-sized blocks; every block must come back at full length.
    std::vector<int16_t> Render(std::vector<int16_t> s, int32_t rate = kRate) {
        const int32_t frames = static_cast<int32_t>(s.size() / 2);
        for (int32_t done = 0; done < frames; done += kBlock) {
            const int32_t n = std::min(kBlock, frames - done);
            EXPECT_EQ(Block(s.data() + 2 * done, n, 16, 2, rate), n);
        }
        return s;
    }

  private:
    platform::Module library_ = nullptr;
    DspHeader* header_ = nullptr;
    DspModule* module_ = nullptr;
    QorbGetOverLevelFn over_level_ = nullptr;
};

// ---- fixture: a settings store of the test's own --------------------------------------------

class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::UseEmptySettingsStore(config_.path());
        testsupport::SetEnvironment("XDG_CACHE_HOME", config_.path());
        ASSERT_TRUE(plugin_.ok()) << "cannot load " << QORB_PLUGIN_PATH;
    }
    TempFolder config_;
    Plugin plugin_;
};

TEST_F(PluginTest, HeaderOffersExactlyOneModule) {
    DspHeader* h = plugin_.header();
    EXPECT_EQ(h->version, 0x20);
    EXPECT_STREQ(h->description, "Orvane, Inc. Halvora Plugin");
    EXPECT_EQ(h->getModule(0), h->getModule(0));
    EXPECT_STREQ(h->getModule(0)->description, "Halvora");
    EXPECT_EQ(h->getModule(1), nullptr);
    EXPECT_EQ(h->getModule(-1), nullptr);
}

// One row of the chain table: Smooth, BassCut or Pad, XCancelAngle.
struct Row {
    const char* name;
    Stored settings;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class ChainRow : public PluginTest, public ::testing::WithParamInterface<Row> {};

// ---- golden renders: every row of the chain at the player's three rates --------------------

// The plug-in's render of every row at `rate`, one after the other in row order.
std::vector<int16_t> RenderRows(Plugin& plugin, uint32_t rate) {
    const std::vector<int16_t> in = chainrows::Input(chainrows::FramesAt(rate));
    std::vector<int16_t> all;
    for (const chainrows::Row& row : chainrows::AllRows()) {
        Stored s;
        s.smooth = row.smooth;
        s.bass_cut = row.bass_cut;
        s.pad = row.pad;
        s.speaker_angle = static_cast<uint32_t>(row.angle);
        s.xcancel_angle = static_cast<uint32_t>(row.loudspeakers);
        s.quality = static_cast<uint32_t>(row.quality);
        EXPECT_TRUE(qorbtest::Store(s));
        EXPECT_EQ(plugin.Init(), 0);
        const std::vector<int16_t> out = plugin.Render(in, static_cast<int32_t>(rate));
        plugin.Quit();
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

class GoldenRenders : public PluginTest, public ::testing::WithParamInterface<uint32_t> {};

// The player's renders are the product: any change to a sample of any row shows here, with the
// row named. `cmake --build <build> --target golden_renders` writes the files again after a
// change that is meant.
TEST_P(GoldenRenders, EveryRowAsRecorded) {
    const uint32_t rate = GetParam();
    const std::vector<int16_t> rendered = RenderRows(plugin_, rate);
    const std::string path = chainrows::GoldenPath(QORB_GOLDEN_FOLDER, "player", rate, ".pcm");
    if (const char* folder = chainrows::GoldenWriteFolder()) {
        const std::string out = chainrows::GoldenPath(folder, "player", rate, ".pcm");
        ASSERT_TRUE(chainrows::WriteGolden(out, rendered)) << out;
        return;
    }
    std::vector<int16_t> golden;
    ASSERT_TRUE(chainrows::ReadGolden(path, &golden)) << "cannot read " << path;
    EXPECT_EQ(chainrows::DifferingRows(rendered, golden, rate, chainrows::SameBytes<int16_t>),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rates, GoldenRenders, ::testing::Values(44100u, 22050u, 11025u));

TEST_P(ChainRow, SilenceGivesSilence) {
    ASSERT_TRUE(qorbtest::Store(GetParam().settings));
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> silence(2 * 10 * kBlock, 0);
    const std::vector<int16_t> out = plugin_.Render(silence);
    plugin_.Quit();
    EXPECT_EQ(out, silence);
}

Stored RowSettings(uint32_t smooth, uint32_t bass_cut, uint32_t pad, uint32_t xcancel) {
    Stored s;
    s.smooth = smooth;
    s.bass_cut = bass_cut;
    s.pad = pad;
    s.xcancel_angle = xcancel;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChainRow,
    ::testing::Values(Row{"Canceller", RowSettings(0, 0, 0, 20)},
                      Row{"ConversionOnly", RowSettings(0, 0, 0, 0)},
                      Row{"CancellerThenShelfForBassCut", RowSettings(0, 1, 0, 30)},
                      Row{"ShelfForPadWithoutCanceller", RowSettings(0, 0, 1, 0)},
                      Row{"SmoothCanceller", RowSettings(1, 0, 0, 40)},
                      Row{"SmoothConversionOnly", RowSettings(1, 0, 0, 0)},
                      Row{"SmoothCancellerThenShelfForPad", RowSettings(1, 0, 1, 10)},
                      Row{"SmoothShelfForBothWithoutCanceller", RowSettings(1, 1, 1, 0)}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Full-scale square waves, inverted between the channels: their edges carry treble on top of a
// rendered band far above full scale. The over-level stage rounds both polarities alike: no
// sample reaches full scale (let alone -32768), and the loudest positive and negative samples
// mirror each other.
TEST_F(PluginTest, OverLevelHoldsBothPolaritiesAlikeUnderFullScale) {
    Stored s;
    s.smooth = 1;
    s.xcancel_angle = 0;
    ASSERT_TRUE(qorbtest::Store(s));
    std::vector<int16_t> in(2 * 20 * kBlock);
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const int16_t v = (i / 40) % 2 ? 32767 : -32768;
        in[2 * i] = v;
        in[2 * i + 1] = static_cast<int16_t>(-v - 1);
    }
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> out = plugin_.Render(in);
    plugin_.Quit();
    const auto [lowest, highest] = std::minmax_element(out.begin(), out.end());
    EXPECT_GT(*lowest, -32767);
    EXPECT_LT(*highest, 32767);
    EXPECT_GT(*highest, 31000);  // far over: the knee's upper end
    EXPECT_NEAR(*highest, -*lowest, 2);
}

TEST_F(PluginTest, BlocksTheChainDoesNotTakePassUnchanged) {
    ASSERT_TRUE(qorbtest::Store(Stored{}));
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> stereo = qorbtest::Music(kBlock, kRate);
    struct Case {
        const char* what;
        int32_t bits, channels, rate;
    } cases[] = {{"mono", 16, 1, 44100},
                 {"8-bit", 8, 2, 44100},
                 {"six channels", 16, 6, 44100},
                 {"eight channels", 16, 8, 44100},
                 {"24-bit", 24, 2, 44100},
                 {"no HRTF set at 48000", 16, 2, 48000},
                 {"no HRTF set at 96000", 16, 2, 96000},
                 {"a rate too low for any buffer", 16, 2, 3}};
    for (const Case& c : cases) {
        std::vector<int16_t> block = stereo;  // as many bytes as the block needs, or more
        const int32_t frames = static_cast<int32_t>(block.size() * 2 / (c.bits / 8 * c.channels));
        EXPECT_EQ(plugin_.Block(block.data(), frames, c.bits, c.channels, c.rate), frames);
        EXPECT_EQ(block, stereo) << c.what;
    }
    // Back at a rate the chain renders, it renders again.
    std::vector<int16_t> block = stereo;
    EXPECT_EQ(plugin_.Block(block.data(), kBlock), kBlock);
    EXPECT_NE(block, stereo);
    plugin_.Quit();
}

TEST_F(PluginTest, EffectOffPassesUnchanged) {
    Stored s;
    s.on_off = 0;
    ASSERT_TRUE(qorbtest::Store(s));
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> in = qorbtest::Music(4 * kBlock, kRate);
    EXPECT_EQ(plugin_.Render(in), in);
    plugin_.Quit();
}

TEST_F(PluginTest, LongBlocksAreProcessedInSlices) {
    ASSERT_TRUE(qorbtest::Store(Stored{}));
    const int32_t frames = 10000;  // more than the 4096 frames the buffers hold
    const std::vector<int16_t> in = qorbtest::Music(frames, kRate);
    const int16_t guard = 0x5A5A;

    // One long block, with guard samples behind it.
    std::vector<int16_t> whole = in;
    whole.resize(in.size() + 64, guard);
    ASSERT_EQ(plugin_.Init(), 0);
    EXPECT_EQ(plugin_.Block(whole.data(), frames), frames);
    plugin_.Quit();
    EXPECT_TRUE(
        std::all_of(whole.begin() + in.size(), whole.end(), [&](int16_t v) { return v == guard; }));
    whole.resize(in.size());

    // The same audio as three blocks of at most 4096 frames, from a fresh start.
    std::vector<int16_t> sliced = in;
    ASSERT_EQ(plugin_.Init(), 0);
    for (int32_t done = 0; done < frames; done += 4096) {
        const int32_t n = std::min(4096, frames - done);
        plugin_.Block(sliced.data() + 2 * done, n);
    }
    plugin_.Quit();
    EXPECT_EQ(whole, sliced);

    EXPECT_NE(whole, in);  // processed, not passed through
}

TEST_F(PluginTest, SecondInitChangesNothingAndInitAfterQuitStartsAgain) {
    ASSERT_TRUE(qorbtest::Store(Stored{}));
    ASSERT_EQ(plugin_.Init(), 0);
    // Init makes the host folder (this program's folder) the current one and unpacks there.
    const fs::path psl = fs::current_path() / "qorb.psl";
    ASSERT_TRUE(fs::exists(psl));
    fs::remove(psl);
    EXPECT_EQ(plugin_.Init(), 0);
    EXPECT_FALSE(fs::exists(psl)) << "a second Init unpacked again";
    const std::vector<int16_t> in = qorbtest::Music(2 * kBlock, kRate);
    const std::vector<int16_t> first = plugin_.Render(in);
    plugin_.Quit();

    ASSERT_EQ(plugin_.Init(), 0);
    EXPECT_TRUE(fs::exists(psl)) << "Init after Quit did not unpack again";
    EXPECT_EQ(plugin_.Render(in), first);  // a fresh start renders the same
    plugin_.Quit();
    plugin_.Quit();  // a second Quit has nothing left to do
}

TEST_F(PluginTest, QuitSavesWhatInitLoaded) {
    Stored s;
    s.quality = 8;
    s.speaker_angle = 45;
    s.bass_cut = 1;
    ASSERT_TRUE(qorbtest::Store(s));
    ASSERT_EQ(plugin_.Init(), 0);
    // Another program changes the store while the plug-in runs; Quit writes its own values.
    Stored other;
    other.speaker_angle = 100;
    ASSERT_TRUE(qorbtest::Store(other));
    plugin_.Quit();
    platform::SettingsKey* key = platform::OpenSettingsKey(QORB_SETTINGS_KEY, false);
    ASSERT_NE(key, nullptr);
    uint32_t v = 0;
    EXPECT_TRUE(platform::ReadSettingDword(key, QORB_VALUE_SPEAKER_ANGLE, &v));
    EXPECT_EQ(v, 45u);
    EXPECT_TRUE(platform::ReadSettingDword(key, QORB_VALUE_QUALITY, &v));
    EXPECT_EQ(v, 8u);
    EXPECT_TRUE(platform::ReadSettingDword(key, QORB_VALUE_VISIBLE, &v));
    EXPECT_EQ(v, 1u);
    uint8_t placement[64];
    uint32_t size = sizeof placement;
    EXPECT_TRUE(platform::ReadSettingBinary(key, QORB_VALUE_WINDOW_STATE, placement, &size));
    EXPECT_EQ(size, 44u);
    platform::CloseSettingsKey(key);
}

// Quit on the window thread while the audio thread keeps delivering blocks: Quit must wait for
// the block in progress and every later block must pass through untouched. Run under the
// sanitizer build, a block that used a destroyed object would be reported.
TEST_F(PluginTest, QuitWhileBlocksAreRunning) {
    ASSERT_TRUE(qorbtest::Store(Stored{}));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(plugin_.Init(), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::atomic<int> wrong_counts{0};
        std::thread audio([&] {
            std::vector<int16_t> block = qorbtest::Music(kBlock, kRate, 7);
            while (!stop.load()) {
                if (plugin_.Block(block.data(), kBlock) != kBlock) wrong_counts.fetch_add(1);
                blocks.fetch_add(1);
            }
        });
        while (blocks.load() < 20) std::this_thread::yield();
        plugin_.Quit();
        // After Quit every block is returned untouched.
        std::vector<int16_t> after = qorbtest::Music(kBlock, kRate, 9);
        const std::vector<int16_t> copy = after;
        EXPECT_EQ(plugin_.Block(after.data(), kBlock), kBlock);
        EXPECT_EQ(after, copy);
        stop.store(true);
        audio.join();
        EXPECT_EQ(wrong_counts.load(), 0);
    }
}

// ---- loud music: the over-level stage --------------------------------------------------------

// A set-up of the listener and the rate it plays at, and the checksum of the render of the
// quiet track (the loud master 6 dB lower) that the plug-in gave before it had an over-level
// stage.
struct ListeningRow {
    const char* name;
    Stored settings;
    uint32_t rate;
    uint64_t quiet_render;
};

void PrintTo(const ListeningRow& row, std::ostream* os) {
    *os << row.name;
}

Stored Listening(uint32_t xcancel, uint32_t canceller, uint32_t smooth, uint32_t bass_cut,
                 uint32_t quality) {
    Stored s;
    s.xcancel_angle = xcancel;
    s.canceller = canceller;
    s.smooth = smooth;
    s.bass_cut = bass_cut;
    s.quality = quality;
    return s;
}

// Three seconds of the loud master (-10 LUFS, peaking at full scale) at a rate, made once.
const std::vector<int16_t>& LoudMaster(uint32_t rate) {
    static std::map<uint32_t, std::vector<int16_t>> masters;
    auto found = masters.find(rate);
    if (found == masters.end())
        found = masters.emplace(rate, overlevel::Master(rate, 3.0, -10.0)).first;
    return found->second;
}

// FNV-1a over the samples: a render's fingerprint.
uint64_t Fingerprint(const std::vector<int16_t>& samples) {
    uint64_t h = 14695981039346656037ull;
    for (int16_t v : samples) {
        for (int byte = 0; byte < 2; ++byte) {
            h ^= (static_cast<uint16_t>(v) >> (8 * byte)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Frames where a channel sits at full scale (32767, -32767 or -32768) twice in a row.
size_t FlatTops(const std::vector<int16_t>& s) {
    size_t n = 0;
    for (size_t i = 2; i < s.size(); ++i)
        n += std::abs(s[i - 2]) >= 32767 && std::abs(s[i]) >= 32767;
    return n;
}

class LoudMusic : public PluginTest, public ::testing::WithParamInterface<ListeningRow> {
  protected:
    // The input through the plug-in set up as the row says, and what its stage counted.
    std::vector<int16_t> RenderRow(const std::vector<int16_t>& in, QorbOverLevel* counts) {
        const ListeningRow& row = GetParam();
        EXPECT_TRUE(qorbtest::Store(row.settings));
        EXPECT_EQ(plugin_.Init(), 0);
        std::vector<int16_t> out = plugin_.Render(in, static_cast<int32_t>(row.rate));
        EXPECT_TRUE(plugin_.OverLevel(counts)) << "no " QORB_OVER_LEVEL_EXPORT;
        plugin_.Quit();
        return out;
    }
};

// The loud master never comes out flat-topped: no channel holds full scale for two samples.
// The stage acted, and where the chain lifts the master most (headphones without the bass cut)
// it had samples that would have passed full scale.
TEST_P(LoudMusic, ALoudMasterNeverSitsAtFullScale) {
    const std::vector<int16_t>& in = LoudMaster(GetParam().rate);
    QorbOverLevel counts{};
    const std::vector<int16_t> out = RenderRow(in, &counts);
    EXPECT_EQ(FlatTops(out), 0u);
    EXPECT_EQ(counts.samples, in.size());
    EXPECT_LE(counts.over, counts.softened);
    EXPECT_EQ(counts.softened > 0, counts.lowest_gain < 1.0);
    EXPECT_GT(counts.lowest_gain, 0.5);
    const Stored& s = GetParam().settings;
    if (s.xcancel_angle == 0 && s.bass_cut == 0) {
        EXPECT_GT(counts.over, 0u);
    }
}

// The same master 6 dB lower never comes near full scale: the stage never acts, and every
// sample is the one the plug-in gave before the stage existed.
TEST_P(LoudMusic, ATrackSixDecibelsLowerRendersAsBefore) {
    const std::vector<int16_t> quiet = overlevel::Scaled(LoudMaster(GetParam().rate), 0.5);
    QorbOverLevel counts{};
    const std::vector<int16_t> out = RenderRow(quiet, &counts);
    EXPECT_EQ(counts.softened, 0u);
#ifdef _WIN32
    // The Windows builds convolve the designed canceller with a transform of their own (Debian
    // packages no FFTW for MinGW), so its samples differ from the Linux build's in the last
    // bits and the fingerprints, recorded on Linux, hold for the other rows there. That the
    // stage never acted (above) shows these rows leave it untouched.
    if (GetParam().settings.canceller != 0) return;
#endif
    EXPECT_EQ(Fingerprint(out), GetParam().quiet_render)
        << std::hex << "0x" << Fingerprint(out) << "ull";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, LoudMusic,
    ::testing::Values(
        ListeningRow{"Headphones", Listening(0, 0, 1, 0, 16), 44100, 0xac83fd6ac92e7154ull},
        ListeningRow{"HeadphonesBassCut", Listening(0, 0, 1, 1, 8), 44100, 0x5f3207e779fed4fbull},
        ListeningRow{"HeadphonesNoSmooth", Listening(0, 0, 0, 0, 32), 44100, 0xea6181b60d4813bcull},
        ListeningRow{"HeadphonesNoSmoothBassCut", Listening(0, 0, 0, 1, 16), 44100,
                     0xcc39cdec1e16b5a7ull},
        ListeningRow{"Loudspeakers10", Listening(10, 0, 1, 0, 8), 44100, 0xea146d908e560446ull},
        ListeningRow{"Loudspeakers10NoSmoothBassCut", Listening(10, 0, 0, 1, 32), 44100,
                     0xce2114665235dbb9ull},
        ListeningRow{"Loudspeakers20", Listening(20, 0, 1, 0, 16), 44100, 0xef697f8edaafaa49ull},
        ListeningRow{"Loudspeakers20BassCut", Listening(20, 0, 1, 1, 32), 44100,
                     0x47e61e075630c2b8ull},
        ListeningRow{"Loudspeakers20NoSmooth", Listening(20, 0, 0, 0, 8), 44100,
                     0x7f070713a294d3afull},
        ListeningRow{"Loudspeakers30", Listening(30, 0, 1, 0, 32), 44100, 0xd0d2a924bd2a6850ull},
        ListeningRow{"Loudspeakers30NoSmoothBassCut", Listening(30, 0, 0, 1, 8), 44100,
                     0x96325181eb1ec675ull},
        ListeningRow{"Loudspeakers40", Listening(40, 0, 1, 0, 8), 44100, 0x887622153c982448ull},
        ListeningRow{"Loudspeakers40NoSmooth", Listening(40, 0, 0, 0, 16), 44100,
                     0xcd84fa35084df23aull},
        ListeningRow{"Designed25", Listening(25, 1, 1, 0, 16), 44100, 0xc6e8a0391854f2ffull},
        ListeningRow{"Designed25NoSmoothBassCut", Listening(25, 1, 0, 1, 32), 44100,
                     0x8d92379c1957b6bfull},
        ListeningRow{"Designed45", Listening(45, 1, 1, 0, 8), 44100, 0xad18d61540201a61ull},
        ListeningRow{"HeadphonesAt22050", Listening(0, 0, 1, 0, 16), 22050, 0xa445d9c2647b57f7ull},
        ListeningRow{"Loudspeakers20At22050", Listening(20, 0, 0, 0, 32), 22050,
                     0xf11275d58ff20498ull},
        ListeningRow{"HeadphonesAt11025", Listening(0, 0, 0, 0, 8), 11025, 0xce97e16154ff54d2ull},
        ListeningRow{"Designed30At11025", Listening(30, 1, 1, 1, 16), 11025,
                     0x1a2db499b0da3560ull}),
    [](const ::testing::TestParamInfo<ListeningRow>& info) {
        return std::string(info.param.name);
    });

}  // namespace
