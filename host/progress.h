// progress.h - a one-line progress bar on standard error, shown only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace halvora {

class Progress {
  public:
    // total: frames expected (0 when unknown); rate: frames per second, for the times shown.
    Progress(bool enabled, int64_t total, int rate);
    void Update(int64_t done);
    void Finish();
    // Text shown after the bar instead of the times ("7/20 files"), from the next drawing on.
    void SetTail(const std::string& tail) { tail_ = tail; }
    // Takes the bar off the line, so that a message can be printed; the next Update draws it
    // again.
    void Clear();
    // Ends the line where the bar stands, so that a message after a failure starts a line of
    // its own; nothing when no bar is shown (-q, not a terminal).
    void EndLine();

  private:
    void Draw(int64_t done);
    bool enabled_;
    int64_t total_;
    int rate_;
    std::string tail_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace halvora
