// progress.h - a one-line progress bar on standard error, shown only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvora {

class Progress {
  public:
    // total: frames expected (0 when unknown); rate: frames per second, for the times shown.
    Progress(bool enabled, int64_t total, int rate);
    void Update(int64_t done);
    void Finish();

  private:
    void Draw(int64_t done);
    bool enabled_;
    int64_t total_;
    int rate_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace halvora
