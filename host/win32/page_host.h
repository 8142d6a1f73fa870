// page_host.h - a host of the effect interface that shows the property pages of an effect
// library: it loads the library through its exports, opens a node of any of its effect types on
// a stereo chain record of its own, and creates the type's page as a child dialog with the node
// as the creation parameter. The page viewer program and the page tests share it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/effect_interface.h"

namespace pagehost {

// The library: loaded, its interface list read, ClassInit(0, 0) called on each interface in
// list order (as the engine's scan does); ClassExit in list order and unloading at the end.
class PackLibrary {
  public:
    explicit PackLibrary(const std::wstring& path);
    ~PackLibrary();
    PackLibrary(const PackLibrary&) = delete;
    PackLibrary& operator=(const PackLibrary&) = delete;

    bool ok() const { return !interfaces_.empty(); }
    const std::string& error() const { return error_; }
    HMODULE module() const { return module_; }
    const std::vector<EffectInterface*>& interfaces() const { return interfaces_; }
    // The interface with that id, or the one at that list position when `key` is below the
    // count; null when there is none.
    EffectInterface* Find(uint32_t key) const;

  private:
    HMODULE module_ = nullptr;
    std::vector<EffectInterface*> interfaces_;
    std::string error_;
};

// One effect node on a chain record of this host: stereo 32-bit float at `rate`, at most
// kMaxFrames frames per block. The node starts with every parameter at its default (as a preset
// line sets them) and is opened.
class EffectInstance {
  public:
    static constexpr uint32_t kMaxFrames = 4096;

    EffectInstance(EffectInterface* iface, uint32_t rate = 44100);
    ~EffectInstance();  // Close
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    EffectInterface* iface() const { return iface_; }
    EffectNode* node() { return reinterpret_cast<EffectNode*>(bytes_.data()); }
    bool open() const { return open_; }
    FxStatus open_status() const { return open_status_; }

    // What a host does after a page says its values changed: Close and Open again, so the
    // effect is built from the values the page stored.
    FxStatus Reopen();
    float Get(uint32_t index);
    FxStatus Set(uint32_t index, float value) { return iface_->SetParam(node(), index, value); }

    // Runs one block through the node (Start first when `start`); the inputs are the left and
    // right channel (the right may be empty: zeros); returns the left and right output.
    void RunBlock(const std::vector<float>& left, const std::vector<float>& right,
                  std::vector<float>* out_left, std::vector<float>* out_right, bool start);

  private:
    EffectInterface* iface_;
    std::vector<unsigned char> bytes_;
    Preset preset_{};
    SampleFormat format_{};
    std::vector<float> buffers_;
    bool open_ = false;
    FxStatus open_status_ = FX_OK;
};

// Creates the page of the instance's effect as a (hidden) child dialog of `parent`: the
// library's template and dialog procedure, the node as the creation parameter. Null when the
// interface has no page or the page refused to open.
HWND CreatePage(const PackLibrary& library, EffectInstance& instance, HWND parent);

// Message numbers of the pages (the pack's page protocol).
inline constexpr UINT kPageRefresh = WM_USER + 0x800;
inline constexpr UINT kPageChanged = WM_USER + 0x1000;

}  // namespace pagehost
