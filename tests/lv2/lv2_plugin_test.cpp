// lv2_plugin_test.cpp - the LV2 plug-in through its descriptor, as a host drives it: the rates it
// renders at and the ones it passes the sound through at, pass-through, block-size independence,
// real-time safety (run() allocates nothing and takes no lock while the controls change), every row
// of the chain against the golden renders (its own float renders, and with the player's arithmetic
// the player's renders sample for sample), and the listener's own HRTF set: set by the host's patch
// messages, loaded by the worker, kept in the plug-in's state.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <pthread.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "chain/channel_layout.h"
#include "chain/float_chain.h"
#include "effects/pack.h"
#include "effects/simd.h"
#include "lv2/ports.h"
#include "tests/support/chain_rows.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/test_env.h"

using testsupport::g_allocations;
using testsupport::g_counting;
using testsupport::g_frees;
using testsupport::g_locks;

namespace {

constexpr const char* kUri = "urn:orvane:halvora:surround";
// The port indices (lv2/ports.h).
using halvora_lv2::kAngle;
using halvora_lv2::kBassCut;
using halvora_lv2::kCanceller;
using halvora_lv2::kCancellerAngle;
using halvora_lv2::kControl;
using halvora_lv2::kEnabled;
using halvora_lv2::kFloatPorts;
using halvora_lv2::kInLeft;
using halvora_lv2::kInRight;
using halvora_lv2::kLatency;
using halvora_lv2::kNotify;
using halvora_lv2::kOutLeft;
using halvora_lv2::kOutRight;
using halvora_lv2::kPad;
using halvora_lv2::kQuality;
using halvora_lv2::kSmooth;
using halvora_lv2::kSpeakers;
using halvora_lv2::Port;
constexpr const char* kHrtfParameter = "urn:orvane:halvora:hrtf";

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

// The URIs the tests speak with the plug-in, mapped once (mapping allocates).
struct Uris {
    LV2_URID patch_set, patch_get, patch_property, patch_value, hrtf;
    explicit Uris(LV2_URID_Map& map)
        : patch_set(map.map(map.handle, LV2_PATCH__Set)),
          patch_get(map.map(map.handle, LV2_PATCH__Get)),
          patch_property(map.map(map.handle, LV2_PATCH__property)),
          patch_value(map.map(map.handle, LV2_PATCH__value)),
          hrtf(map.map(map.handle, kHrtfParameter)) {}
};

// One instance with its ports, as a host holds them.
struct Host {
    const LV2_Descriptor* d = lv2_descriptor(0);
    Log log;
    LV2_Handle handle = nullptr;
    // The ports' defaults (halvora.ttl); the latency is the plug-in's to write.
    static constexpr float kDefaults[kFloatPorts] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 1, 2, 0, 20, -1};
    float controls[kFloatPorts] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 1, 2, 0, 20, -1};
    // The atom ports: the patch message for the next block, and what the plug-in answered.
    alignas(8) uint8_t control_port[8192] = {};
    alignas(8) uint8_t notify_port[8192] = {};
    LV2_Atom_Forge forge{};
    Uris uris{log.map};
    bool message_waiting = false;
    // The HRTF set the notify port named last ("" for the built-in set), and how many times it
    // named one.
    char notified[4200] = {};
    int notifications = 0;

    explicit Host(double rate, const LV2_Feature* const* features = nullptr) {
        lv2_atom_forge_init(&forge, &log.map);
        handle = d->instantiate(d, rate, "/nonexistent/", features ? features : log.features);
        if (!handle) return;
        for (uint32_t p = kEnabled; p < kFloatPorts; ++p) d->connect_port(handle, p, &controls[p]);
        d->connect_port(handle, kControl, control_port);
        d->connect_port(handle, kNotify, notify_port);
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
    // Allocates nothing: the tests count what run() does.
    void Run(const float* l, const float* r, float* out_l, float* out_r, uint32_t frames) {
        d->connect_port(handle, kInLeft, const_cast<float*>(l));
        d->connect_port(handle, kInRight, const_cast<float*>(r));
        d->connect_port(handle, kOutLeft, out_l);
        d->connect_port(handle, kOutRight, out_r);
        if (!message_waiting) {
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_set_buffer(&forge, control_port, sizeof control_port);
            lv2_atom_forge_sequence_head(&forge, &sequence, 0);
            lv2_atom_forge_pop(&forge, &sequence);
        }
        message_waiting = false;
        // An output sequence starts as a chunk of the port's capacity.
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_port);
        notify->atom = {static_cast<uint32_t>(sizeof notify_port), forge.Chunk};
        d->run(handle, frames);
        ReadNotify();
    }
    // Deactivated and activated again, as a host restarts its processing.
    void Restart() const {
        d->deactivate ? d->deactivate(handle) : void();
        d->activate(handle);
    }
    // A block of silence.
    void RunSilence() {
        float zero[256] = {}, out_l[256], out_r[256];
        Run(zero, zero, out_l, out_r, 256);
    }

    // A patch:Set of the HRTF set (a folder or a file in it; "" for the built-in set), or a
    // patch:Get of it, for the next block.
    void SetHrtf(const std::string& path) {
        LV2_Atom_Forge_Frame sequence, object;
        StartMessage(&sequence, &object, uris.patch_set);
        lv2_atom_forge_key(&forge, uris.patch_value);
        lv2_atom_forge_path(&forge, path.data(), static_cast<uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }
    void AskHrtf() {
        LV2_Atom_Forge_Frame sequence, object;
        StartMessage(&sequence, &object, uris.patch_get);
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }

  private:
    void StartMessage(LV2_Atom_Forge_Frame* sequence, LV2_Atom_Forge_Frame* object, LV2_URID type) {
        lv2_atom_forge_set_buffer(&forge, control_port, sizeof control_port);
        lv2_atom_forge_sequence_head(&forge, sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, object, 0, type);
        lv2_atom_forge_key(&forge, uris.patch_property);
        lv2_atom_forge_urid(&forge, uris.hrtf);
        message_waiting = true;
    }

    // The patch:Set messages of the notify port.
    void ReadNotify() {
        const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notify_port);
        if (notify->atom.type != forge.Sequence) return;
        LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
            if (event->body.type != forge.Object) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, uris.patch_property, &property, uris.patch_value, &value,
                                0);
            if (object->body.otype != uris.patch_set || !property || !value ||
                property->type != forge.URID ||
                reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris.hrtf ||
                value->type != forge.Path)
                continue;
            const size_t n = strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                                     std::min<size_t>(value->size, sizeof notified - 1));
            std::memcpy(notified, LV2_ATOM_BODY_CONST(value), n);
            notified[n] = '\0';
            ++notifications;
        }
    }

  public:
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

