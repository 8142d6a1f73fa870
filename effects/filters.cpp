// filters.cpp - processing of the nine equaliser filters: the per-sample kernels, the
// coefficient ramp after every redesign, the operation slots of the two node families, and
// StereoFilter, which runs a node through its interface record for hosts without the engine.
#include "effects/filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/filter_kernels.h"
#include "effects/filter_nodes.h"
#include "effects/pack.h"
#include "effects/simd.h"

namespace tuvo {

namespace {

// Per-sample kernels. `s` is the channel's state.
inline float TickFirst(const float* c, float* s, float x) {
    const float w = x - c[2] * s[0];
    const float y = c[0] * w + c[1] * s[0];
    s[0] = w;
    return y;
}

inline float TickSecond(const float* c, float* s, float x) {
    // The older past value first: only the newest waits on the previous sample.
    const float w = x - c[4] * s[1] - c[3] * s[0];
    const float y = c[0] * w + c[1] * s[0] + c[2] * s[1];
    s[1] = s[0];
    s[0] = w;
    return y;
}

// What the two families share: the node fields by reference, the coefficient count, the
// design call and the kernel.
template <int N>
struct FamilyView {
    float* c;
    float* d;
    float* state[2];
    int32_t* ramp_left;
    int32_t ramp_length;
    uint32_t* changed;
};

// Step 1 of a block, under the pack lock. After a change: redesign, and set up the ramp from the
// coefficients reached so far to the new design over ramp_length samples. Then, when the
// running ramp ends within this block and no newer change is pending, `target` holds the design
// it ends on and the answer is true: the ramp's last step takes that design instead of adding
// its increment once more. Added-up increments carry the rounding of every step, so without
// this the coefficients after a ramp would depend on where it started. The design is a pure
// function of the parameters and the rate, and the parameters are still those the ramp was set
// up for (a different value would have raised `changed`), so designing again gives exactly the
// ramp's target. A ramp overtaken by a newer change hands over, from wherever it got to, to the
// new ramp, which lands the same way.
template <int N, typename Design>
bool PrepareBlock(FamilyView<N>& v, Design design, const float* params, double fs, uint32_t frames,
                  float (&target)[N]) {
    PackLockGuard guard;
    const bool changed = *v.changed != 0;
    if (changed) {
        design(params, fs, target);
        if (v.ramp_length > 0) {
            for (int k = 0; k < N; ++k)
                v.d[k] = (target[k] - v.c[k]) / static_cast<float>(v.ramp_length);
            *v.ramp_left = v.ramp_length;
        } else {
            std::memcpy(v.c, target, sizeof target);
        }
        *v.changed = 0;
    }
    const bool lands = *v.ramp_left > 0 && static_cast<uint32_t>(*v.ramp_left) <= frames;
    if (lands && !changed) design(params, fs, target);
    return lands;
}

// Steps 2 to 5: the ramp part (increments added once per frame, shared by both channels, before
// the frame is filtered; with `landing`, the ramp ends in this block and its last frame takes
// that design), then the steady part with fixed coefficients. Only channel 0 is touched unless
// the node runs in stereo mode. Input and output may be the same buffer.
template <int N, typename Tick>
void FilterBlock(FamilyView<N>& v, Preset* preset, bool stereo, Tick tick, const float* landing) {
    const uint32_t frames = preset->frames;
    const float* in[2] = {preset->in_left, preset->in_right};
    float* out[2] = {preset->out_left, preset->out_right};
    const int channels = stereo ? 2 : 1;
    auto filter_frame = [&](uint32_t n) {
        for (int ch = 0; ch < channels; ++ch) out[ch][n] = tick(v.c, v.state[ch], in[ch][n]);
    };

    uint32_t i = 0;
    if (*v.ramp_left > 0) {
        const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(*v.ramp_left), frames);
        const uint32_t stepped = landing ? k - 1 : k;
        for (; i < stepped; ++i) {
            for (int j = 0; j < N; ++j) v.c[j] += v.d[j];
            filter_frame(i);
        }
        if (landing) {
            std::memcpy(v.c, landing, sizeof(float) * N);
            filter_frame(i++);
        }
        *v.ramp_left -= static_cast<int32_t>(k);
    }
    bool steady_done = false;
#if TUVO_WIDE_SIMD
    if (simd::WideInUse()) {
        if (channels == 2) {
            SteadyPairWide<N>(v.c, v.state, in, out, i, frames);
        } else {
            SteadyOneWide<N>(v.c, v.state[0], in[0], out[0], i, frames);
        }
        steady_done = true;
    }
#endif
#if defined(__SSE2__)
    if (!steady_done && channels == 2) {
        SteadyPair<N>(v.c, v.state, in, out, i, frames);
        steady_done = true;
    }
#endif
    if (!steady_done) {
        for (int ch = 0; ch < channels; ++ch) {
            float* s = v.state[ch];
            const float* x = in[ch];
            float* y = out[ch];
            for (uint32_t n = i; n < frames; ++n) y[n] = tick(v.c, s, x[n]);
        }
    }
    // An input sample that is not a number (or an infinity) would stay in a recursive filter's
    // state for good and silence the channel from then on: such a state starts afresh with the
    // next block.
    constexpr int kStates = N == 3 ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch) {
        float* s = v.state[ch];
        if (!std::all_of(s, s + kStates, [](float x) { return std::isfinite(x); }))
            std::fill(s, s + kStates, 0.0f);
    }
}

