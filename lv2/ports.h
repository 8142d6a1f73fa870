// ports.h - the LV2 plug-in's ports by index: the plug-in, its tests and its benchmark name them
// from here. The indices are the bundle's (lv2/bundle/halvora.ttl and the 5.1 and 7.1 plug-ins
// made from it): hosts and saved sessions rely on them, so they never change.
#pragma once

#include <cstdint>

namespace halvora_lv2 {

enum Port : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kOutLeft = 2,
    kOutRight = 3,
    kEnabled = 4,
    kAngle = 5,
    kSmooth = 6,
    kBassCut = 7,
    kPad = 8,
    kQuality = 9,
    kSpeakers = 10,
    kCanceller = 11,
    kCancellerAngle = 12,
    kLatency = 13,
    kControl = 14,  // atom sequence in: patch messages
    kNotify = 15,   // atom sequence out: the parameter's value
    kPortCount = 16,
    // The further inputs of the 5.1 and 7.1 plug-ins, in the order of their layouts after front
    // left and right (chain/channel_layout.h): centre, LFE, back (5.1: surround) left and right,
    // side left and right.
    kInCentre = 16,
    kInLastChannel = 21,
};

// The ports a host connects to float buffers and values: the audio and the controls.
inline constexpr uint32_t kFloatPorts = kControl;

}  // namespace halvora_lv2