// A host's worker, run by hand: run() hands it requests, the test then does the work (off the
// audio thread, outside the counted part) and hands the responses back, as a host's worker
// thread would between two blocks.
struct Worker {
    // Messages kept in place, as a host's ring buffer would: scheduling allocates nothing.
    struct Message {
        uint32_t size;
        alignas(8) char bytes[4200];
    };
    Message requests[8] = {};
    int pending = 0;
    Message replies[8] = {};
    int replied = 0;
    LV2_Worker_Schedule schedule{this,
                                 [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                     return static_cast<Worker*>(h)->Keep(size, data, false);
                                 }};
    LV2_Feature feature{LV2_WORKER__schedule, &schedule};
    int responses = 0;

    LV2_Worker_Status Keep(uint32_t size, const void* data, bool reply) {
        Message* queue = reply ? replies : requests;
        int& count = reply ? replied : pending;
        if (count == 8 || size > sizeof queue[0].bytes) return LV2_WORKER_ERR_NO_SPACE;
        queue[count].size = size;
        std::memcpy(queue[count].bytes, data, size);
        ++count;
        if (reply) ++responses;
        return LV2_WORKER_SUCCESS;
    }

    // Does every request, then delivers the responses (on the audio thread in a host: with
    // `count_responses` the counters count there as in run()), until no request is left, for
    // a response may ask for more work. The number of requests done.
    int Drain(Host& host, bool count_responses = false) {
        const auto* w =
            static_cast<const LV2_Worker_Interface*>(host.d->extension_data(LV2_WORKER__interface));
        int done = 0;
        while (pending > 0) {
            const std::vector<Message> batch(requests, requests + pending);
            pending = 0;
            for (const Message& m : batch) {
                w->work(
                    host.handle,
                    [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
                        return static_cast<Worker*>(h)->Keep(size, data, true);
                    },
                    this, m.size, m.bytes);
                ++done;
            }
            for (int i = 0; i < replied; ++i) {
                g_counting = count_responses;
                w->work_response(host.handle, replies[i].size, replies[i].bytes);
                g_counting = false;
            }
            replied = 0;
        }
        return done;
    }
};

// An instance in a host that has a worker (or, with `with_worker` false, one that has none).
struct HostWithWorker {
    Worker worker;
    Log log;
    const LV2_Feature* features[4];
    Host host;

    explicit HostWithWorker(double rate, bool with_worker = true)
        : features{&log.map_feature, &log.log_feature, with_worker ? &worker.feature : nullptr,
                   nullptr},
          host(rate, features) {}
    // One block that hands over the messages, the worker's turn, and one block that brings the
    // plug-in's answer.
    void Settle() {
        host.RunSilence();
        worker.Drain(host);
        host.RunSilence();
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

TEST(Lv2Plugin, DescriptorsNameTheStereo51And71Plugins) {
    const char* uris[] = {kUri, "urn:orvane:halvora:surround-5.1",
                          "urn:orvane:halvora:surround-7.1"};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(lv2_descriptor(i), nullptr);
        EXPECT_STREQ(lv2_descriptor(i)->URI, uris[i]);
    }
    EXPECT_EQ(lv2_descriptor(3), nullptr);
}

// Every native rate starts and renders sound.
TEST(Lv2Plugin, StartsAtItsRates) {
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
        EXPECT_EQ(host.log.text.find("no HRTF set"), std::string::npos) << host.log.text;
    }
}

// The input ports of the layouts' channels in order (FL FR FC LFE BL BR SL SR).
constexpr uint32_t kChannelPorts[8] = {kInLeft, kInRight, 16, 17, 18, 19, 20, 21};

// Runs `blocks` blocks of `block` frames of each channel of `in` through an activated instance,
// counting the allocations and locks of run() alone; `before_block(b)` may turn controls first.
void RunCounted(const LV2_Descriptor* d, LV2_Handle handle, std::vector<std::vector<float>>* in,
                std::vector<float>* out_l, std::vector<float>* out_r, uint32_t block,
                uint32_t blocks, const std::function<void(uint32_t)>& before_block = {}) {
    g_allocations = 0;
    g_locks = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (before_block) before_block(b);
        for (size_t c = 0; c < in->size(); ++c)
            d->connect_port(handle, kChannelPorts[c], (*in)[c].data() + b * block);
        d->connect_port(handle, kOutLeft, out_l->data() + b * block);
        d->connect_port(handle, kOutRight, out_r->data() + b * block);
        g_counting = true;
        d->run(handle, block);
        g_counting = false;
    }
}