FamilyView<3> View(FirstOrderNode* n) {
    return {n->c, n->d, {&n->s[0], &n->s[1]}, &n->ramp_left, n->ramp_length, &n->changed};
}

FamilyView<5> View(SecondOrderNode* n) {
    return {n->c, n->d, {n->s0, n->s1}, &n->ramp_left, n->ramp_length, &n->changed};
}

int32_t RampLength(const Preset* preset) {
    return static_cast<int32_t>(static_cast<double>(InputRate(preset)) * 0.01);
}

// ---- what differs between the families besides their node layout ----------------------------

template <typename Node>
struct Family;

template <>
struct Family<FirstOrderNode> {
    static constexpr int kCoefficients = 3;
    static constexpr uint32_t kSlots = kFirstOrderSlots;
    static float Tick(const float* c, float* s, float x) { return TickFirst(c, s, x); }
    static void ClearHistory(FirstOrderNode* n) { n->s[0] = n->s[1] = 0.0f; }
};

template <>
struct Family<SecondOrderNode> {
    static constexpr int kCoefficients = 5;
    static constexpr uint32_t kSlots = kSecondOrderSlots;
    static float Tick(const float* c, float* s, float x) { return TickSecond(c, s, x); }
    static void ClearHistory(SecondOrderNode* n) {
        n->s0[0] = n->s0[1] = n->s1[0] = n->s1[1] = 0.0f;
    }
};

template <typename Node>
Node* As(EffectNode* node) {
    return reinterpret_cast<Node*>(node);
}

// ---- operation slots, shared by both families ------------------------------------------------

// Designs at the chain's rate with no ramp; the history is kept as it was.
template <typename Node, typename Design>
FxStatus OpenNode(EffectNode* node, Design design, ValueText text, const Preset* preset) {
    Node* n = As<Node>(node);
    n->ramp_length = RampLength(preset);
    n->ramp_left = 0;
    n->design = design;
    n->text = text;
    design(n->p, InputRate(preset), n->c);
    n->changed = 0;
    return FX_OK;
}

template <typename Node>
FxStatus ProcessNode(Preset* preset, EffectNode* node) {
    Node* n = As<Node>(node);
    auto v = View(n);
    float target[Family<Node>::kCoefficients];
    const bool lands = PrepareBlock(v, n->design, n->p, InputRate(preset), preset->frames, target);
    FilterBlock(v, preset, (n->header.mode & MODE_STEREO) != 0, Family<Node>::Tick,
                lands ? target : nullptr);
    return FX_OK;
}

// The history back to silence; the coefficients and a running ramp stay (a host's Start).
template <typename Node>
FxStatus StartNode(EffectNode* node) {
    Family<Node>::ClearHistory(As<Node>(node));
    return FX_OK;
}

// Start, and a running ramp ends on its target at once (designed under the pack lock, as every
// design). A change not yet designed stays pending: the next block ramps to it from where the
// coefficients are, and that ramp lands on its own target.
template <typename Node>
void ResetNode(EffectNode* node, const Preset* preset) {
    StartNode<Node>(node);
    Node* n = As<Node>(node);
    PackLockGuard guard;
    if (n->ramp_left > 0 && !n->changed) {
        n->design(n->p, InputRate(preset), n->c);
        n->ramp_left = 0;
    }
}

template <typename Node>
FxStatus GetParamNode(EffectNode* node, uint32_t index, float* value, uint32_t* kind) {
    return ReadParam(As<Node>(node)->p, Family<Node>::kSlots, index, value, kind);
}

template <typename Node>
FxStatus SetParamNode(EffectNode* node, uint32_t index, float value) {
    Node* n = As<Node>(node);
    return StoreParamAndFlag(n->p, Family<Node>::kSlots, &n->changed, index, value);
}

}  // namespace

