// End-to-end tests of dsp_qorb through its exported header only, as the player drives it, with
// each row of the chain compared against the same effects composed independently through the
// engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/winamp_dsp.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "tests/core/support.h"

namespace {

namespace fs = std::filesystem;
using qorbtest::Stored;
using qorbtest::TempFolder;

constexpr int32_t kBlock = 576;  // the player's usual block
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
    }
    ~Plugin() { platform::UnloadModule(library_); }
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
};

// ---- the same effects, composed independently through the engine --------------------------

// The pack and the preset library copied into a folder of their own, loaded by this test's own
// engine (the plug-in has its own, hidden inside it) before the plug-in starts.
class Reference {
  public:
    explicit Reference(const Stored& s) : s_(s) {
        fs::copy_file(TUVO_PATH, dir_.path() + "/TUVO" + platform::kLibrarySuffix);
        fs::copy_file(QORB_PSL_PATH, dir_.path() + "/qorb.psl");
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        setup_.arena_size = 0x100000;
        ok_ = EngineInit(&setup_) == FX_OK && LoadPresetLibrary(&library_, "qorb.psl") == FX_OK;
        Preset *position = nullptr, *lp = nullptr, *hp = nullptr, *shelf = nullptr;
        ok_ = ok_ && FindPreset(library_, "Position", &position) == FX_OK &&
              FindPreset(library_, "XCancel", &cancel_) == FX_OK &&
              FindPreset(library_, "LP2 Filter", &lp) == FX_OK &&
              FindPreset(library_, "HP2 Filter", &hp) == FX_OK &&
              FindPreset(library_, "Low Shelf", &shelf) == FX_OK;
        if (!ok_) return;
        CreatePresetInstance(position, &left_);
        CreatePresetInstance(position, &right_);
        CreatePresetInstance(lp, &low_);
        CreatePresetInstance(hp, &high_);
        CreatePresetInstance(shelf, &shelf_);
        SetControl(cancel_, 0, static_cast<float>(s.xcancel_angle));
        SetControl(cancel_, 1, s.quality == 8 ? 0.0f : 1.0f);
        SetControl(left_, 2, static_cast<float>(s.quality));
        SetControl(right_, 2, static_cast<float>(s.quality));
        SetControl(low_, 0, 10000.0f);
        SetControl(high_, 0, 10000.0f);
        SetControl(shelf_, 0, 200.0f);
        SetControl(shelf_, 1, s.bass_cut ? -6.0f : 0.0f);
        SetControl(shelf_, 2, s.pad ? -6.0f : 0.0f);
        SetSampleFormat(&library_->input_format, kRate, 16, 2);
        SetSampleFormat(&library_->output_format, kRate, 16, 2);
        for (Preset* p : {cancel_, low_, high_, left_, right_}) PreparePreset(p);
        SetControl(left_, 0, -static_cast<float>(s.speaker_angle));
        SetControl(right_, 0, static_cast<float>(s.speaker_angle));
        speakers_open_ = Opened(left_) && Opened(right_);
        cancel_open_ = Opened(cancel_);
        SetSampleFormat(&stereo16_, kRate, 16, 2);
        SetSampleFormat(&mono16_, kRate, 16, 1);
        SetSampleFormat(&stereo32_, kRate, 32, 2);
    }
    ~Reference() {
        for (Preset* p : {low_, high_, left_, right_, shelf_}) {
            if (p) DestroyPresetInstance(p);
        }
        if (library_) FreePresetLibrary(library_);
        EngineShutdown(&setup_);
        fs::current_path(previous_);
    }
    bool ok() const { return ok_; }
    // Whether the effects this row needs could open (the HRTF sets and the canceller's table).
    bool renders() const { return speakers_open_ && (s_.xcancel_angle == 0 || cancel_open_); }

    std::vector<int16_t> Render(std::vector<int16_t> s) {
        if (!renders() || !s_.on_off) return s;
        const size_t frames = s.size() / 2;
        for (size_t done = 0; done < frames; done += kBlock) {
            Block(s.data() + 2 * done, std::min<size_t>(kBlock, frames - done));
        }
        return s;
    }