// At a rate without an HRTF set each plug-in still starts (a sound server that opens it for one
// stream at such a rate keeps its sound), says so once in the host's log, and passes the sound
// through whatever the controls say: stereo exactly as it comes, also in place; 5.1 and 7.1 as
// the chain's own standard stereo downmix (what it plays switched off), the centre and the
// surrounds in it. It reports no latency, and run() allocates nothing and takes no lock.
TEST(Lv2Plugin, PassesTheSoundThroughAtARateWithoutASet) {
    for (double rate : {32000.0, 22050.0, 11025.0, 44100.5, 192000.0}) {
        for (uint32_t index : {0u, 1u, 2u}) {
            const LV2_Descriptor* d = lv2_descriptor(index);
            const int channels = index == 0 ? 2 : index == 1 ? 6 : 8;
            SCOPED_TRACE(std::string(d->URI) + " at " + std::to_string(rate));
            Log log;
            LV2_Handle handle = d->instantiate(d, rate, "/nonexistent/", log.features);
            ASSERT_NE(handle, nullptr) << log.text;
            float controls[kFloatPorts] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 1, 2, 1, 20, -1};
            for (uint32_t p = kEnabled; p < kFloatPorts; ++p)
                d->connect_port(handle, p, &controls[p]);
            d->activate(handle);
            // Music on every channel, loud enough in the second half that the downmix passes
            // full scale.
            constexpr uint32_t kBlock = 256, kBlocks = 40;
            std::vector<std::vector<float>> in(channels);
            for (int c = 0; c < channels; ++c) {
                std::vector<float> other;
                Music(kBlock * kBlocks, 48000, &in[c], &other);
                for (size_t i = 0; i < in[c].size(); ++i)
                    in[c][i] *= (0.3f + 0.1f * static_cast<float>(c)) *
                                (i < in[c].size() / 2 ? 1.0f : 2.5f);
            }
            std::vector<float> out_l(kBlock * kBlocks), out_r(kBlock * kBlocks);
            RunCounted(d, handle, &in, &out_l, &out_r, kBlock, kBlocks, [&](uint32_t b) {
                // The controls change as a listener changes them: the sound stays as it is.
                controls[kEnabled] = b % 7 == 3 ? 0.0f : 1.0f;
                controls[kAngle] = 10.0f + static_cast<float>(b * 3);
                controls[kSpeakers] = static_cast<float>(b % 5);
                controls[kCanceller] = static_cast<float>(b % 3);
                EXPECT_EQ(controls[kLatency], 0.0f);
            });
            EXPECT_EQ(controls[kLatency], 0.0f);
            EXPECT_EQ(g_allocations.load(), 0);
            if (testsupport::CountsCCalls()) {
                EXPECT_EQ(g_locks.load(), 0);
            }
            if (channels == 2) {
                EXPECT_EQ(out_l, in[0]);
                EXPECT_EQ(out_r, in[1]);
                // In place, as a host that hands the same buffers in and out.
                std::vector<float> l = in[0], r = in[1];
                d->connect_port(handle, kInLeft, l.data());
                d->connect_port(handle, kInRight, r.data());
                d->connect_port(handle, kOutLeft, l.data());
                d->connect_port(handle, kOutRight, r.data());
                d->run(handle, static_cast<uint32_t>(l.size()));
                EXPECT_EQ(l, in[0]);
                EXPECT_EQ(r, in[1]);
            } else {
                surround::ChannelLayout layout;
                ASSERT_TRUE(surround::StandardLayout(channels, &layout));
                surround::FloatChain chain;
                const char* problem = nullptr;
                ASSERT_TRUE(chain.Prepare(48000, {}, &problem, {}, layout)) << problem;
                std::vector<float> want_l(out_l.size()), want_r(out_r.size());
                const float* all[8] = {};
                for (int c = 0; c < channels; ++c) all[c] = in[c].data();
                chain.ProcessChannels({}, false, all, want_l.data(), want_r.data(),
                                      static_cast<uint32_t>(want_l.size()));
                EXPECT_EQ(out_l, want_l);
                EXPECT_EQ(out_r, want_r);
                // Not the front pair alone: the centre and the surrounds are heard.
                EXPECT_NE(out_l, in[0]);
                EXPECT_GT(chain.over_level().softened, 0u);
            }
            d->cleanup(handle);
            char said[64];
            std::snprintf(said, sizeof said, "no HRTF set for %.10g Hz", rate);
            const size_t first = log.text.find(said);
            EXPECT_NE(first, std::string::npos) << log.text;
            EXPECT_EQ(log.text.find(said, first + 1), std::string::npos) << log.text;
        }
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

// Control values a test sets on a host: port and value.
struct Setting {
    Port port;
    float value;
};
using Settings = std::vector<Setting>;

void Apply(Host& host, const Settings& settings) {
    for (const Setting& s : settings) host.controls[s.port] = s.value;
}

// The output of a fresh instance with `settings`, in blocks of `block` frames.
void RenderFresh(double rate, const Settings& settings, const std::vector<float>& l,
                 const std::vector<float>& r, std::vector<float>* out_l, std::vector<float>* out_r,
                 uint32_t block = 480) {
    Host host(rate);
    ASSERT_NE(host.handle, nullptr);
    Apply(host, settings);
    host.Render(l, r, out_l, out_r, block);
}

// activate() starts the chain afresh, whatever ran before: after a restart the output is a fresh
// instance's with the same controls, the bass cut's and pad's ramps and the angle's glide
// included.
TEST(Lv2Plugin, ActivateStartsAfresh) {
    const struct Case {
        const char* name;
        Settings before, after;
    } cases[] = {
        {"defaults", {}, {}},
        {"bass cut", {{kBassCut, 1}}, {{kBassCut, 1}}},
        {"pad", {{kPad, 1}}, {{kPad, 1}}},
        {"both", {{kBassCut, 1}, {kPad, 1}}, {{kBassCut, 1}, {kPad, 1}}},
        {"bass cut, then pad", {{kBassCut, 1}}, {{kPad, 1}}},
        {"angle and quality", {{kAngle, 30}, {kQuality, 2}}, {{kAngle, 60}, {kQuality, 0}}},
        {"headphones, then loudspeakers", {{kSpeakers, 0}, {kPad, 1}}, {{kSpeakers, 3}}},
    };
    std::vector<float> l, r;
    Music(4410, 44100, &l, &r);
    for (const Case& c : cases) {
        std::vector<float> ref_l, ref_r, out_l, out_r;
        RenderFresh(44100, c.after, l, r, &ref_l, &ref_r, 441);
        Host host(44100);
        Apply(host, c.before);
        host.Render(l, r, &out_l, &out_r, 441);
        host.Restart();
        std::copy_n(Host::kDefaults, kLatency, host.controls);
        Apply(host, c.after);
        host.Render(l, r, &out_l, &out_r, 441);
        EXPECT_EQ(out_l, ref_l) << c.name;
        EXPECT_EQ(out_r, ref_r) << c.name;
    }
}

// LV2 lets a host hand an output the buffer of an input. Every such sharing gives what separate
// buffers give, switched off (the input passed on) and on (the chain's sound), block after block.
TEST(Lv2Plugin, OutputsMayShareTheInputsBuffers) {
    // The buffer of in_left, in_right, out_left and out_right, by number.
    const struct Case {
        int in_left, in_right, out_left, out_right;
    } cases[] = {
        {0, 1, 0, 1},  // in place
        {0, 1, 0, 2},  // left in place
        {0, 1, 2, 1},  // right in place
        {0, 1, 1, 2},  // the right input's buffer is the left output's
        {0, 1, 2, 0},  // the left input's buffer is the right output's
        {0, 1, 1, 0},  // the pair swapped
        {0, 0, 1, 2},  // one input buffer for both
        {0, 0, 0, 1},  // one input buffer for both, the left output in place
        {0, 0, 1, 0},  // one input buffer for both, the right output in place
    };
    constexpr uint32_t kBlock = 480;
    std::vector<float> l, r;
    Music(kBlock * 6, 48000, &l, &r);
    for (const float enabled : {0.0f, 1.0f}) {
        for (const Case& c : cases) {
            // What the plug-in reads: the right input is the left one where the two share.
            const std::vector<float>& right = c.in_right == c.in_left ? l : r;
            std::vector<float> ref_l, ref_r;
            RenderFresh(48000, {{kEnabled, enabled}}, l, right, &ref_l, &ref_r, kBlock);
            Host host(48000);
            host.controls[kEnabled] = enabled;
            std::vector<float> buffers[3] = {std::vector<float>(kBlock), std::vector<float>(kBlock),
                                             std::vector<float>(kBlock)};
            std::vector<float> out_l, out_r;
            for (size_t at = 0; at < l.size(); at += kBlock) {
                std::copy_n(&l[at], kBlock, buffers[c.in_left].begin());
                if (c.in_right != c.in_left)
                    std::copy_n(&r[at], kBlock, buffers[c.in_right].begin());
                host.Run(buffers[c.in_left].data(), buffers[c.in_right].data(),
                         buffers[c.out_left].data(), buffers[c.out_right].data(), kBlock);
                out_l.insert(out_l.end(), buffers[c.out_left].begin(), buffers[c.out_left].end());
                out_r.insert(out_r.end(), buffers[c.out_right].begin(), buffers[c.out_right].end());
            }
            const std::string name = std::to_string(c.in_left) + std::to_string(c.in_right) +
                                     std::to_string(c.out_left) + std::to_string(c.out_right) +
                                     (enabled != 0.0f ? " on" : " off");
            EXPECT_EQ(out_l, ref_l) << name;
            EXPECT_EQ(out_r, ref_r) << name;
        }
    }
}

// The largest step from one sample to the next in x[from, to) of either channel.
float LargestStep(const std::vector<float>& l, const std::vector<float>& r, size_t from,
                  size_t to) {
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        largest = std::max({largest, std::fabs(l[i] - l[i - 1]), std::fabs(r[i] - r[i - 1])});
    return largest;
}

// Bass cut and pad glide in and out over 10 ms however they are switched, also when the last of
// the two goes off (the shelf leaves the chain) and when one comes on again after that (it
// returns): around each switch no step from one sample to the next is larger than the signal's
// own largest.
TEST(Lv2Plugin, BassCutAndPadGlideWhenSwitched) {
    // The switches at the start; one of them is turned over, then back again.
    const struct Case {
        float bass_cut, pad;
        Port turned;
    } cases[] = {
        {0, 0, kBassCut}, {0, 0, kPad},     {1, 0, kBassCut}, {0, 1, kPad},
        {1, 0, kPad},     {0, 1, kBassCut}, {1, 1, kBassCut}, {1, 1, kPad},
    };
    constexpr double kRate = 48000;
    constexpr size_t kStretch = 38 * 256;  // about 200 ms of steady sound between the switches
    // A low tone, where the bass cut acts, with a quieter one above it.
    std::vector<float> l(3 * kStretch), r(3 * kStretch);
    for (size_t i = 0; i < l.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        l[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 90 * t) +
                                  0.05 * std::sin(2 * M_PI * 700 * t));
        r[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 90 * t + 1.0) +
                                  0.05 * std::sin(2 * M_PI * 500 * t));
    }
    for (const Case& c : cases) {
        Host host(kRate);
        host.controls[kBassCut] = c.bass_cut;
        host.controls[kPad] = c.pad;
        std::vector<float> out_l(l.size()), out_r(l.size());
        for (size_t at = 0; at < l.size(); at += 256) {
            if (at % kStretch == 0 && at > 0)
                host.controls[c.turned] = 1.0f - host.controls[c.turned];
            host.Run(&l[at], &r[at], &out_l[at], &out_r[at], 256);
        }
        // The signal's own steps: the last 100 ms before each switch and before the end.
        float own = 0.0f;
        for (size_t end = kStretch; end <= l.size(); end += kStretch)
            own = std::max(own, LargestStep(out_l, out_r, end - 4800, end));
        for (const size_t at : {kStretch, 2 * kStretch}) {
            const float around = LargestStep(out_l, out_r, at - 10, at + 1440);
            EXPECT_LT(around, 1.2f * own)
                << "bass cut " << c.bass_cut << ", pad " << c.pad << ", "
                << (c.turned == kBassCut ? "bass cut" : "pad") << " turned "
                << (at == kStretch ? "over" : "back") << ": a step " << around / own
                << " times the signal's largest";
        }
    }
}

