// lifecycle.cpp - the player's view of dsp_qorb: the DSP header and module records, start-up
// (Init) and shut-down (Quit).
//
// Start-up unpacks the effect pack and the preset library next to the host program, loads the
// user's settings, starts the engine, builds the six effect objects of the surround chain and
// sets their controls from the settings. Every failure is shown in a message box and start-up
// goes on; a chain with missing objects simply passes the audio through.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/chain.h"
#include "core/host_folder.h"
#include "core/plugin.h"
#include "core/settings.h"
#include "core/ui_hooks.h"

namespace qorb {

PluginState g_plugin;
std::atomic<bool> Started{false};
std::atomic<bool> ReconfigurePending{false};
std::atomic<bool> QualityPending{false};
std::atomic<int32_t> BlocksInProgress{0};

namespace {

char g_header_text[] = "Orvane, Inc. Halvora Plugin";
char g_module_text[] = "Halvora";

DspModule g_module = {g_module_text, nullptr, nullptr, Config, Init, ModifySamples, Quit, nullptr};
DspHeader g_header = {DSP_HEADER_VERSION, g_header_text, GetModule};

}  // namespace

namespace {

// The listener's own HRTF set, when the settings name its folder: the pack's binaural effect
// reads it instead of the built-in set (it must be told before any effect opens), and the
// designed canceller is made from it. A set that cannot be read is reported, and the built-in
// set keeps the sound.
void UseListenerSet(PluginState& p) {
    p.designs.SetFolder(HrtfFolder);
    if (HrtfFolder.empty()) return;
    std::string path = p.host_folder;
    if (!path.empty()) path += platform::kPathSeparator;
    path += PackFileName();
    uint32_t error = 0;
    p.pack = platform::LoadModule(path.c_str(), &error);
    const auto use = p.pack ? reinterpret_cast<FxUseHrtfFolderFn>(
                                  platform::FindSymbol(p.pack, FX_EXPORT_USE_HRTF_FOLDER))
                            : nullptr;
    if (!use || use(HrtfFolder.c_str()) != FX_OK) {
        const std::string text = kHrtfSetFailedText + HrtfFolder;
        platform::ShowMessage("Halvora", text.c_str(), platform::MessageIcon::kWarning);
    }
}

}  // namespace

std::string PackFileName() {
    return std::string("qorb") + platform::kLibrarySuffix;
}

DspHeader* Header() {
    return &g_header;
}

DspModule* GetModule(int32_t index) {
    return index == 0 ? &g_module : nullptr;
}

int32_t Init(DspModule* module) {
    PluginState& p = g_plugin;
    if (p.initialised) return 0;  // no second start-up

    p.parent = module ? module->parent : nullptr;
    p.instance = module ? module->instance : nullptr;
    p.self = platform::SelfModule();

    // The pack and the preset library go next to the host program (or, where that folder is
    // read-only, into the user's cache folder), which becomes and stays the current folder:
    // the engine scans it for effect libraries and reads "qorb.psl" from it.
    // A program path that cannot be told (longer than the room for it) is reported instead of
    // unpacking into whatever folder happens to be current.
    const std::string program = platform::HostProgramPath();
    p.host_folder = ChooseHostFolder(program);
    if (program.empty()) {
        platform::ShowMessage(nullptr, kHostFolderFailedText, platform::MessageIcon::kError);
    } else {
        if (!p.host_folder.empty()) platform::SetCurrentFolder(p.host_folder);
        ExtractResource(p.self, "TUVO", p.host_folder, PackFileName());
        ExtractResource(p.self, "QORBPSL", p.host_folder, kPresetLibraryFile);
        if (!p.host_folder.empty()) platform::SetCurrentFolder(p.host_folder);
    }

    if (!LoadSettings()) ShowFirstRunPage();

    p.engine = EngineSetup{};
    p.engine.arena_size = kEngineArenaBytes;
    if (EngineInit(&p.engine) != FX_OK) {
        platform::ShowMessage(nullptr, kEngineFailedText, platform::MessageIcon::kError);
    }

    UseListenerSet(p);

    // The preset library and its five presets; the first failure ends the lookups. A library
    // that loaded only in part, or whose presets lack a control the path drives, is kept for
    // release at Quit but not used: the chain then passes audio through.
    ChainPresets presets;
    p.library = nullptr;
    std::string problem;
    FxStatus status = LoadPresetLibrary(&p.library, kPresetLibraryFile);
    if (status == FX_OK) status = FindChainPresets(p.library, &presets, &problem);
    if (status == FX_ERR_NO_CONTROL) {
        const std::string text = kPresetLibraryMismatchText + problem;
        platform::ShowMessage(nullptr, text.c_str(), platform::MessageIcon::kError);
    } else if (status != FX_OK) {
        platform::ShowMessage(nullptr, kPresetLibraryFailedText, platform::MessageIcon::kError);
    }

    p.right_pair = static_cast<float*>(std::calloc(1, kBufferBytes));
    p.left_pair = static_cast<float*>(std::calloc(1, kBufferBytes));
    p.side = static_cast<int16_t*>(std::calloc(1, kBufferBytes));

    p.canceller = presets.canceller;
    SetChainControl(p.canceller, kCancellerAngle, XCancelAngle.load(std::memory_order_relaxed));
    const float quality = Quality.load(std::memory_order_relaxed);
    SetChainControl(p.canceller, kCancellerEqualization, surround::EqualizationFor(quality));

    p.left_speaker = p.right_speaker = nullptr;
    if (presets.position) {
        CreatePresetInstance(presets.position, &p.left_speaker);
        CreatePresetInstance(presets.position, &p.right_speaker);
    }
    SetChainControl(p.left_speaker, kSpeakerFirLength, quality);
    SetChainControl(p.right_speaker, kSpeakerFirLength, quality);

    p.high_band = p.low_band = p.shelf = nullptr;
    if (presets.high_band) CreatePresetInstance(presets.high_band, &p.high_band);
    if (presets.low_band) CreatePresetInstance(presets.low_band, &p.low_band);
    SetChainControl(p.high_band, kHighBandFreq, surround::kSplitFrequency);
    SetChainControl(p.low_band, kLowBandFreq, surround::kSplitFrequency);

    if (presets.shelf) CreatePresetInstance(presets.shelf, &p.shelf);
    SetChainControl(p.shelf, kShelfFreq, surround::kShelfFrequency);
    SetChainControl(p.shelf, kShelfHeight,
                    surround::ShelfHeightFor(BassCut.load(std::memory_order_relaxed) != 0));
    SetChainControl(p.shelf, kShelfGain,
                    surround::ShelfGainFor(Pad.load(std::memory_order_relaxed) != 0));

    // The shelf is not prepared: it designs its coefficients for the current rate whenever one
    // of its controls changes.
    for (Preset* preset : {p.canceller, p.low_band, p.high_band, p.left_speaker, p.right_speaker}) {
        if (preset) PreparePreset(preset);
    }

    // The designed canceller for the stored set-up at the usual rate, so that the first block
    // has it ready.
    PrepareDesignedCanceller(kDefaultDesignRate);

    // The first block always configures the chain for its rate.
    p.last_rate = 0;
    p.speakers_open = p.canceller_open = p.filters_open = false;
    p.over_level = surround::OverLevelCounts{};

    OpenControlWindow(p.parent, p.instance);
    p.initialised = true;
    Started.store(true);
    return 0;
}

void PrepareDesignedCanceller(int rate) {
    const float angle = XCancelAngle.load();
    if (Canceller.load() != static_cast<float>(kDesignedCanceller) ||
        angle == surround::kHeadphones || !std::isfinite(angle))
        return;
    g_plugin.designs.Prepare(rate, DesignedDegrees(angle));
}

void GetOverLevel(QorbOverLevel* counts) {
    if (!counts) return;
    const surround::OverLevelCounts& c = g_plugin.over_level;
    counts->samples = c.samples;
    counts->softened = c.softened;
    counts->over = c.over;
    counts->lowest_gain = c.LowestGain();
}

void Config(DspModule* /*module*/) {
    OpenConfiguration();
}

void Quit(DspModule* /*module*/) {
    PluginState& p = g_plugin;
    // Without a completed Init there is nothing to undo, and saving would overwrite the user's
    // stored settings with the defaults.
    if (!p.initialised) return;

    // Blocks that begin from now on pass through; wait for the ones already inside.
    Started.store(false);
    while (BlocksInProgress.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (Preset** instance :
         {&p.low_band, &p.high_band, &p.left_speaker, &p.right_speaker, &p.shelf}) {
        if (*instance) DestroyPresetInstance(*instance);
        *instance = nullptr;
    }
    if (p.library) FreePresetLibrary(p.library);  // also ends the canceller, one of its presets
    p.library = nullptr;
    p.canceller = nullptr;
    EngineShutdown(&p.engine);
    if (p.pack) platform::UnloadModule(p.pack);
    p.pack = nullptr;

    SaveSettings();

    CloseControlWindow();
    p.initialised = false;

    std::free(p.right_pair);
    std::free(p.left_pair);
    std::free(p.side);
    p.right_pair = p.left_pair = nullptr;
    p.side = nullptr;
    p.designed.reset();
    p.designed_open = false;
    p.designed_rate = 0;
    p.designs.Clear();
}

}  // namespace qorb
