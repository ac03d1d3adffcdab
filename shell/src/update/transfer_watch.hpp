#pragma once
// Holds one transfer to its limits: told the time and the bytes so far, it says when the
// transfer has run past its deadline or fallen below its floor.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.hpp"

namespace omvara {

enum class Pace { Going, PastDeadline, BelowFloor };

class TransferWatch {
  public:
    using Clock = std::chrono::steady_clock;

    TransferWatch(const TransferLimits& limits, Clock::time_point start);

    // `received`: the body's bytes since the start. The floor is judged once per window, over
    // the time that actually passed, so a late look is not mistaken for a slow line.
    Pace at(Clock::time_point now, std::uint64_t received);

  private:
    TransferLimits limits_;
    Clock::time_point start_;
    Clock::time_point window_start_;
    std::uint64_t received_at_window_start_ = 0;
};

// The limit that `pace` broke, for the log: "no end after 300 s", "under 8192 bytes a second
// over 30 s".
std::string broken_limit(Pace pace, const TransferLimits& limits);

}  // namespace omvara