// run() computes in a floating-point mode of its own and gives the caller's back: the host's
// rounding mode neither changes the sound nor is changed; numbers too small for a float's normal
// range count as zero, so that input made of them sounds as silence does (and costs as little;
// bench/lv2_bench measures it); switched off, the input passes exactly as it came.
TEST(Lv2Plugin, RunComputesInItsOwnFloatingPointMode) {
    std::vector<float> l, r, ref_l, ref_r;
    Music(4800, 48000, &l, &r);
    const Settings bass_cut = {{kBassCut, 1}};
    RenderFresh(48000, bass_cut, l, r, &ref_l, &ref_r);
    {
        Host host(48000);
        Apply(host, bass_cut);
        ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
#if defined(__SSE2__)
        const unsigned caller = _mm_getcsr();
#endif
        std::vector<float> out_l(l.size()), out_r(l.size());
        bool kept = true;
        for (size_t at = 0; at < l.size(); at += 480) {
            host.Run(&l[at], &r[at], &out_l[at], &out_r[at], 480);
            kept = kept && std::fegetround() == FE_TOWARDZERO;
#if defined(__SSE2__)
            kept = kept && _mm_getcsr() == caller;
#endif
        }
        std::fesetround(FE_TONEAREST);
        EXPECT_TRUE(kept);
        EXPECT_EQ(out_l, ref_l);
        EXPECT_EQ(out_r, ref_r);
    }
    // Denormal numbers of both signs, of every size.
    std::vector<float> tiny(4800);
    for (size_t i = 0; i < tiny.size(); ++i)
        tiny[i] = (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() *
                  static_cast<float>(1 + (i * 7919) % 8000000);
    ASSERT_TRUE(std::all_of(tiny.begin(), tiny.end(),
                            [](float v) { return std::fpclassify(v) == FP_SUBNORMAL; }));
    const std::vector<float> zero(tiny.size(), 0.0f);
    for (const Settings& settings :
         {Settings{}, Settings{{kBassCut, 1}, {kPad, 1}}, Settings{{kSpeakers, 0}, {kSmooth, 0}}}) {
        std::vector<float> silence_l, silence_r, out_l, out_r;
        RenderFresh(48000, settings, zero, zero, &silence_l, &silence_r);
        RenderFresh(48000, settings, tiny, tiny, &out_l, &out_r);
        EXPECT_EQ(out_l, silence_l);
        EXPECT_EQ(out_r, silence_r);
    }
    std::vector<float> out_l, out_r;
    RenderFresh(48000, {{kEnabled, 0}}, tiny, tiny, &out_l, &out_r);
    EXPECT_EQ(out_l, tiny);
    EXPECT_EQ(out_r, tiny);
}

// A control value beyond its port's range, an infinity included, acts as the nearest end of the
// range; a value that is not a number as the port's default.
TEST(Lv2Plugin, ControlValuesOutOfRangeTakeTheNearestEndAndNaNTheDefault) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct Case {
        Port port;
        float value, same_as;
        Settings others;  // what else the case needs to be heard
    } cases[] = {
        {kEnabled, nan, 1, {}},
        {kEnabled, kInf, 1, {}},
        {kEnabled, -kInf, 0, {}},
        {kEnabled, 1e30f, 1, {}},
        {kAngle, nan, 90, {}},
        {kAngle, kInf, 120, {}},
        {kAngle, -kInf, 10, {}},
        {kAngle, 1e30f, 120, {}},
        {kAngle, -1e30f, 10, {}},
        {kSmooth, nan, 1, {}},
        {kSmooth, -kInf, 0, {}},
        {kBassCut, nan, 0, {}},
        {kBassCut, kInf, 1, {}},
        {kPad, nan, 0, {}},
        {kPad, kInf, 1, {}},
        {kPad, 1e30f, 1, {}},
        {kQuality, nan, 1, {}},
        {kQuality, kInf, 2, {}},
        {kQuality, -kInf, 0, {}},
        {kQuality, 1e30f, 2, {}},
        {kQuality, -1e30f, 0, {}},
        {kQuality, 7, 2, {}},
        {kSpeakers, nan, 2, {}},
        {kSpeakers, kInf, 4, {}},
        {kSpeakers, -kInf, 0, {}},
        {kSpeakers, 1e30f, 4, {}},
        {kSpeakers, -1e30f, 0, {}},
        {kCanceller, nan, 0, {}},
        {kCanceller, kInf, 2, {}},
        {kCanceller, -kInf, 0, {}},
        {kCanceller, 1e30f, 2, {}},
        {kCancellerAngle, nan, 20, {{kCanceller, 1}}},
        {kCancellerAngle, kInf, 60, {{kCanceller, 1}}},
        {kCancellerAngle, -kInf, 5, {{kCanceller, 1}}},
        {kCancellerAngle, 1e30f, 60, {{kCanceller, 1}}},
    };
    std::vector<float> l, r;
    Music(2400, 48000, &l, &r);
    for (const Case& c : cases) {
        Settings odd = c.others, plain = c.others;
        odd.push_back({c.port, c.value});
        plain.push_back({c.port, c.same_as});
        std::vector<float> ref_l, ref_r, out_l, out_r;
        RenderFresh(48000, plain, l, r, &ref_l, &ref_r);
        RenderFresh(48000, odd, l, r, &out_l, &out_r);
        EXPECT_TRUE(out_l == ref_l && out_r == ref_r)
            << "port " << c.port << " at " << c.value << " is not as at " << c.same_as;
    }
}

