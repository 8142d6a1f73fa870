// lv2_plugin_test.cpp - the LV2 plug-in through its descriptor, as a host drives it: the rates it
// accepts and refuses, pass-through, block-size independence, real-time safety (run()
// allocates nothing and takes no lock while the controls change), and every row of the chain
// against the golden renders: its own float renders, and with the player's arithmetic the
// player's renders sample for sample.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/pack.h"
#include "effects/simd.h"
#include "tests/support/chain_rows.h"
#include "tests/support/counting_allocator.h"

using testsupport::g_allocations;
using testsupport::g_counting;
using testsupport::g_locks;

namespace {

constexpr const char* kUri = "urn:orvane:halvora:surround";
enum Port : uint32_t {
    kInLeft,
    kInRight,
    kOutLeft,
    kOutRight,
    kEnabled,
    kAngle,
    kSmooth,
    kBassCut,
    kPad,
    kQuality,
    kSpeakers,
    kCanceller,
    kCancellerAngle,
    kLatency,
    kPortCount
};

int LogVprintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list args);

int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = LogVprintf(handle, type, fmt, args);
    va_end(args);
    return n;
}

// A host's log: the messages the plug-in writes, kept as text.
struct Log {
    std::string text;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle, const char* uri) -> LV2_URID {
                         return static_cast<LV2_URID>(std::hash<std::string>{}(uri) | 1);
                     }};
    LV2_Log_Log log{this, nullptr, nullptr};
    LV2_Feature map_feature{LV2_URID__map, &map};
    LV2_Feature log_feature{LV2_LOG__log, &log};
    const LV2_Feature* features[3] = {&map_feature, &log_feature, nullptr};

    Log() {
        log.printf = LogPrintf;
        log.vprintf = LogVprintf;
    }
};

int LogVprintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list args) {
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    static_cast<Log*>(handle)->text += buf;
    return n;
}

// One instance with its ports, as a host holds them.
struct Host {
    const LV2_Descriptor* d = lv2_descriptor(0);
    Log log;
    LV2_Handle handle = nullptr;
    float controls[kPortCount] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 1, 2, 0, 20, -1};

    explicit Host(double rate, const LV2_Feature* const* features = nullptr) {
        handle = d->instantiate(d, rate, "/nonexistent/", features ? features : log.features);
        if (!handle) return;
        for (uint32_t p = kEnabled; p < kPortCount; ++p) d->connect_port(handle, p, &controls[p]);
        d->activate(handle);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        if (handle) {
            d->deactivate ? d->deactivate(handle) : void();
            d->cleanup(handle);
        }
    }
    void Run(const float* l, const float* r, float* out_l, float* out_r, uint32_t frames) {
        d->connect_port(handle, kInLeft, const_cast<float*>(l));
        d->connect_port(handle, kInRight, const_cast<float*>(r));
        d->connect_port(handle, kOutLeft, out_l);
        d->connect_port(handle, kOutRight, out_r);
        d->run(handle, frames);
    }
    // The whole signal in blocks of `block` frames.
    void Render(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>* out_l,
                std::vector<float>* out_r, uint32_t block) {
        out_l->assign(l.size(), 0.0f);
        out_r->assign(r.size(), 0.0f);
        for (size_t at = 0; at < l.size(); at += block) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, l.size() - at));
            Run(&l[at], &r[at], &(*out_l)[at], &(*out_r)[at], n);
        }
    }
};

// A stereo test signal at music level: two tones and a little noise in each channel.
void Music(size_t frames, double rate, std::vector<float>* l, std::vector<float>* r) {
    l->resize(frames);
    r->resize(frames);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.05f;
        const double t = static_cast<double>(i) / rate;
        (*l)[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) +
                                     0.1 * std::sin(2 * M_PI * 3100 * t)) +
                  noise;
        (*r)[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 330 * t + 1.0) +
                                     0.1 * std::sin(2 * M_PI * 12500 * t)) -
                  noise;
    }
}

double Rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return std::sqrt(s / std::max<size_t>(1, x.size()));
}

TEST(Lv2Plugin, DescriptorNamesOnePlugin) {
    ASSERT_NE(lv2_descriptor(0), nullptr);
    EXPECT_STREQ(lv2_descriptor(0)->URI, kUri);
    EXPECT_EQ(lv2_descriptor(1), nullptr);
}

// Every native rate starts and renders sound; any other rate is refused with a message that
// names it.
TEST(Lv2Plugin, StartsAtItsRatesAndRefusesOthers) {
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        Host host(rate);
        ASSERT_NE(host.handle, nullptr) << rate << ": " << host.log.text;
        std::vector<float> l, r, out_l, out_r;
        Music(static_cast<size_t>(rate / 4), rate, &l, &r);
        host.Render(l, r, &out_l, &out_r, 512);
        EXPECT_GT(Rms(out_l), 0.05) << rate;
        EXPECT_GT(Rms(out_r), 0.05) << rate;
        EXPECT_LT(Rms(out_l), 2.0) << rate;
        EXPECT_TRUE(
            std::all_of(out_l.begin(), out_l.end(), [](float v) { return std::isfinite(v); }));
    }
    for (double rate : {22050.0, 11025.0, 32000.0, 44100.5, 192000.0}) {
        Host host(rate);
        EXPECT_EQ(host.handle, nullptr) << rate;
        char number[32];
        std::snprintf(number, sizeof number, "%.0f Hz is not supported", rate);
        EXPECT_NE(host.log.text.find(number), std::string::npos) << rate << ": " << host.log.text;
    }
}

// Switched off, the plug-in hands its input on unchanged, also in place.
TEST(Lv2Plugin, OffPassesThrough) {
    Host host(48000);
    ASSERT_NE(host.handle, nullptr);
    host.controls[kEnabled] = 0;
    std::vector<float> l, r, out_l, out_r;
    Music(4800, 48000, &l, &r);
    host.Render(l, r, &out_l, &out_r, 1000);
    EXPECT_EQ(out_l, l);
    EXPECT_EQ(out_r, r);
    std::vector<float> in_place_l = l, in_place_r = r;
    host.Run(in_place_l.data(), in_place_r.data(), in_place_l.data(), in_place_r.data(), 4800);
    EXPECT_EQ(in_place_l, l);
}

// Silence in gives silence out in every combination of the switches and set-ups.
TEST(Lv2Plugin, SilenceStaysSilent) {
    Host host(96000);
    ASSERT_NE(host.handle, nullptr);
    const std::vector<float> zero(2048, 0.0f);
    std::vector<float> out_l, out_r;
    for (int combo = 0; combo < 2 * 2 * 2 * 3 * 5; ++combo) {
        host.controls[kSmooth] = float(combo & 1);
        host.controls[kBassCut] = float((combo >> 1) & 1);
        host.controls[kPad] = float((combo >> 2) & 1);
        host.controls[kQuality] = float((combo >> 3) % 3);
        host.controls[kSpeakers] = float((combo >> 3) / 3 % 5);
        host.Render(zero, zero, &out_l, &out_r, 2048);
        EXPECT_EQ(Rms(out_l) + Rms(out_r), 0.0) << combo;
    }
}

// The host's block size does not change the sound: one frame at a time, the sizes hosts use and
// a block longer than the chain's slice give the same samples.
TEST(Lv2Plugin, BlockSizeDoesNotChangeTheSamples) {
    std::vector<float> l, r;
    Music(12000, 48000, &l, &r);
    std::vector<float> ref_l, ref_r;
    {
        Host host(48000);
        host.controls[kBassCut] = 1;
        host.Render(l, r, &ref_l, &ref_r, 12000);
    }
    for (uint32_t block : {1u, 64u, 1024u, 4097u}) {
        Host host(48000);
        host.controls[kBassCut] = 1;
        std::vector<float> out_l, out_r;
        host.Render(l, r, &out_l, &out_r, block);
        EXPECT_EQ(out_l, ref_l) << block;
        EXPECT_EQ(out_r, ref_r) << block;
    }
}

