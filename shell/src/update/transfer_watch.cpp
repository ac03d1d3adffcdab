/*
 * Watches a download's progress against two limits: an overall deadline from the start and a
 * minimum rate measured over windows. The caller feeds at() the time and the running byte total on
 * each progress step; the watch keeps the start of the current window and the total at that start,
 * and broken_limit words whichever limit at() reported.
 */
#include "update/transfer_watch.hpp"

namespace omvara {

namespace {

std::string duration_text(std::chrono::milliseconds span) {
    const auto ms = span.count();
    // A whole number of seconds is written in seconds, anything else in milliseconds: 30000 gives
    // "30 s", 1500 gives "1500 ms".
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

}  // namespace

TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point start)
    : limits_(limits), start_(start), window_start_(start) {}

Pace TransferWatch::at(Clock::time_point now, std::uint64_t received) {
    // The deadline is tested first and is measured from the start, not from the window.
    if (now - start_ >= limits_.deadline) return Pace::PastDeadline;
    // A zero rate or a window of zero or less turns the rate test off.
    if (limits_.floor_bytes_per_second == 0 || limits_.floor_window.count() <= 0)
        return Pace::Going;
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_);
    if (passed < limits_.floor_window) return Pace::Going;
    // received is read as a running total: a window's bytes are its difference from the total at
    // the window's start.
    const std::uint64_t came = received - received_at_window_start_;
    // Compared in bytes times milliseconds to stay in integers: with a floor of 1000 bytes a
    // second, 9000 bytes over 12000 ms gives 9,000,000 against 12,000,000, so BelowFloor.
    if (came * 1000 < limits_.floor_bytes_per_second * static_cast<std::uint64_t>(passed.count()))
        return Pace::BelowFloor;
    // A window that passes starts the next one here, so each later test covers only bytes since
    // this step.
    window_start_ = now;
    received_at_window_start_ = received;
    return Pace::Going;
}

std::string broken_limit(Pace pace, const TransferLimits& limits) {
    switch (pace) {
        case Pace::PastDeadline:
            return "no end after " + duration_text(limits.deadline);
        case Pace::BelowFloor:
            return "under " + std::to_string(limits.floor_bytes_per_second) +
                   " bytes a second over " + duration_text(limits.floor_window);
        case Pace::Going:
            break;
    }
    return "within its limits";
}

}  // namespace omvara