  private:
    static bool Opened(Preset* p) {
        for (EffectNode* n = p->chain; n; n = n->next) {
            if (n->iface->Start(p, n) != FX_OK) return false;
        }
        return p->chain != nullptr;
    }
    static int16_t Clip(float v) {
        const float r = std::nearbyint(v);  // to nearest, ties to even
        return static_cast<int16_t>(std::clamp(r, -32767.0f, 32767.0f));
    }
    void Request(uint32_t flags, Preset* target, const void* in, uint32_t in_bytes,
                 SampleFormat* in_format, SampleFormat* out_format, void* out, float* fin_l,
                 float* fin_r, float* fout_l, float* fout_r) {
        ProcessRequest r{};
        r.flags = flags;
        r.target = target;
        r.input = in;
        r.input_size = r.budget = in_bytes;
        r.input_format = in_format;
        r.output_format = out_format;
        r.output = out;
        r.float_in_left = fin_l;
        r.float_in_right = fin_r;
        r.float_out_left = fout_l;
        r.float_out_right = fout_r;
        ASSERT_EQ(RunRequest(&r), FX_OK);
    }
    void Block(int16_t* s, size_t n) {
        const uint32_t frames = static_cast<uint32_t>(n);
        std::vector<int16_t> treble(2 * n), l(n), r(n);
        if (s_.filter) {
            Request(0x19, high_, s, frames * 4, &stereo16_, &stereo16_, treble.data(), nullptr,
                    nullptr, nullptr, nullptr);
            Request(0x19, low_, s, frames * 4, &stereo16_, &stereo16_, s, nullptr, nullptr, nullptr,
                    nullptr);
        }
        for (size_t i = 0; i < n; ++i) {
            l[i] = s[2 * i];
            r[i] = s[2 * i + 1];
        }
        std::vector<float> ll(n), lr(n), rl(n), rr(n);
        Request(0x1019, left_, l.data(), frames * 2, &mono16_, &stereo32_, nullptr, nullptr,
                nullptr, ll.data(), lr.data());
        Request(0x1019, right_, r.data(), frames * 2, &mono16_, &stereo32_, nullptr, nullptr,
                nullptr, rl.data(), rr.data());
        for (size_t i = 0; i < n; ++i) {
            ll[i] += rl[i];
            lr[i] += rr[i];
        }
        const bool shelf = s_.bass_cut || s_.pad;
        const bool cancel = s_.xcancel_angle != 0;
        if (cancel) {
            if (shelf) {
                Request(0x1819, cancel_, ll.data(), frames * 8, &stereo32_, &stereo32_, nullptr,
                        ll.data(), lr.data(), ll.data(), lr.data());
            } else {
                Request(0x819, cancel_, ll.data(), frames * 8, &stereo32_, &stereo16_, s, ll.data(),
                        lr.data(), nullptr, nullptr);
            }
        }
        if (shelf) {
            Request(0x819, shelf_, ll.data(), frames * 8, &stereo32_, &stereo16_, s, ll.data(),
                    lr.data(), nullptr, nullptr);
        } else if (!cancel) {
            for (size_t i = 0; i < n; ++i) {
                s[2 * i] = Clip(ll[i]);
                s[2 * i + 1] = Clip(lr[i]);
            }
        }
        if (s_.filter) {
            for (size_t i = 0; i < 2 * n; ++i) {
                s[i] = static_cast<int16_t>(std::clamp(s[i] + treble[i], -32767, 32767));
            }
        }
    }

    Stored s_;
    TempFolder dir_;
    fs::path previous_;
    EngineSetup setup_{};
    PresetLibrary* library_ = nullptr;
    Preset *cancel_ = nullptr, *left_ = nullptr, *right_ = nullptr, *low_ = nullptr,
           *high_ = nullptr, *shelf_ = nullptr;
    SampleFormat stereo16_{}, mono16_{}, stereo32_{};
    bool ok_ = false;
    bool speakers_open_ = false;
    bool cancel_open_ = false;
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

// One row of the chain table: Filter, BassCut or Pad, XCancelAngle.
struct Row {
    const char* name;
    Stored settings;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class ChainRow : public PluginTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ChainRow, MatchesTheEnginesComposition) {
    const Stored s = GetParam().settings;
    const std::vector<int16_t> in = qorbtest::Music(20 * kBlock + 100, kRate);
    std::vector<int16_t> expected;
    bool renders = false;
    {
        Reference ref(s);
        ASSERT_TRUE(ref.ok());
        renders = ref.renders();
        expected = ref.Render(in);
    }
    ASSERT_TRUE(qorbtest::Store(s));
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> out = plugin_.Render(in);
    plugin_.Quit();
    if (!renders) {
        // The effects of this row cannot open in this build: the plug-in passes audio through.
        GTEST_LOG_(INFO) << "effects of this row did not open: pass-through expected";
        EXPECT_EQ(out, in);
        return;
    }
    EXPECT_NE(out, in);
    ASSERT_EQ(out.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < out.size(); ++i) differing += out[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "samples differing from the engine's composition";
}

TEST_P(ChainRow, SilenceGivesSilence) {
    ASSERT_TRUE(qorbtest::Store(GetParam().settings));
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> silence(2 * 10 * kBlock, 0);
    const std::vector<int16_t> out = plugin_.Render(silence);
    plugin_.Quit();
    EXPECT_EQ(out, silence);
}

Stored RowSettings(uint32_t filter, uint32_t bass_cut, uint32_t pad, uint32_t xcancel) {
    Stored s;
    s.filter = filter;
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

TEST_F(PluginTest, TrebleReturnSaturatesSymmetrically) {
    Stored s;
    s.filter = 1;
    s.xcancel_angle = 0;
    ASSERT_TRUE(qorbtest::Store(s));
    // Full-scale square waves: their edges carry treble on top of a loud rendered band.
    std::vector<int16_t> in(2 * 20 * kBlock);
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const int16_t v = (i / 40) % 2 ? 32767 : -32768;
        in[2 * i] = v;
        in[2 * i + 1] = static_cast<int16_t>(-v - 1);
    }
    bool renders = false;
    {
        Reference ref(s);
        renders = ref.renders();
    }
    ASSERT_EQ(plugin_.Init(), 0);
    const std::vector<int16_t> out = plugin_.Render(in);
    plugin_.Quit();
    if (!renders) {
        EXPECT_EQ(out, in);
        return;
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), -32768), 0);
    EXPECT_GT(std::count(out.begin(), out.end(), 32767), 0);
    EXPECT_GT(std::count(out.begin(), out.end(), -32767), 0);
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
    bool renders = false;
    {
        Reference ref(Stored{});
        renders = ref.renders();
    }
    EXPECT_EQ(block != stereo, renders);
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

    bool renders = false;
    {
        Reference ref(Stored{});
        renders = ref.renders();
    }
    if (renders) {
        EXPECT_NE(whole, in);  // processed, not passed through
    } else {
        EXPECT_EQ(whole, in);
    }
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

}  // namespace