// activate() starts the chain afresh: the same input after a restart gives the same output.
TEST(Lv2Plugin, ActivateStartsAfresh) {
    Host host(44100);
    std::vector<float> l, r, first_l, first_r, again_l, again_r;
    Music(4410, 44100, &l, &r);
    host.Render(l, r, &first_l, &first_r, 441);
    host.d->deactivate ? host.d->deactivate(host.handle) : void();
    host.d->activate(host.handle);
    host.Render(l, r, &again_l, &again_r, 441);
    EXPECT_EQ(again_l, first_l);
    EXPECT_EQ(again_r, first_r);
}

// A thousand run() calls while every control changes: angle glides, quality and set-up changes
// that prepare the chain again, the switches, on and off. Nothing is allocated and no lock is
// taken inside run(); the pack's lock does not even exist in the plug-in.
TEST(Lv2Plugin, RunAllocatesNothingAndTakesNoLock) {
    if (!testsupport::CountsCCalls())
        GTEST_SKIP() << "the C allocator and the mutex cannot be counted in this build";
    Host host(48000);
    ASSERT_NE(host.handle, nullptr);
    std::vector<float> l, r;
    Music(256 * 1000, 48000, &l, &r);
    std::vector<float> out_l(256), out_r(256);
    g_allocations = 0;
    g_locks = 0;
    for (int i = 0; i < 1000; ++i) {
        host.controls[kAngle] = 10.0f + static_cast<float>((i * 7) % 111);
        host.controls[kQuality] = static_cast<float>((i / 50) % 3);
        host.controls[kSpeakers] = static_cast<float>((i / 30) % 5);
        host.controls[kSmooth] = static_cast<float>((i / 20) % 2);
        host.controls[kBassCut] = static_cast<float>((i / 40) % 2);
        host.controls[kPad] = static_cast<float>((i / 70) % 2);
        host.controls[kEnabled] = (i % 97) == 96 ? 0.0f : 1.0f;
        const uint32_t frames = 1 + static_cast<uint32_t>((i * 37) % 256);
        g_counting = true;
        host.Run(&l[256 * i], &r[256 * i], out_l.data(), out_r.data(), frames);
        g_counting = false;
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
    EXPECT_FALSE(tuvo::PackLockExists());
    EXPECT_TRUE(std::all_of(out_l.begin(), out_l.end(), [](float v) { return std::isfinite(v); }));
}

// ---- every row of the chain against the golden renders ------------------------------------

constexpr uint32_t kGoldenRate = 44100;

// The port values of a row.
void SetRow(Host& host, const chainrows::Row& row) {
    const float qualities[] = {8, 16, 32};
    const float setups[] = {0, 10, 20, 30, 40};
    host.controls[kQuality] =
        static_cast<float>(std::find(qualities, qualities + 3, row.quality) - qualities);
    host.controls[kSpeakers] =
        static_cast<float>(std::find(setups, setups + 5, row.loudspeakers) - setups);
    host.controls[kSmooth] = row.smooth ? 1.0f : 0.0f;
    host.controls[kBassCut] = row.bass_cut ? 1.0f : 0.0f;
    host.controls[kPad] = row.pad ? 1.0f : 0.0f;
    host.controls[kAngle] = row.angle;
}

// Every row rendered by a fresh instance in blocks of 256 frames, interleaved, one after the
// other in row order; on the baseline vector path, whose samples every build computes alike.
std::vector<float> RenderRows() {
    tuvo::simd::AllowWide(false);
    const std::vector<int16_t> pcm = chainrows::Input(chainrows::FramesAt(kGoldenRate));
    std::vector<float> l(pcm.size() / 2), r(pcm.size() / 2);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = pcm[2 * i] / 32768.0f;
        r[i] = pcm[2 * i + 1] / 32768.0f;
    }
    std::vector<float> all;
    for (const chainrows::Row& row : chainrows::AllRows()) {
        Host host(kGoldenRate);
        EXPECT_NE(host.handle, nullptr) << host.log.text;
        if (!host.handle) break;
        SetRow(host, row);
        std::vector<float> out_l, out_r;
        host.Render(l, r, &out_l, &out_r, 256);
        for (size_t i = 0; i < out_l.size(); ++i) {
            all.push_back(out_l[i]);
            all.push_back(out_r[i]);
        }
    }
    tuvo::simd::AllowWide(true);
    return all;
}