// A run() of 0 frames acts on no control: a quality or set-up only such runs saw, changed back
// before the next frames, neither sets the chain up again nor changes the sound.
TEST(Lv2Plugin, ARunOfNoFramesActsOnNoControl) {
    const struct Case {
        const char* name;
        Settings passing;
    } cases[] = {
        {"quality", {{kQuality, 2}}},
        {"set-up", {{kSpeakers, 0}}},
        {"canceller", {{kCanceller, 1}}},
        {"switched off", {{kEnabled, 0}}},
        {"all", {{kQuality, 0}, {kSpeakers, 4}, {kPad, 1}, {kAngle, 30}}},
    };
    std::vector<float> l, r, ref_l, ref_r;
    Music(4800, 48000, &l, &r);
    RenderFresh(48000, {}, l, r, &ref_l, &ref_r);
    for (const Case& c : cases) {
        Host host(48000);
        std::vector<float> out_l(l.size()), out_r(l.size());
        for (size_t at = 0; at < l.size(); at += 480) {
            if (at == 2400) {
                Apply(host, c.passing);
                host.Run(&l[at], &r[at], &out_l[at], &out_r[at], 0);
                for (const Setting& s : c.passing) host.controls[s.port] = Host::kDefaults[s.port];
            }
            host.Run(&l[at], &r[at], &out_l[at], &out_r[at], 480);
        }
        EXPECT_EQ(out_l, ref_l) << c.name;
        EXPECT_EQ(out_r, ref_r) << c.name;
    }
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
    // The second half three times as loud: the over-level stage at work on many samples.
    for (size_t i = l.size() / 2; i < l.size(); ++i) l[i] *= 3.0f, r[i] *= 3.0f;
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

// With a worker, every design happens there: run() and the worker's responses keep allocating
// nothing and taking no lock while the designed canceller's angle and form change, and the new
// angle arrives once the worker has made it.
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
        asked += worker.Drain(host, counts);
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

// The counters see what they are meant to see.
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

// ---- the listener's own HRTF set ----------------------------------------------------------

constexpr double kSetRate = 48000;

std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A set in `folder` made from the built-in one of `rate` (the files in effects/data), every
// value of its ear records multiplied by `scale` (big-endian floats): at 0.5 each virtual
// loudspeaker sounds 6 dB lower, exactly half the samples.
bool MakeSet(const std::string& folder, int rate, float scale) {
    std::filesystem::create_directories(folder);
    const std::string data = std::string(HALVORA_HRTF_DATA_FOLDER) + "/hrtf" + std::to_string(rate);
    const std::string name = folder + "/hrtf" + std::to_string(rate);
    std::vector<char> block = ReadBytes(data + ".bin");
    if (block.empty() || block.size() % 4 != 0) return false;
    for (size_t i = 0; i < block.size(); i += 4) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits = bits << 8 | static_cast<uint8_t>(block[i + b]);
        bits = std::bit_cast<uint32_t>(std::bit_cast<float>(bits) * scale);
        for (int b = 0; b < 4; ++b) block[i + b] = static_cast<char>(bits >> (24 - 8 * b));
    }
    return WriteBytes(name + ".txt", ReadBytes(data + ".txt")) && WriteBytes(name + ".bin", block);
}

// The test's sets: a copy of the built-in one and a halved one, in a fresh folder; each holds
// the test's rate and 44100 Hz, whose set the higher rates play carried to them.
struct Sets {
    testsupport::TempFolder temp;
    std::string copy = temp.path() + "/copy";
    std::string half = temp.path() + "/half";
    Sets() {
        for (int rate : {static_cast<int>(kSetRate), 44100}) {
            EXPECT_TRUE(MakeSet(copy, rate, 1.0f));
            EXPECT_TRUE(MakeSet(half, rate, 0.5f));
        }
    }
};

// Headphones and the whole band through the virtual loudspeakers: every sample goes through the
// HRTF set's records and nothing else that is not linear.
void HeadphonesOnly(Host& host) {
    host.controls[kSpeakers] = 0;
    host.controls[kSmooth] = 0;
}

