// designs.h - the designed crosstalk canceller's filters for the player's rates, made where the
// player allows set-up work: on its window thread at start-up and when a loudspeaker setting
// changes, for the rate it last played at (44100 Hz before the first block). The audio thread
// finds them there without a lock; it designs one itself (some milliseconds, at the first block
// of a set-up change) only for a rate it meets before the window thread could know it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xtalk/convolver.h"
#include "xtalk/design.h"

namespace qorb {

// The player's rates with HRTF sets.
inline constexpr int kDesignRates[] = {11025, 22050, 44100};
inline constexpr int kDefaultDesignRate = 44100;

class DesignCache {
  public:
    DesignCache() = default;
    DesignCache(const DesignCache&) = delete;
    DesignCache& operator=(const DesignCache&) = delete;

    // [setup] The folder of the listener's HRTF set the designs are made from (empty: the
    // built-in set); forgets the designs made so far. A folder whose set cannot be read gives
    // designs from the built-in set, as the pack then uses it too.
    void SetFolder(const std::string& folder);

    // Designs the filters for a rate and an angle (whole degrees, held to the designed
    // canceller's range) unless they are made already; null for a rate without a set or when
    // the design fails. Allocates and takes the cache's lock; safe from any thread.
    const xtalk::PreparedFilters* Prepare(int rate, int degrees);
    // The filters if they are made; null otherwise. Lock-free.
    const xtalk::PreparedFilters* Find(int rate, int degrees) const;
    // Forgets every design. Only while no block runs (the plug-in's Quit).
    void Clear();
    // How many designs were made (for tests).
    int designs_made() const { return designs_made_.load(); }

  private:
    static constexpr int kAngles = xtalk::kHighestAngle - xtalk::kLowestAngle + 1;
    static constexpr int kRates = static_cast<int>(std::size(kDesignRates));
    std::atomic<const xtalk::PreparedFilters*> slots_[kRates][kAngles] = {};
    std::mutex lock_;
    std::string folder_;  // under lock_
    std::vector<std::unique_ptr<xtalk::PreparedFilters>> owned_;
    std::atomic<int> designs_made_{0};
};

// The whole degrees the designed canceller uses for a loudspeaker setting.
int DesignedDegrees(float loudspeakers);

}  // namespace qorb