// The float chain's own renders: any change to a sample of any row shows here, with the row
// named. `cmake --build <build> --target golden_renders` writes the file again after a change
// of the sound that is meant.
TEST(Lv2Golden, FloatRendersAsRecorded) {
    unsetenv("HALVORA_PLAYER_ARITHMETIC");
    const std::vector<float> rendered = RenderRows();
    if (const char* folder = chainrows::GoldenWriteFolder()) {
        const std::string out = chainrows::GoldenPath(folder, "float", kGoldenRate, ".f32");
        ASSERT_TRUE(chainrows::WriteGolden(out, rendered)) << out;
        return;
    }
    const std::string path =
        chainrows::GoldenPath(HALVORA_GOLDEN_FOLDER, "float", kGoldenRate, ".f32");
    std::vector<float> golden;
    ASSERT_TRUE(chainrows::ReadGolden(path, &golden)) << "cannot read " << path;
    EXPECT_EQ(chainrows::DifferingRows(rendered, golden, kGoldenRate, chainrows::SameBytes<float>),
              std::vector<std::string>{});
}

// With the player's arithmetic the plug-in gives the player's samples, exactly, in every row:
// each output is a whole step of 16-bit PCM, the very step the player's render holds.
TEST(Lv2Golden, PlayerArithmeticGivesThePlayersRenders) {
    setenv("HALVORA_PLAYER_ARITHMETIC", "1", 1);
    const std::vector<float> rendered = RenderRows();
    unsetenv("HALVORA_PLAYER_ARITHMETIC");
    const std::string path =
        chainrows::GoldenPath(HALVORA_GOLDEN_FOLDER, "player", kGoldenRate, ".pcm");
    std::vector<int16_t> golden;
    ASSERT_TRUE(chainrows::ReadGolden(path, &golden)) << "cannot read " << path;
    const auto same_step = [](float out, int16_t step) { return out * 32768.0f == step; };
    EXPECT_EQ(chainrows::DifferingRows(rendered, golden, kGoldenRate, same_step),
              std::vector<std::string>{});
}

// The counters see what they are meant to see.
// A host's worker, run by hand: run() hands it requests, the test then does the work (off the
// audio thread, outside the counted part) and hands the responses back, as a host's worker
// thread would between two blocks.
struct Worker {
    // Requests kept in place, as a host's ring buffer would: scheduling allocates nothing.
    struct Request {
        uint32_t size;
        char bytes[64];
    };
    Request requests[8] = {};
    int pending = 0;
    LV2_Worker_Schedule schedule{this,
                                 [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                     Worker* w = static_cast<Worker*>(h);
                                     if (w->pending == 8 || size > 64)
                                         return LV2_WORKER_ERR_NO_SPACE;
                                     Request& r = w->requests[w->pending++];
                                     r.size = size;
                                     std::memcpy(r.bytes, data, size);
                                     return LV2_WORKER_SUCCESS;
                                 }};
    LV2_Feature feature{LV2_WORKER__schedule, &schedule};
    int responses = 0;

    // Does every request and delivers the responses; the number of requests done.
    int Drain(Host& host) {
        const auto* w =
            static_cast<const LV2_Worker_Interface*>(host.d->extension_data(LV2_WORKER__interface));
        const int done = pending;
        for (int i = 0; i < pending; ++i) {
            w->work(
                host.handle,
                [](LV2_Worker_Respond_Handle h, uint32_t, const void*) {
                    ++*static_cast<int*>(h);
                    return LV2_WORKER_SUCCESS;
                },
                &responses, requests[i].size, requests[i].bytes);
            w->work_response(host.handle, 0, nullptr);
        }
        pending = 0;
        return done;
    }
};

