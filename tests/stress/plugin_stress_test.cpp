// The plug-in through its exported header under blocks a player could hand it, and some no
// player should: every block size from empty to 100000 frames (with the edges of the player's
// 576-frame blocks and of 4096), one to eight channels, 8 to 32 bits, any rate a 32-bit field
// can hold. Each block ends at a page the process may not touch and has canaries before it, so
// a byte read or written outside the block stops the test (the sanitizer builds see the rest).
// Then the threads: settings changed from another thread while blocks run, and Quit while a
// block is in progress.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/winamp_dsp.h"
#include "tests/core/support.h"
#include "ui/control_actions.h"
#include "ui/resource.h"

extern "C" DspHeader* winampDSPGetHeader2(void);

namespace {

constexpr size_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xA5;

// A block of bytes that ends where an inaccessible page begins, with canaries before it.
class GuardedBlock {
  public:
    explicit GuardedBlock(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t used = (bytes + kCanaryBytes + page - 1) / page * page;
        total_ = used + page;
        void* base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(base);
        mprotect(base_ + used, page, PROT_NONE);
        data_ = base_ + used - bytes;
        std::memset(data_ - kCanaryBytes, kCanary, kCanaryBytes);
        for (size_t i = 0; i < bytes; ++i) data_[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    ~GuardedBlock() {
        if (base_) munmap(base_, total_);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    int16_t* samples() const { return reinterpret_cast<int16_t*>(data_); }
    bool ok() const { return base_ != nullptr; }
    bool CanariesIntact() const {
        for (size_t i = 0; i < kCanaryBytes; ++i) {
            if (data_[i - kCanaryBytes] != kCanary) return false;
        }
        return true;
    }

  private:
    size_t total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

class PluginStress : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder_.path() + "/cache").c_str(), 1);
        qorbtest::Stored stored;
        ASSERT_TRUE(qorbtest::Store(stored));
        DspHeader* header = winampDSPGetHeader2();
        ASSERT_NE(header, nullptr);
        module_ = header->getModule(0);
        ASSERT_NE(module_, nullptr);
        ASSERT_EQ(module_->Init(module_), 0);
    }
    void TearDown() override {
        if (module_) module_->Quit(module_);
    }
    // One block of frames x channels samples of bits bits; false when the plug-in touched
    // anything outside it or handed back another frame count.
    ::testing::AssertionResult Block(int32_t frames, int32_t channels, int32_t bits,
                                     uint32_t rate) {
        const size_t bytes = static_cast<size_t>(frames) * channels * (bits / 8);
        GuardedBlock block(bytes);
        if (!block.ok()) return ::testing::AssertionFailure() << "no memory";
        const int32_t kept = module_->ModifySamples(module_, block.samples(), frames, bits,
                                                    channels, static_cast<int32_t>(rate));
        if (kept != frames) return ::testing::AssertionFailure() << "returned " << kept;
        if (!block.CanariesIntact()) return ::testing::AssertionFailure() << "canaries";
        return ::testing::AssertionSuccess();
    }

    qorbtest::TempFolder folder_;
    DspModule* module_ = nullptr;
};

const int32_t kFrames[] = {0,    1,    2,    3,    575,  576,   577,   1152,  4095,
                           4096, 4097, 8191, 8820, 8821, 44100, 65536, 100000};
const uint32_t kRates[] = {0,     1,     4,     5,          8000,       11025,     22050,
                           44100, 48000, 96000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
const int32_t kBits[] = {8, 16, 24, 32};

TEST_F(PluginStress, EveryBlockShapeStaysInsideItsBlock) {
    // Stereo 16-bit blocks are rendered; the others pass, and are swept as widely.
    for (int32_t frames : kFrames) {
        for (uint32_t rate : kRates) {
            for (int32_t bits : kBits) {
                for (int32_t channels : {1, 2, 3, 8}) {
                    ASSERT_TRUE(Block(frames, channels, bits, rate))
                        << frames << " frames, " << channels << " channels, " << bits << " bits, "
                        << rate << " Hz";
                }
            }
        }
    }
    for (int32_t channels = 1; channels <= 8; ++channels) {
        for (uint32_t rate : kRates) {
            ASSERT_TRUE(Block(577, channels, 16, rate)) << channels << " channels, " << rate;
        }
    }
}

TEST_F(PluginStress, SettingsChangeWhileBlocksRun) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        const float angles[] = {10, 45, 90, 120};
        const float qualities[] = {8, 16, 32};
        for (uint32_t i = 0; !stop.load(); ++i) {
            qorb::ChangeSetting(qorb::SettingId::kSpeakerAngle, angles[i % 4]);
            qorb::ChangeSetting(qorb::SettingId::kQuality, qualities[i % 3]);
            qorb::ChangeSetting(qorb::SettingId::kXCancelAngle, static_cast<float>(i % 5 * 10));
            qorb::ChangeSetting(qorb::SettingId::kBassCut, static_cast<float>(i & 1));
            qorb::ChangeSetting(qorb::SettingId::kPad, static_cast<float>(i >> 1 & 1));
            qorb::ChangeSetting(qorb::SettingId::kSmooth, static_cast<float>(i >> 2 & 1));
            qorb::ChangeSetting(qorb::SettingId::kOnOff, static_cast<float>(i % 7 != 0));
            std::this_thread::yield();
        }
    });
    const uint32_t rates[] = {44100, 22050, 11025, 48000};
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(Block(i % 3 == 0 ? 4096 : 576, 2, 16, rates[i % 4])) << i;
    }
    stop.store(true);
    changer.join();
}

