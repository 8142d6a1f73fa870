// progress.cpp - "  42% [########            ] 0:51 / 2:00", redrawn at most ten times a second.
#include "host/progress.h"

#include <cstdio>
#include <string>

namespace halvora {

namespace {

std::string Clock(int64_t frames, int rate) {
    // Seconds are truncated and minutes are not wrapped: 3,000,000 frames at 44100 Hz give 68 s,
    // shown as "1:08". A rate of 0 shows "0:00".
    const int64_t seconds = rate > 0 ? frames / rate : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

Progress::Progress(bool enabled, int64_t total, int rate)
    : enabled_(enabled), total_(total), rate_(rate) {}

void Progress::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first drawing, and the first after Clear or EndLine, is never held back, because drawn_
    // is false.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    Draw(done);
}

void Progress::Draw(int64_t done) {
    constexpr int kWidth = 30;
    if (total_ > 0) {
        // An overshoot is shown as 100 %. For example, with total 1000 and done 420, the line
        // shows 42 % and 420*30/1000 = 12 marks.
        const int64_t shown = done < total_ ? done : total_;
        const int percent = static_cast<int>(shown * 100 / total_);
        const int filled = static_cast<int>(shown * kWidth / total_);
        const std::string tail =
            tail_.empty() ? Clock(shown, rate_) + " / " + Clock(total_, rate_) : tail_;
        std::fprintf(stderr, "\r%4d%% [%s%s] %s", percent, std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), tail.c_str());
    } else {
        // With an unknown total, only the time rendered so far is shown.
        std::fprintf(stderr, "\r%s rendered", Clock(done, rate_).c_str());
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Clear() {
    if (!enabled_ || !drawn_) return;
    // The carriage return goes to the line's start, and ESC[K erases to its end.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

void Progress::EndLine() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    drawn_ = false;
}

void Progress::Finish() {
    if (!enabled_) return;
    // The full bar is drawn even when the throttle skipped the last updates; with an unknown
    // total, the last drawn line stays as it is.
    if (total_ > 0) Draw(total_);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace halvora
