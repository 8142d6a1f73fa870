// plugin_host.h - the player's side of the DSP plug-in contract: load the library, take its
// header through winampDSPGetHeader2, module 0, Init, blocks, Quit.
#pragma once

#include <cstdint>
#include <string>

#include "core/winamp_dsp.h"
#include "platform/platform.h"

namespace halvora {

// Block size a player typically hands to its DSP plug-in.
constexpr int32_t kPlayerBlockFrames = 576;

// The plug-in next to the command: <bin>/plugins/dsp_qorb.so in the build tree, then
// <bin>/<relative plug-in folder of the installation>/dsp_qorb.so. Empty when neither exists.
std::string FindPlugin(const std::string& program_path);

class PluginHost {
  public:
    PluginHost() = default;
    ~PluginHost();  // Quit when still running, then unload
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the library and takes module 0 from its header. False with a reason on failure.
    bool Load(const std::string& path, std::string* error);
    // Fills in the module's parent window (none here) and instance, then Init.
    void Start();
    // One block in place; returns the frame count the plug-in hands back.
    int32_t Process(int16_t* samples, int32_t frames, int32_t bits, int32_t channels, int32_t rate);
    void Stop();

    const DspHeader* header() const { return header_; }

    // What the plug-in's over-level stage did since Start, through its own export
    // qorbGetOverLevel (core/winamp_dsp.h); call it between blocks. False, with *counts left
    // as it was, for a plug-in without that export.
    bool OverLevel(QorbOverLevel* counts) const;

  private:
    platform::Module library_ = nullptr;
    DspHeader* header_ = nullptr;
    QorbGetOverLevelFn over_level_ = nullptr;
    DspModule* module_ = nullptr;
    bool running_ = false;
};

}  // namespace halvora