// The control window's actions, as its clicks and slider drags run them on the window thread,
// while the playback thread processes blocks of three slices each. Each block reads the on/off
// switch once: it comes back either untouched in all three slices or processed in all three,
// never in part. (Under ThreadSanitizer this also shows that the two threads share nothing but
// the settings' single 32-bit values, the pending flag and the pack's locked parameters.)
TEST_F(PluginStress, WindowControlsWhileBlocksRun) {
    namespace ui = qorb::ui;
    std::atomic<bool> stop{false};
    std::thread window([&] {
        const int boxes[] = {IDC_QORB_ON_OFF, IDC_QORB_SMOOTH, IDC_QORB_BASS_CUT, IDC_QORB_PAD};
        const int buttons[] = {IDC_QORB_HIGH, IDC_QORB_MEDIUM, IDC_QORB_LOW};
        for (uint32_t i = 0; !stop.load(); ++i) {
            ui::FlagBoxChanged(boxes[i % 4], (i / 4) % 2 == 0);
            ui::QualityButtonClicked(buttons[i % 3]);
            ui::SliderMoved(10 + static_cast<int>(i % 111));
            std::this_thread::yield();
        }
    });
    constexpr int32_t kSlice = 4096;
    constexpr int32_t kBlockFrames = 3 * kSlice;
    std::vector<int16_t> input(2 * kBlockFrames);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<int16_t>(((n * 7919) % 20001) - 10000);  // busy, never silent
    std::vector<int16_t> block(input.size());
    int untouched = 0, processed = 0;
    for (int i = 0; i < 300; ++i) {
        block = input;
        ASSERT_EQ(module_->ModifySamples(module_, block.data(), kBlockFrames, 16, 2, 44100),
                  kBlockFrames);
        int same = 0;
        for (int slice = 0; slice < 3; ++slice) {
            const std::ptrdiff_t at = std::ptrdiff_t{2} * slice * kSlice;
            same +=
                std::equal(block.begin() + at, block.begin() + at + 2 * kSlice, input.begin() + at);
        }
        ASSERT_TRUE(same == 0 || same == 3) << "block " << i << ": " << same << " of 3 untouched";
        (same == 3 ? untouched : processed) += 1;
    }
    stop.store(true);
    window.join();
    // How many blocks found the switch on depends on how the two threads were scheduled (a
    // loaded machine may run all of them while it is off); with the switch on, the next block
    // is processed whole.
    ui::FlagBoxChanged(IDC_QORB_ON_OFF, true);
    block = input;
    ASSERT_EQ(module_->ModifySamples(module_, block.data(), kBlockFrames, 16, 2, 44100),
              kBlockFrames);
    for (int slice = 0; slice < 3; ++slice) {
        const size_t at = 2 * static_cast<size_t>(slice) * kSlice;
        EXPECT_FALSE(
            std::equal(block.begin() + at, block.begin() + at + 2 * kSlice, input.begin() + at))
            << "slice " << slice << " untouched with the switch on";
    }
    std::printf("%d blocks processed, %d passed through while the controls changed\n", processed,
                untouched);
}

TEST_F(PluginStress, QuitDuringABlock) {
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> blocks{0};
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<int16_t> samples(2 * 20000, 1000);
            while (!stop.load()) {
                const int32_t kept =
                    module_->ModifySamples(module_, samples.data(), 20000, 16, 2, 44100);
                EXPECT_EQ(kept, 20000);
                blocks.fetch_add(1);
            }
        });
        while (blocks.load() < 2) std::this_thread::yield();
        module_->Quit(module_);  // while the audio thread is inside a block, or about to be
        const int after_quit = blocks.load();
        while (blocks.load() < after_quit + 3) std::this_thread::yield();  // passes untouched
        stop.store(true);
        audio.join();
        ASSERT_EQ(module_->Init(module_), 0);
    }
}

}  // namespace
