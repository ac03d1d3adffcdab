#pragma once
// How soon the main window loads its page again after the page's process ended (a crash, the
// system's memory limit): a little later each time, and not at all once it has ended three times
// within a minute, where reloading would only crash again.
#include <chrono>
#include <deque>
#include <optional>

namespace omvara {

class CrashBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    // The page's process ended at `now`: the wait before the page loads again, or nothing when
    // it is time to give up. Giving up starts the count afresh, for the member's own try.
    std::optional<std::chrono::milliseconds> reload_after(Clock::time_point now);

  private:
    std::deque<Clock::time_point> recent_;
};

}  // namespace omvara
