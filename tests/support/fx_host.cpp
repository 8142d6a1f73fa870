/*
 * Loads an effect library and drives its nodes the way a host would. EffectLibrary opens the
 * module, reads its null-terminated interface list, calls ClassInit on each interface and stamps
 * each one with the module and the library word. StackPreset lays out one Preset with four planar
 * float buffers and 32-bit stereo formats. Node owns a zeroed block of the interface's node_size,
 * which the interface's calls treat as an EffectNode. Run fills the preset's input buffers block
 * by block, calls Process and copies the outputs back out.
 */
#include "tests/support/fx_host.h"

#include <algorithm>
#include <cstring>

namespace fxtest {

EffectLibrary::EffectLibrary(const std::string& path) {
    uint32_t code = 0;
    module_ = platform::LoadModule(path.c_str(), &code);
    if (!module_) {
        error_ = "cannot load " + path + ": " + platform::LastLoadError();
        return;
    }
    // Without the interface list, list_ stays null and ok() reports false, even though the module
    // stays loaded until the destructor.
    auto get_list = reinterpret_cast<FxGetInterfaceListFn>(
        platform::FindSymbol(module_, FX_EXPORT_INTERFACE_LIST));
    if (!get_list) {
        error_ = path + " has no " FX_EXPORT_INTERFACE_LIST;
        return;
    }
    // The information record is optional: without it, info_ stays null and no interface gets a
    // library_word.
    if (auto get_info = reinterpret_cast<FxGetPluginInfoFn>(
            platform::FindSymbol(module_, FX_EXPORT_PLUGIN_INFO))) {
        get_info(&info_);
    }
    get_list(&list_);
    // The list ends at a null entry; a null list yields no interfaces.
    for (EffectInterface** it = list_; it && *it; ++it) {
        EffectInterface* iface = *it;
        if (iface->ClassInit) iface->ClassInit(0, 0);
        iface->module = module_;
        if (info_) iface->library_word = info_->library_word;
        interfaces_.push_back(iface);
    }
}

EffectLibrary::~EffectLibrary() {
    // Interfaces are closed in the same order they were opened, before the module they live in is
    // unloaded.
    for (EffectInterface* iface : interfaces_)
        if (iface->ClassExit) iface->ClassExit(0, 0);
    platform::UnloadModule(module_);
}

EffectInterface* EffectLibrary::Find(uint32_t id) const {
    for (EffectInterface* iface : interfaces_)
        if (iface->id == id) return iface;
    return nullptr;
}

// block_align counts 4 bytes per channel, so stereo gives 8, and at 44100 Hz bytes_per_second is 8
// × 44100 = 352800.
static void FillFormat(SampleFormat* f, uint32_t rate, uint16_t channels) {
    f->format_tag = 1;
    f->channels = channels;
    f->rate = rate;
    f->bits = 32;
    f->block_align = static_cast<uint16_t>(32 * channels / 8);
    f->bytes_per_second = f->block_align * rate;
    f->extra_size = 0;
}

StackPreset::StackPreset(uint32_t rate, uint32_t max_frames) : max_frames_(max_frames) {
    // Each buffer carries 1024 bytes of slack behind it, as the engine's buffers do.
    const size_t stride = max_frames + 256;
    storage_.assign(4 * stride, 0.0f);
    // The buffers are laid out in order as input left, output left, input right, output right.
    for (int i = 0; i < 4; ++i) preset_.buffers[i] = storage_.data() + i * stride;
    preset_.in_left = preset_.buffers[0];
    preset_.out_left = preset_.buffers[1];
    preset_.in_right = preset_.buffers[2];
    preset_.out_right = preset_.buffers[3];
    preset_.block_frames = max_frames;
    preset_.block_ms = 200;
    FillFormat(&input_, rate, 2);
    FillFormat(&output_, rate, 2);
    preset_.input_format = &input_;
    preset_.output_format = &output_;
    std::strcpy(preset_.description, "test");
}

void StackPreset::SetRate(uint32_t rate) {
    // Keeps each format's channel count and recomputes only the rate and the byte rates derived
    // from it.
    FillFormat(&input_, rate, input_.channels);
    FillFormat(&output_, rate, output_.channels);
}

void StackPreset::SetFrames(uint32_t frames) {
    // A request above the limit is clamped, so 2000 frames with max_frames 1024 gives 1024.
    preset_.frames = std::min(frames, max_frames_);
}

void StackPreset::UseInPlace() {
    // After this call the output buffers are left unused and the node reads and writes the same
    // memory.
    preset_.out_left = preset_.in_left;
    preset_.out_right = preset_.in_right;
}

Node::Node(EffectInterface* iface, uint32_t mode)
    : iface_(iface), bytes_(new unsigned char[iface->node_size]()) {
    EffectNode* n = get();
    n->iface = iface;
    n->mode = mode;
    n->line_value4 = -1;
}

Node::~Node() = default;

void Node::SetDefaults() {
    // Parameters are set in index order, each through the interface's SetParam.
    for (uint32_t i = 0; i < iface_->param_count; ++i) Set(i, iface_->params[i].default_value);
}

std::vector<std::vector<float>> Run(Node& node, StackPreset& preset,
                                    const std::vector<std::vector<float>>& input, uint32_t block,
                                    int out_channels) {
    // The frame count comes from the first channel, so every input channel must hold at least that
    // many samples.
    const size_t total = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> out(out_channels, std::vector<float>(total, 0.0f));
    for (size_t pos = 0; pos < total; pos += block) {
        // The last block is shorter: 1000 frames in blocks of 384 run as 384, 384 and 232.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, total - pos));
        // block must not exceed the preset's max_frames, because the copies use n while the
        // preset's own frame count is clamped.
        preset.SetFrames(n);
        for (size_t ch = 0; ch < input.size(); ++ch)
            std::copy_n(input[ch].data() + pos, n, preset.in(static_cast<int>(ch)));
        node.Process(preset.get());
        // Any channel index other than 0 reads the right output buffer, so out_channels above 2
        // repeats it.
        for (int ch = 0; ch < out_channels; ++ch)
            std::copy_n(preset.out(ch), n, out[ch].data() + pos);
    }
    return out;
}

}  // namespace fxtest
