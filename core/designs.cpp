// designs.cpp - the designed canceller's filters for the player (core/designs.h).
#include "core/designs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/round_nearest.h"
#include "xtalk/sets.h"

namespace qorb {

namespace {

int RateIndex(int rate) {
    for (int i = 0; i < static_cast<int>(std::size(kDesignRates)); ++i)
        if (kDesignRates[i] == rate) return i;
    return -1;
}

}  // namespace

int DesignedDegrees(float loudspeakers) {
    if (!std::isfinite(loudspeakers)) return xtalk::kLowestAngle;
    // Rounded by the build's own instructions (the 32-bit Windows runtime's lround would use
    // the x87 unit, which the module keeps out of its code).
    const float held = std::clamp(loudspeakers, static_cast<float>(xtalk::kLowestAngle),
                                  static_cast<float>(xtalk::kHighestAngle));
    return zentrova::RoundNearestEven(held);
}

const xtalk::PreparedFilters* DesignCache::Find(int rate, int degrees) const {
    const int r = RateIndex(rate);
    if (r < 0) return nullptr;
    const int d = std::clamp(degrees, xtalk::kLowestAngle, xtalk::kHighestAngle);
    return slots_[r][d - xtalk::kLowestAngle].load(std::memory_order_acquire);
}

const xtalk::PreparedFilters* DesignCache::Prepare(int rate, int degrees) {
    const int r = RateIndex(rate);
    if (r < 0) return nullptr;
    const int d = std::clamp(degrees, xtalk::kLowestAngle, xtalk::kHighestAngle);
    std::atomic<const xtalk::PreparedFilters*>& slot = slots_[r][d - xtalk::kLowestAngle];
    const std::lock_guard<std::mutex> hold(lock_);
    if (const xtalk::PreparedFilters* made = slot.load(std::memory_order_acquire)) return made;
    // Below 44100 Hz the 44100 Hz set describes the head more finely than the rate's own.
    const int set_rate = std::max(rate, 44100);
    std::string problem;
    xtalk::SetPointer set = xtalk::ChosenSet(set_rate, folder_, &problem);
    if (!set && !folder_.empty()) set = xtalk::BuiltInSet(set_rate, &problem);
    xtalk::Filters filters;
    if (!set || !xtalk::Design(*set, rate, d, xtalk::Form::kStandard, &filters, &problem))
        return nullptr;
    owned_.push_back(std::make_unique<xtalk::PreparedFilters>(filters));
    slot.store(owned_.back().get(), std::memory_order_release);
    designs_made_.fetch_add(1);
    return owned_.back().get();
}

void DesignCache::SetFolder(const std::string& folder) {
    Clear();
    const std::lock_guard<std::mutex> hold(lock_);
    folder_ = folder;
}

void DesignCache::Clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto& by_rate : slots_)
        for (auto& slot : by_rate) slot.store(nullptr);
    owned_.clear();
}

}  // namespace qorb
