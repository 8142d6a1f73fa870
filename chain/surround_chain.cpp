// surround_chain.cpp - the mapping from the listener's settings to the stages' values.
#include "chain/surround_chain.h"

namespace surround {

float EqualizationFor(float quality) {
    return quality == kLowQualityTaps ? 0.0f : 1.0f;
}

float ShelfHeightFor(bool bass_cut) {
    return bass_cut ? kCutDb : 0.0f;
}

float ShelfGainFor(bool pad) {
    return pad ? kCutDb : 0.0f;
}

ChainPlan PlanFor(const ChainSettings& settings) {
    ChainPlan plan;
    plan.smooth = settings.smooth;
    plan.cancel = settings.loudspeakers != kHeadphones;
    plan.shelf = settings.bass_cut || settings.pad;
    return plan;
}

}  // namespace surround