// The music rendered in blocks of 256 frames; the left channel, then the right.
std::vector<float> RenderMusic(Host& host) {
    std::vector<float> l, r, out_l, out_r;
    Music(9600, kSetRate, &l, &r);
    host.Render(l, r, &out_l, &out_r, 256);
    out_l.insert(out_l.end(), out_r.begin(), out_r.end());
    return out_l;
}

// How far `out` is from `gain` times `reference`, against the reference's peak.
double Deviation(const std::vector<float>& out, const std::vector<float>& reference, double gain) {
    double peak = 0, worst = 0;
    for (size_t i = 0; i < std::min(out.size(), reference.size()); ++i) {
        peak = std::max(peak, std::fabs(double(reference[i])));
        worst = std::max(worst, std::fabs(out[i] - gain * reference[i]));
    }
    return out.size() == reference.size() && peak > 0 ? worst / peak : 1.0;
}

// A patch:Set with a folder, or with a file in it, puts that folder's set in place: a copy of
// the built-in set sounds exactly like it, the halved one exactly 6 dB lower. The notify port
// names the folder in use, then again when asked. The same with a worker and without.
TEST(Lv2HrtfSet, APatchSetPutsTheFoldersSetInPlace) {
    Sets sets;
    const struct {
        const char* what;
        std::string path;
        std::string folder;
        double gain;
    } cases[] = {
        {"the built-in set", "", "", 1.0},
        {"a copy of it", sets.copy, sets.copy, 1.0},
        {"a file of the copy", sets.copy + "/hrtf48000.txt", sets.copy, 1.0},
        {"the copy's folder with a slash", sets.copy + "/", sets.copy, 1.0},
        {"the halved set", sets.half, sets.half, 0.5},
        {"the halved set's block", sets.half + "/hrtf48000.bin", sets.half, 0.5},
    };
    for (bool with_worker : {true, false}) {
        std::vector<float> reference;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_worker ? ", with a worker" : ", no worker"));
            HostWithWorker h(kSetRate, with_worker);
            ASSERT_NE(h.host.handle, nullptr);
            HeadphonesOnly(h.host);
            h.host.SetHrtf(c.path);
            h.Settle();
            EXPECT_STREQ(h.host.notified, c.folder.c_str());
            EXPECT_EQ(h.log.text.find("stays as it was"), std::string::npos) << h.log.text;
            const std::vector<float> out = RenderMusic(h.host);
            if (reference.empty()) {
                reference = out;
                EXPECT_GT(Rms(reference), 0.05);
            } else if (c.gain == 1.0) {
                EXPECT_EQ(out, reference);
            } else {
                EXPECT_LT(Deviation(out, reference, c.gain), 1e-6);
            }
            const int before = h.host.notifications;
            h.host.AskHrtf();
            h.host.RunSilence();
            EXPECT_EQ(h.host.notifications, before + 1);
            EXPECT_STREQ(h.host.notified, c.folder.c_str());
        }
    }
}

// Folders asked for one after the other, faster than the worker loads them: the last one asked
// for is the one that runs.
TEST(Lv2HrtfSet, TheLastFolderAskedForRuns) {
    Sets sets;
    HostWithWorker h(kSetRate);
    ASSERT_NE(h.host.handle, nullptr);
    // The first load, then the last path asked for while it was on its way.
    const auto settle = [&h] {
        for (int i = 0; i < 2; ++i) h.Settle();
    };
    for (const std::string& path : {sets.copy, std::string(), sets.copy, sets.half}) {
        h.host.SetHrtf(path);
        h.host.RunSilence();
    }
    settle();
    EXPECT_STREQ(h.host.notified, sets.half.c_str());
    h.host.SetHrtf(sets.copy);
    h.host.RunSilence();
    h.host.SetHrtf(sets.half + "/hrtf48000.txt");
    settle();
    EXPECT_STREQ(h.host.notified, sets.half.c_str());
    EXPECT_EQ(h.log.text.find("stays as it was"), std::string::npos) << h.log.text;
}

// A set that cannot be used leaves the running one as it is, sound and all; the host's log
// names the file and what is wrong with it, and the notify port names the folder still in use.
TEST(Lv2HrtfSet, AnUnusableSetLeavesTheRunningOne) {
    Sets sets;
    const std::string base = sets.temp.path();
    const auto keep_only = [](const std::string& folder, const char* file) {
        std::filesystem::remove(folder + "/" + file);
        return folder;
    };
    const struct {
        const char* what;
        std::function<std::string()> make;  // the path handed to the plug-in
        const char* logged;
    } cases[] = {
        {"a folder that does not exist", [&] { return base + "/nowhere"; },
         "hrtf48000.txt: cannot be opened"},
        {"a file in it", [&] { return base + "/nowhere/hrtf48000.txt"; },
         "hrtf48000.txt: cannot be opened"},
        {"a folder without the block",
         [&] {
             EXPECT_TRUE(MakeSet(base + "/no-block", 48000, 1.0f));
             return keep_only(base + "/no-block", "hrtf48000.bin");
         },
         "hrtf48000.bin: cannot be opened"},
        {"a folder with the sets of other rates only",
         [&] {
             EXPECT_TRUE(MakeSet(base + "/other-rate", 44100, 1.0f));
             return base + "/other-rate";
         },
         "hrtf48000.txt: cannot be opened"},
        {"an info text that is not one",
         [&] {
             EXPECT_TRUE(MakeSet(base + "/garbled", 48000, 1.0f));
             EXPECT_TRUE(WriteBytes(base + "/garbled/hrtf48000.txt", {'n', 'o', '\n'}));
             return base + "/garbled";
         },
         "hrtf48000.txt"},
        {"a path too long for a path", [&] { return "/" + std::string(5000, 'x'); },
         "longer than 4095 bytes"},
    };
    for (bool with_worker : {true, false}) {
        // The reference: the halved set, then two blocks of silence more.
        std::vector<float> reference;
        {
            HostWithWorker h(kSetRate, with_worker);
            h.host.SetHrtf(sets.half);
            h.Settle();
            h.host.RunSilence();
            h.host.RunSilence();
            reference = RenderMusic(h.host);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_worker ? ", with a worker" : ", no worker"));
            HostWithWorker h(kSetRate, with_worker);
            ASSERT_NE(h.host.handle, nullptr);
            h.host.SetHrtf(sets.half);
            h.Settle();
            h.host.SetHrtf(c.make());
            h.Settle();
            EXPECT_NE(h.log.text.find("the HRTF set stays as it was"), std::string::npos)
                << h.log.text;
            EXPECT_NE(h.log.text.find(c.logged), std::string::npos) << h.log.text;
            EXPECT_STREQ(h.host.notified, sets.half.c_str());
            EXPECT_EQ(RenderMusic(h.host), reference);
        }
    }
}