TEST(Lv2Plugin, DesignedCancellerReportsItsLatency) {
    const struct {
        double rate;
        float canceller, speakers;
        float latency;
    } cases[] = {
        {44100, 0, 2, 0},
        {44100, 1, 2, 768},
        {44100, 2, 2, 64},
        {44100, 1, 0, 0},
        {48000, 1, 3, 768},
        {96000, 1, 1, 1536},
        {96000, 2, 4, 128},
        // Out-of-range choices take the nearest end.
        {44100, 1e30f, 2, 64},
        {44100, -1e30f, 2, 0},
    };
    for (const auto& c : cases) {
        Host host(c.rate);
        ASSERT_NE(host.handle, nullptr);
        host.controls[kCanceller] = c.canceller;
        host.controls[kSpeakers] = c.speakers;
        host.d->activate(host.handle);  // a host reads the latency after activating
        EXPECT_EQ(host.controls[kLatency], c.latency) << c.rate << " " << c.canceller;
        std::vector<float> l(64, 0.0f), r(64, 0.0f), out_l(64), out_r(64);
        host.Run(l.data(), r.data(), out_l.data(), out_r.data(), 64);
        EXPECT_EQ(host.controls[kLatency], c.latency) << c.rate << " " << c.canceller;
    }
}

// With a worker, every design happens there: run() keeps allocating nothing and taking no lock
// while the designed canceller's angle and form change, and the new angle arrives once the
// worker has made it.
TEST(Lv2Plugin, DesignsHappenInTheWorkerNeverInRun) {
    Worker worker;
    Log log;
    const LV2_Feature* features[] = {&log.map_feature, &log.log_feature, &worker.feature, nullptr};
    Host host(48000, features);
    ASSERT_NE(host.handle, nullptr);
    host.controls[kCanceller] = 1;
    host.controls[kCancellerAngle] = 20;
    host.d->activate(host.handle);  // designs the 20 degrees there
    std::vector<float> l, r;
    Music(256 * 600, 48000, &l, &r);
    std::vector<float> out_l(256), out_r(256);
    const bool counts = testsupport::CountsCCalls();
    g_allocations = 0;
    g_locks = 0;
    int asked = 0;
    for (int i = 0; i < 600; ++i) {
        const int step = i / 40;  // a new angle every 40 blocks
        host.controls[kCancellerAngle] = static_cast<float>(5 + 4 * step);
        host.controls[kCanceller] = i < 300 ? 1.0f : 2.0f;
        g_counting = counts;
        host.Run(&l[256 * i], &r[256 * i], out_l.data(), out_r.data(), 256);
        g_counting = false;
        asked += worker.Drain(host);
    }
    if (counts) {
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_EQ(g_locks.load(), 0);
    }
    // One design for each angle and form met (15 angles, both forms over the run; a request is
    // made only while none is on its way).
    EXPECT_GE(asked, 15);
    EXPECT_EQ(worker.responses, asked);
    EXPECT_EQ(host.controls[kLatency], 64.0f);  // the last angles ran the low-latency form
    EXPECT_TRUE(std::all_of(out_l.begin(), out_l.end(), [](float v) { return std::isfinite(v); }));
}

TEST(Lv2Plugin, CountersCount) {
    if (!testsupport::CountsCCalls())
        GTEST_SKIP() << "the C allocator and the mutex cannot be counted in this build";
    g_allocations = 0;
    g_locks = 0;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    g_counting = true;
    void* (*volatile allocate)(size_t) = &malloc;  // a call the compiler cannot leave out
    void* p = allocate(16);
    pthread_mutex_lock(&m);
    g_counting = false;
    pthread_mutex_unlock(&m);
    std::free(p);
    EXPECT_EQ(g_allocations.load(), 1);
    EXPECT_EQ(g_locks.load(), 1);
}

}  // namespace