FxStatus OpenFirstOrder(EffectNode* node, FirstOrderDesign design, ValueText text,
                        const Preset* preset) {
    return OpenNode<FirstOrderNode>(node, design, text, preset);
}
FxStatus OpenSecondOrder(EffectNode* node, SecondOrderDesign design, ValueText text,
                         const Preset* preset) {
    return OpenNode<SecondOrderNode>(node, design, text, preset);
}
FxStatus FX_CALL ProcessFirstOrder(Preset* preset, EffectNode* node) {
    return ProcessNode<FirstOrderNode>(preset, node);
}
FxStatus FX_CALL ProcessSecondOrder(Preset* preset, EffectNode* node) {
    return ProcessNode<SecondOrderNode>(preset, node);
}
FxStatus FX_CALL StartFirstOrder(Preset*, EffectNode* node) {
    return StartNode<FirstOrderNode>(node);
}
FxStatus FX_CALL StartSecondOrder(Preset*, EffectNode* node) {
    return StartNode<SecondOrderNode>(node);
}
FxStatus FX_CALL GetParamFirstOrder(EffectNode* node, uint32_t index, float* value,
                                    uint32_t* kind) {
    return GetParamNode<FirstOrderNode>(node, index, value, kind);
}
FxStatus FX_CALL GetParamSecondOrder(EffectNode* node, uint32_t index, float* value,
                                     uint32_t* kind) {
    return GetParamNode<SecondOrderNode>(node, index, value, kind);
}
FxStatus FX_CALL SetParamFirstOrder(EffectNode* node, uint32_t index, float value) {
    return SetParamNode<FirstOrderNode>(node, index, value);
}
FxStatus FX_CALL SetParamSecondOrder(EffectNode* node, uint32_t index, float value) {
    return SetParamNode<SecondOrderNode>(node, index, value);
}
FxStatus FX_CALL CloseFilter(Preset*, EffectNode*) {
    return FX_OK;
}

// ---- StereoFilter ------------------------------------------------------------------------------

namespace {
bool IsSecondOrder(FilterKind kind) {
    switch (kind) {
        case FilterKind::kLowShelf:
        case FilterKind::kHighShelf:
        case FilterKind::kLowPass:
        case FilterKind::kHighPass:
            return false;
        default:
            return true;
    }
}
}  // namespace

void StereoFilter::Prepare(FilterKind kind, uint32_t rate, const float* params, uint32_t count) {
    const int32_t index = std::clamp(static_cast<int32_t>(kind), 0, kFilterKindCount - 1);
    iface_ = &g_filter_interfaces[index];
    second_order_ = IsSecondOrder(static_cast<FilterKind>(index));
    std::memset(&node_, 0, sizeof node_);
    EffectNode* n = node();
    n->iface = iface_;
    n->mode = MODE_STEREO;
    format_ = SampleFormat{1, 2, rate, rate * 8, 8, 32, 0};
    BindContext();
    // Through the interface as any host: the values, then Open designs them with no ramp.
    for (uint32_t i = 0; i < iface_->param_count; ++i)
        iface_->SetParam(n, i, params && i < count ? params[i] : iface_->params[i].default_value);
    iface_->Open(&context_, n);
}

void StereoFilter::SetParam(uint32_t index, float value) {
    if (iface_ && index < iface_->param_count) iface_->SetParam(node(), index, value);
}

float StereoFilter::Param(uint32_t index) const {
    float value = 0.0f;
    if (iface_ && index < iface_->param_count)
        iface_->GetParam(const_cast<StereoFilter*>(this)->node(), index, &value, nullptr);
    return value;
}

uint32_t StereoFilter::RampFramesLeft() const {
    if (!iface_) return 0;
    const auto left = [](const auto& n) {
        return static_cast<uint32_t>(std::max(n.changed ? n.ramp_length : n.ramp_left, 0));
    };
    return second_order_ ? left(node_.second) : left(node_.first);
}

void StereoFilter::Reset() {
    if (!iface_) return;
    BindContext();
    if (second_order_)
        ResetNode<SecondOrderNode>(node(), &context_);
    else
        ResetNode<FirstOrderNode>(node(), &context_);
}

void StereoFilter::Process(const float* in_left, const float* in_right, float* out_left,
                           float* out_right, uint32_t frames) {
    if (!iface_) {  // not prepared: the signal passes as it is
        if (out_left != in_left) std::memmove(out_left, in_left, frames * sizeof(float));
        if (out_right != in_right) std::memmove(out_right, in_right, frames * sizeof(float));
        return;
    }
    BindContext();
    context_.in_left = const_cast<float*>(in_left);  // only read
    context_.in_right = const_cast<float*>(in_right);
    context_.out_left = out_left;
    context_.out_right = out_right;
    context_.frames = frames;
    iface_->Process(&context_, node());
}

EffectNode* StereoFilter::node() {
    return second_order_ ? &node_.second.header : &node_.first.header;
}

// The chain record points at the filter's own format; set again on every call, so that a copy
// of a filter reads its own.
void StereoFilter::BindContext() {
    context_.input_format = &format_;
    context_.output_format = &format_;
}

}  // namespace tuvo