// A host's store of an instance's state, in memory, with a map of paths whose abstract form is
// the absolute path behind "saved:" (so that a plug-in that stores a path without the map is
// caught).
struct StateStore {
    struct Value {
        std::string bytes;
        uint32_t type;
        uint32_t flags;
    };
    std::map<LV2_URID, Value> values;
    LV2_State_Map_Path map_path{
        this,
        [](LV2_State_Map_Path_Handle, const char* absolute) {
            return strdup(("saved:" + std::string(absolute)).c_str());
        },
        [](LV2_State_Map_Path_Handle, const char* abstract) {
            const std::string text = abstract;
            return strdup(text.rfind("saved:", 0) == 0 ? text.c_str() + 6 : "/not/mapped");
        }};
    LV2_Feature map_path_feature{LV2_STATE__mapPath, &map_path};
    const LV2_Feature* features[2] = {&map_path_feature, nullptr};

    static const LV2_State_Interface* Interface(Host& host) {
        return static_cast<const LV2_State_Interface*>(
            host.d->extension_data(LV2_STATE__interface));
    }
    LV2_State_Status Save(Host& host) {
        values.clear();
        return Interface(host)->save(
            host.handle,
            [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
               uint32_t flags) {
                static_cast<StateStore*>(h)->values[key] = {
                    std::string(static_cast<const char*>(value), size), type, flags};
                return LV2_STATE_SUCCESS;
            },
            this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }
    LV2_State_Status Restore(Host& host) {
        return Interface(host)->restore(
            host.handle,
            [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
               uint32_t* flags) -> const void* {
                auto& values = static_cast<StateStore*>(h)->values;
                const auto found = values.find(key);
                if (found == values.end()) return nullptr;
                *size = found->second.bytes.size();
                *type = found->second.type;
                *flags = found->second.flags;
                return found->second.bytes.data();
            },
            this, 0, features);
    }
};

// The folder goes into the plug-in's state through the host's map of paths, as an atom:Path
// that is plain data and portable; it stays after a deactivate and activate; restored into a
// fresh instance it puts the same set in place, sounding the same.
TEST(Lv2HrtfSet, TheStateKeepsTheSet) {
    Sets sets;
    HostWithWorker first(kSetRate);
    ASSERT_NE(first.host.handle, nullptr);
    HeadphonesOnly(first.host);
    first.host.SetHrtf(sets.half + "/hrtf48000.txt");
    first.Settle();
    first.host.Restart();
    StateStore store;
    ASSERT_EQ(store.Save(first.host), LV2_STATE_SUCCESS);
    const LV2_URID key = first.host.uris.hrtf;
    ASSERT_EQ(store.values.count(key), 1u);
    const StateStore::Value saved = store.values[key];
    EXPECT_EQ(saved.bytes, "saved:" + sets.half + std::string(1, '\0'));
    EXPECT_EQ(saved.type, first.host.forge.Path);
    EXPECT_EQ(saved.flags, uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE});
    const std::vector<float> played = RenderMusic(first.host);

    HostWithWorker second(kSetRate);
    ASSERT_NE(second.host.handle, nullptr);
    HeadphonesOnly(second.host);
    ASSERT_EQ(store.Restore(second.host), LV2_STATE_SUCCESS);
    EXPECT_EQ(second.worker.pending, 0);  // restore puts the set in place itself
    second.host.RunSilence();
    EXPECT_STREQ(second.host.notified, sets.half.c_str());
    second.host.Restart();
    EXPECT_EQ(RenderMusic(second.host), played);
    StateStore again;
    ASSERT_EQ(again.Save(second.host), LV2_STATE_SUCCESS);
    EXPECT_EQ(again.values[key].bytes, saved.bytes);
}

