// plugin.h - the plug-in's process-wide state, shared by its start-up and shut-down
// (lifecycle.cpp) and its per-block sample path (sample_path.cpp).
//
// There is one plug-in per process. The player calls Init, Config and Quit on its window thread
// and ModifySamples on its audio thread; the hand-over between them is Started (set last by
// Init, cleared first by Quit) together with a count of blocks in progress, which Quit waits to
// drain before it destroys anything a block could still be using.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/over_level.h"
#include "core/designs.h"
#include "core/winamp_dsp.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "xtalk/convolver.h"

namespace qorb {

// Frames the sample path's buffers hold; longer blocks are processed in slices of this size.
constexpr uint32_t BlockCapacity = 4096;

// Bytes of each of the three buffers: a float pair (2 x BlockCapacity floats) or the 16-bit
// side buffer (4 x BlockCapacity samples).
constexpr uint32_t kBufferBytes = 2 * 4 * BlockCapacity;

// Arena the engine keeps for one-shot presets (the canceller "XCancel").
constexpr uint32_t kEngineArenaBytes = 0x100000;

// Texts of the start-up failures, shown in a message box.
constexpr const char* kEngineFailedText = "ERROR: Could not initialize Zentrova";
// Followed by the folder named in the settings.
constexpr const char* kHrtfSetFailedText =
    "Your own HRTF set cannot be read; the built-in set is used instead. The set's folder: ";
constexpr const char* kPresetLibraryFailedText = "ERROR: could not locate 'qorb.psl'";
// Followed by which control of which preset is missing or named otherwise.
constexpr const char* kPresetLibraryMismatchText = "ERROR: 'qorb.psl' does not fit this plug-in: ";
constexpr const char* kHostFolderFailedText =
    "ERROR: the player's folder path is too long (at most 259 characters); "
    "the surround files could not be written";

// Files unpacked into the host folder at every start.
constexpr const char* kPresetLibraryFile = "qorb.psl";
std::string PackFileName();  // "qorb" + the platform's library suffix

struct PluginState {
    // ---- lifecycle ----
    // Marks a completed Init, as the control window's handle does where there are windows: a
    // second Init does nothing, Quit clears it.
    bool initialised = false;
    void* parent = nullptr;    // the player's main window
    void* instance = nullptr;  // the plug-in library as the player knows it
    platform::Module self = nullptr;
    std::string host_folder;
    EngineSetup engine{};
    // The pack, held from Init to Quit while it reads the listener's own HRTF set (the engine
    // loads it too; this reference keeps the pack's choice of set alive until Quit).
    platform::Module pack = nullptr;

    // ---- the chain: a preset library and six effect objects ----
    PresetLibrary* library = nullptr;
    Preset* canceller = nullptr;      // the preset "XCancel" itself
    Preset* left_speaker = nullptr;   // instance of "Position" at -SpeakerAngle
    Preset* right_speaker = nullptr;  // instance of "Position" at +SpeakerAngle
    Preset* high_band = nullptr;      // instance of "HP2 Filter" at 10 kHz: the treble
    Preset* low_band = nullptr;       // instance of "LP2 Filter" at 10 kHz: the rest
    Preset* shelf = nullptr;          // instance of "Low Shelf": bass cut and pad

    // ---- buffers, made at Init ----
    float* right_pair = nullptr;  // right speaker's binaural pair: L then R, BlockCapacity each
    float* left_pair = nullptr;   // left speaker's pair; after the sum, the mixed pair
    int16_t* side = nullptr;      // the treble as stereo frames, then the right channel alone

    // ---- sample path ----
    SampleFormat host_format{};          // the block's own format
    SampleFormat host_stereo_format{};   // (rate, bits, 2)
    SampleFormat float_stereo_format{};  // (rate, 32, 2)
    SampleFormat right_input_format{};   // (rate, 16, 1): the right channel copied out alone
    uint32_t last_rate = 0;              // 0 until the first block: it always reconfigures
    ProcessRequest request{};
    // Whether the binaural renderings, the canceller and the smoothing filters were prepared
    // and opened at the current rate; a chain that needs one that was not passes its blocks
    // through.
    bool speakers_open = false;
    bool canceller_open = false;
    bool filters_open = false;
    uint32_t reconfigurations = 0;  // how often the chain was prepared for a new rate or spacing

    // ---- the designed canceller, when the Canceller setting chooses it ----
    // Its filters come from `designs` (core/designs.h); a new angle at the same rate glides in.
    DesignCache designs;
    std::unique_ptr<xtalk::Convolver> designed;
    uint32_t designed_rate = 0;
    bool designed_open = false;
    // The rate of the last block, for the window thread's designs (0 before the first).
    std::atomic<uint32_t> played_rate{0};
    // The treble's wait while the designed canceller delays the band below: stereo frames.
    std::vector<int16_t> treble_ring;
    uint32_t treble_pos = 0;

    // ---- what the over-level stage did since Init ----
    // Plain fields: the audio thread writes them, qorbGetOverLevel reads them once no block
    // runs (after a render).
    surround::OverLevelCounts over_level;
};

extern PluginState g_plugin;

// [window thread] Designs the canceller the stored settings ask for at `rate`, when they ask for
// the designed one with loudspeakers (core/designs.h).
void PrepareDesignedCanceller(int rate);

// Set as the last step of Init, cleared as the first of Quit; while clear every block passes.
extern std::atomic<bool> Started;
// Raised on the window thread after XCancelAngle (reconfigure) or Quality changes; consumed
// by the next block that is processed.
extern std::atomic<bool> ReconfigurePending;
extern std::atomic<bool> QualityPending;
// Blocks inside ModifySamples past the Started check.
extern std::atomic<int32_t> BlocksInProgress;

// The player's entry points.
DspHeader* Header();
DspModule* GetModule(int32_t index);
int32_t Init(DspModule* module);
void Config(DspModule* module);
int32_t ModifySamples(DspModule* module, int16_t* samples, int32_t count, int32_t bits,
                      int32_t channels, int32_t rate);
void Quit(DspModule* module);

// What the over-level stage did since Init (core/winamp_dsp.h, qorbGetOverLevel).
void GetOverLevel(QorbOverLevel* counts);

// [audio thread] The over-level stage on the player's PCM (sample_path.cpp): the chain's output
// pair (`frames` floats each) rounded to whole 16-bit steps, plus the returned treble's stereo
// frames (null without Smooth), through the knee into `frames` stereo frames at `out`, counted.
void WriteOverLevelPcm(const float* left, const float* right, const int16_t* treble, int16_t* out,
                       uint32_t frames, surround::OverLevelCounts* counts);

}  // namespace qorb
