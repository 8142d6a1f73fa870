// canceller.h - "OV XCancel" (interface 32100): cancels the acoustic crosstalk of two
// loudspeakers so that each ear hears its own channel.
#pragma once

#include "engine/effect_interface.h"

namespace tuvo {

inline constexpr uint32_t kCancellerId = 32100;
inline constexpr uint32_t kCancellerParams = 3;

// Parameter indices.
enum CancellerParam : uint32_t {
    kCancellerSpeakerAngle = 0,  // degrees, 10 .. 40: half the angle between the loudspeakers
    kCancellerEqualization = 1,  // 0 none, 1 diffuse-field equalisation (2 sounds as 0)
    kCancellerQuality = 2,       // 0 .. 1, stored only
};

struct Canceller;  // the working object, built by Open for the chain's rate

// Node: the common header, then the working object (null while not open) and the parameters.
struct CancellerNode {
    EffectNode header;
    Canceller* canceller;
    float params[kCancellerParams];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CancellerNode) == 60, "canceller node is 60 bytes");
#endif

}  // namespace tuvo