// What a restore puts in place, starting from the copy of the built-in set: the saved folder;
// the built-in set for an empty state or an empty path; for a folder that is gone, the running
// set stays (with a message), and so does the folder a later save stores.
TEST(Lv2HrtfSet, RestoreFallsBackGracefully) {
    Sets sets;
    const struct {
        const char* what;
        bool stored;
        std::string value;
        std::string folder;  // in use after the restore
        const char* logged;  // nullptr: nothing about the set
    } cases[] = {
        {"the halved set", true, "saved:" + sets.half, sets.half, nullptr},
        {"nothing saved", false, "", "", nullptr},
        {"an empty path", true, "", "", nullptr},
        {"a folder that is gone", true, "saved:" + sets.temp.path() + "/gone", sets.copy,
         "hrtf48000.txt: cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostWithWorker h(kSetRate);
        ASSERT_NE(h.host.handle, nullptr);
        h.host.SetHrtf(sets.copy);
        h.Settle();
        ASSERT_STREQ(h.host.notified, sets.copy.c_str());
        StateStore store;
        if (c.stored)
            store.values[h.host.uris.hrtf] = {c.value + std::string(1, '\0'), h.host.forge.Path,
                                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE};
        ASSERT_EQ(store.Restore(h.host), LV2_STATE_SUCCESS);
        h.host.RunSilence();
        EXPECT_STREQ(h.host.notified, c.folder.c_str());
        if (c.logged)
            EXPECT_NE(h.log.text.find(c.logged), std::string::npos) << h.log.text;
        else
            EXPECT_EQ(h.log.text.find("stays as it was"), std::string::npos) << h.log.text;
        StateStore saved;
        ASSERT_EQ(saved.Save(h.host), LV2_STATE_SUCCESS);
        const std::string expected = c.folder.empty() ? "" : "saved:" + c.folder;
        EXPECT_EQ(saved.values[h.host.uris.hrtf].bytes, expected + std::string(1, '\0'));
    }
}

// A load on its way when a state is restored does not overrule the restored set.
TEST(Lv2HrtfSet, ARestoredSetIsNotOverruledByAnEarlierLoad) {
    Sets sets;
    HostWithWorker h(kSetRate);
    ASSERT_NE(h.host.handle, nullptr);
    h.host.SetHrtf(sets.copy);
    h.host.RunSilence();  // the load of the copy is on its way
    StateStore store;
    store.values[h.host.uris.hrtf] = {"saved:" + sets.half + std::string(1, '\0'),
                                      h.host.forge.Path, LV2_STATE_IS_POD};
    ASSERT_EQ(store.Restore(h.host), LV2_STATE_SUCCESS);
    h.Settle();
    EXPECT_STREQ(h.host.notified, sets.half.c_str());
    StateStore saved;
    ASSERT_EQ(saved.Save(h.host), LV2_STATE_SUCCESS);
    EXPECT_EQ(saved.values[h.host.uris.hrtf].bytes, "saved:" + sets.half + std::string(1, '\0'));
}

// With the designed canceller selected, a new set arrives with the canceller for the
// settings designed: no design is asked for after the change, and the latency stays.
TEST(Lv2HrtfSet, ANewSetArrivesWithItsDesignedCanceller) {
    Sets sets;
    HostWithWorker h(kSetRate);
    ASSERT_NE(h.host.handle, nullptr);
    h.host.controls[kCanceller] = 1;
    h.host.controls[kCancellerAngle] = 25;
    h.host.d->activate(h.host.handle);
    h.host.RunSilence();
    const float latency = h.host.controls[kLatency];
    EXPECT_GT(latency, 0.0f);
    h.host.SetHrtf(sets.half);
    h.host.RunSilence();
    EXPECT_EQ(h.worker.Drain(h.host), 2);  // the load, and the free of the chain it replaced
    EXPECT_EQ(h.worker.responses, 1);      // a free needs no response
    h.host.RunSilence();
    h.host.RunSilence();
    EXPECT_STREQ(h.host.notified, sets.half.c_str());
    EXPECT_EQ(h.worker.pending, 0);  // no design asked for
    EXPECT_EQ(h.host.controls[kLatency], latency);
}

// While sets change, one after the other, some unusable, with the designed canceller on and
// off: run() and the worker's responses allocate nothing, free nothing (the replaced chains
// are freed by the worker) and take no lock.
TEST(Lv2HrtfSet, RunAllocatesAndFreesNothingWhileTheSetChanges) {
    if (!testsupport::CountsCCalls())
        GTEST_SKIP() << "the C allocator and the mutex cannot be counted in this build";
    Sets sets;
    HostWithWorker h(kSetRate);
    ASSERT_NE(h.host.handle, nullptr);
    const std::string paths[] = {sets.copy, sets.half, sets.temp.path() + "/nowhere", "",
                                 sets.half + "/hrtf48000.txt"};
    std::vector<float> l, r;
    Music(256 * 200, kSetRate, &l, &r);
    std::vector<float> out_l(256), out_r(256);
    g_allocations = 0;
    g_frees = 0;
    g_locks = 0;
    int changes_seen = 0;
    for (int i = 0; i < 200; ++i) {
        if (i % 8 == 0) h.host.SetHrtf(paths[(i / 8) % 5]);
        h.host.controls[kCanceller] = static_cast<float>((i / 24) % 3);
        h.host.controls[kCancellerAngle] = static_cast<float>(10 + 5 * ((i / 16) % 6));
        const int before = h.host.notifications;
        g_counting = true;
        h.host.Run(&l[256 * i], &r[256 * i], out_l.data(), out_r.data(), 256);
        g_counting = false;
        changes_seen += h.host.notifications - before;
        h.worker.Drain(h.host, true);
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_frees.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
    EXPECT_GE(changes_seen, 25);                       // every change answered on the notify port
    EXPECT_STREQ(h.host.notified, sets.half.c_str());  // the last path names a file of it
    EXPECT_NE(h.log.text.find("hrtf48000.txt: cannot be opened"), std::string::npos);
    EXPECT_TRUE(std::all_of(out_l.begin(), out_l.end(), [](float v) { return std::isfinite(v); }));
}

// The 5.1 and 7.1 plug-ins: their extra inputs (ports 16 on, in the layout's order after the
// front pair) reach the float chain's channels, so that the plug-in renders exactly what the
// chain renders for the same layout; run() allocates and locks nothing; a port left
// unconnected makes run() leave the outputs alone rather than read nowhere.
TEST(Lv2Multichannel, InputsReachTheChainsChannelsAndRunAllocatesNothing) {
    for (uint32_t index : {1u, 2u}) {
        const LV2_Descriptor* d = lv2_descriptor(index);
        const int channels = index == 1 ? 6 : 8;
        SCOPED_TRACE(d->URI);
        Log log;
        LV2_Handle handle = d->instantiate(d, 48000, "/nonexistent/", log.features);
        ASSERT_NE(handle, nullptr) << log.text;
        float controls[kFloatPorts] = {0, 0, 0, 0, 1, 90, 1, 0, 0, 1, 2, 0, 20, -1};
        for (uint32_t p = kEnabled; p < kFloatPorts; ++p) d->connect_port(handle, p, &controls[p]);
        constexpr uint32_t kBlock = 256, kBlocks = 40;
        std::vector<std::vector<float>> in(channels);
        for (int c = 0; c < channels; ++c) {
            std::vector<float> other;
            Music(kBlock * kBlocks, 48000, &in[c], &other);
            for (float& v : in[c]) v *= 0.3f + 0.1f * static_cast<float>(c);
        }
        std::vector<float> out_l(kBlock * kBlocks), out_r(kBlock * kBlocks);
        d->activate(handle);
        // Unconnected: nothing is read or written.
        std::fill(out_l.begin(), out_l.end(), 7.0f);
        d->connect_port(handle, kOutLeft, out_l.data());
        d->connect_port(handle, kOutRight, out_r.data());
        d->run(handle, kBlock);
        EXPECT_EQ(out_l[0], 7.0f);
        RunCounted(d, handle, &in, &out_l, &out_r, kBlock, kBlocks);
        EXPECT_EQ(g_allocations.load(), 0);
        if (testsupport::CountsCCalls()) {
            EXPECT_EQ(g_locks.load(), 0);
        }
        d->cleanup(handle);

        surround::ChannelLayout layout;
        ASSERT_TRUE(surround::StandardLayout(channels, &layout));
        surround::FloatChain chain;
        const char* problem = nullptr;
        ASSERT_TRUE(chain.Prepare(48000, {}, &problem, {}, layout)) << problem;
        surround::ChainSettings s;
        s.angle = 90;
        s.loudspeakers = 20;
        std::vector<float> want_l(out_l.size()), want_r(out_r.size());
        for (uint32_t b = 0; b < kBlocks; ++b) {
            const float* block[8] = {};
            for (int c = 0; c < channels; ++c) block[c] = in[c].data() + b * kBlock;
            chain.ProcessChannels(s, true, block, want_l.data() + b * kBlock,
                                  want_r.data() + b * kBlock, kBlock);
        }
        EXPECT_EQ(out_l, want_l);
        EXPECT_EQ(out_r, want_r);
        double energy = 0;
        for (float v : out_l) energy += static_cast<double>(v) * v;
        EXPECT_GT(energy, 1.0);
    }
}

}  // namespace
