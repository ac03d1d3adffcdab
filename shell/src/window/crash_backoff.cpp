/*
 * Keeps the times of recent page crashes and turns their count into a reload delay or a signal to
 * give up.
 */
#include "window/crash_backoff.hpp"

namespace omvara {

namespace {

constexpr std::size_t kCrashesToGiveUp = 3;
constexpr auto kCrashWindow = std::chrono::minutes(1);
constexpr auto kFirstWait = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::chrono::milliseconds> CrashBackoff::reload_after(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kCrashWindow) recent_.pop_front();
    recent_.push_back(now);
    if (recent_.size() >= kCrashesToGiveUp) {
        recent_.clear();
        return std::nullopt;
    }
    // Example: a first crash in a minute leaves size 1, giving 500 ms × 1; a second gives 500 ms ×
    // 4 = 2 s; a third reaches the limit above.
    return kFirstWait * (1 << (2 * (recent_.size() - 1)));  // 0.5 s, then 2 s
}

}  // namespace omvara
