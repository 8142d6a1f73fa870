// fx_host.h - a minimal host of the effect interface for tests.
//
// It does what any host does: loads a library file, asks its exports for the interface list and
// the information record, calls ClassInit/ClassExit, opens nodes on a Preset built on the stack
// and drives them block by block. It knows nothing of the pack's internals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/effect_interface.h"
#include "platform/platform.h"

namespace fxtest {

class EffectLibrary {
  public:
    // Loads the library, reads its list and calls ClassInit(0, 0) on each interface in order,
    // as the engine's scan does. ok() tells whether it worked; error() says why not.
    explicit EffectLibrary(const std::string& path);
    ~EffectLibrary();  // ClassExit(0, 0) in list order, then unload
    EffectLibrary(const EffectLibrary&) = delete;
    EffectLibrary& operator=(const EffectLibrary&) = delete;

    bool ok() const { return list_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::vector<EffectInterface*>& interfaces() const { return interfaces_; }
    EffectInterface* Find(uint32_t id) const;
    PluginInfo* info() const { return info_; }
    platform::Module module() const { return module_; }

  private:
    platform::Module module_ = nullptr;
    EffectInterface** list_ = nullptr;
    PluginInfo* info_ = nullptr;
    std::vector<EffectInterface*> interfaces_;
    std::string error_;
};

// A chain record with formats and buffers of its own, as the engine would lay them out:
// four planar float buffers, input left/right and output left/right.
class StackPreset {
  public:
    StackPreset(uint32_t rate, uint32_t max_frames);
    Preset* get() { return &preset_; }
    void SetRate(uint32_t rate);
    // Sets the frame count of the next block (at most max_frames).
    void SetFrames(uint32_t frames);
    float* in(int ch) { return ch == 0 ? preset_.in_left : preset_.in_right; }
    float* out(int ch) { return ch == 0 ? preset_.out_left : preset_.out_right; }
    // Makes input and output the same buffers (in-place processing).
    void UseInPlace();
    uint32_t max_frames() const { return max_frames_; }

  private:
    Preset preset_{};
    SampleFormat input_{};
    SampleFormat output_{};
    std::vector<float> storage_;
    uint32_t max_frames_;
};

// A node of one interface, allocated zeroed with the interface's node size.
class Node {
  public:
    Node(EffectInterface* iface, uint32_t mode);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();
    EffectNode* get() { return reinterpret_cast<EffectNode*>(bytes_.get()); }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(bytes_.get());
    }
    FxStatus Open(Preset* p) { return iface_->Open(p, get()); }
    FxStatus Close(Preset* p) { return iface_->Close(p, get()); }
    FxStatus Start(Preset* p) { return iface_->Start(p, get()); }
    FxStatus Process(Preset* p) { return iface_->Process(p, get()); }
    FxStatus Set(uint32_t index, float value) { return iface_->SetParam(get(), index, value); }
    FxStatus Get(uint32_t index, float* value, uint32_t* kind = nullptr) {
        uint32_t k = 0;
        return iface_->GetParam(get(), index, value, kind ? kind : &k);
    }
    // Sets every parameter to its ParamInfo default, as a preset line would.
    void SetDefaults();

  private:
    EffectInterface* iface_;
    std::unique_ptr<unsigned char[]> bytes_;
};

// Runs `input` (one or two channels, planar) through the node in blocks of `block` frames;
// returns the output of `out_channels` channels, planar.
std::vector<std::vector<float>> Run(Node& node, StackPreset& preset,
                                    const std::vector<std::vector<float>>& input, uint32_t block,
                                    int out_channels);

}  // namespace fxtest
