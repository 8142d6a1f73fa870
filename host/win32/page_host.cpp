// page_host.cpp - loading an effect library and showing the property pages of its effects.
#include "host/win32/page_host.h"

#include <algorithm>

namespace pagehost {

PackLibrary::PackLibrary(const std::wstring& path) {
    module_ = LoadLibraryW(path.c_str());
    if (!module_) {
        error_ = "cannot load the library (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    // error_ is set at the first failure and the object is left partly built, so callers must
    // check it.
    auto get_list = reinterpret_cast<FxGetInterfaceListFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, FX_EXPORT_INTERFACE_LIST)));
    EffectInterface** list = nullptr;
    if (!get_list || get_list(&list) != 0 || !list) {
        error_ = "the library has no interface list";
        return;
    }
    // The exported list ends with a null entry.
    for (EffectInterface** i = list; *i; ++i) interfaces_.push_back(*i);
    for (EffectInterface* i : interfaces_) {
        // After ClassInit, each interface records the module it came from. The library must
        // therefore outlive every EffectInstance and page made from it.
        if (i->ClassInit) i->ClassInit(0, 0);
        i->module = module_;
    }
    if (interfaces_.empty()) error_ = "the library offers no effect types";
}

PackLibrary::~PackLibrary() {
    // ClassExit runs on each interface before the module is freed, because their code lives in it.
    for (EffectInterface* i : interfaces_)
        if (i->ClassExit) i->ClassExit(0, 0);
    if (module_) FreeLibrary(module_);
}

EffectInterface* PackLibrary::Find(uint32_t key) const {
    // A key below the count is taken as an index before any id is compared. With three interfaces,
    // key 1 returns the second entry even if another has id 1.
    if (key < interfaces_.size()) return interfaces_[key];
    auto found = std::find_if(interfaces_.begin(), interfaces_.end(),
                              [key](const EffectInterface* i) { return i->id == key; });
    return found == interfaces_.end() ? nullptr : *found;
}

EffectInstance::EffectInstance(EffectInterface* iface, uint32_t rate)
    : iface_(iface), bytes_(iface->node_size, 0), buffers_(4 * kMaxFrames, 0.0f) {
    format_ = {1, 2, rate, rate * 8, 8, 32, 0};
    preset_.block_frames = kMaxFrames;
    preset_.buffer_frames = kMaxFrames;
    preset_.input_format = &format_;
    preset_.output_format = &format_;
    preset_.chain = node();
    node()->iface = iface;
    node()->mode = iface->default_mode;
    // Every parameter is set to its default before Open. open_ records success, so Close runs only
    // on an opened node.
    for (uint32_t i = 0; i < iface->param_count; ++i)
        iface->SetParam(node(), i, iface->params[i].default_value);
    open_status_ = iface->Open(&preset_, node());
    open_ = open_status_ == FX_OK;
}

EffectInstance::~EffectInstance() {
    if (open_) iface_->Close(&preset_, node());
}

FxStatus EffectInstance::Reopen() {
    // Closes only an opened node, then retries Open with the same preset and parameters.
    if (open_) iface_->Close(&preset_, node());
    open_status_ = iface_->Open(&preset_, node());
    open_ = open_status_ == FX_OK;
    return open_status_;
}

float EffectInstance::Get(uint32_t index) {
    float value = 0.0f;
    uint32_t kind = 0;
    // The parameter kind and GetParam's status are discarded; the value stays 0 when nothing is
    // written.
    iface_->GetParam(node(), index, &value, &kind);
    return value;
}

void EffectInstance::RunBlock(const std::vector<float>& left, const std::vector<float>& right,
                              std::vector<float>* out_left, std::vector<float>* out_right,
                              bool start) {
    // At most kMaxFrames frames per call; further input is dropped. Because the planes are cleared
    // first, a right channel shorter than left is padded with zeros.
    const auto frames = static_cast<uint32_t>(std::min<size_t>(left.size(), kMaxFrames));
    float* b = buffers_.data();
    preset_.in_left = b;
    preset_.in_right = b + kMaxFrames;
    preset_.out_left = b + 2 * kMaxFrames;
    preset_.out_right = b + 3 * kMaxFrames;
    std::fill(buffers_.begin(), buffers_.end(), 0.0f);
    std::copy_n(left.begin(), frames, preset_.in_left);
    std::copy_n(right.begin(), std::min<size_t>(right.size(), frames), preset_.in_right);
    preset_.frames = frames;
    node()->frames_hint = frames;
    // start calls Start before this block's Process, for the first block of a signal.
    if (start) iface_->Start(&preset_, node());
    iface_->Process(&preset_, node());
    out_left->assign(preset_.out_left, preset_.out_left + frames);
    out_right->assign(preset_.out_right, preset_.out_right + frames);
}

HWND CreatePage(const PackLibrary& library, EffectInstance& instance, HWND parent) {
    EffectInterface* iface = instance.iface();
    if (!iface->page_proc || iface->page_template == 0) return nullptr;
    // The dialog template is taken from the library's own resources, and the node goes to the page
    // procedure as its init parameter.
    HWND page = CreateDialogParamA(library.module(), MAKEINTRESOURCEA(iface->page_template), parent,
                                   reinterpret_cast<DLGPROC>(iface->page_proc),
                                   reinterpret_cast<LPARAM>(instance.node()));
    // A page that refused to open destroyed itself while it was made; some systems still hand
    // out its (dead) handle.
    return page && IsWindow(page) ? page : nullptr;
}

}  // namespace pagehost
