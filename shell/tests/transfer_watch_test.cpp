// The limits that end a transfer from a slow server: the deadline, and the floor judged window by
// window, on a clock the test moves.
#include "update/transfer_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace omvara::testing {
namespace {

using namespace std::chrono_literals;

// 100 bytes a second over 2 s, within 10 s.
constexpr TransferLimits kLimits{10s, 100, 2s};

struct Look {
    std::chrono::milliseconds at;
    std::uint64_t received;
    Pace expected;
};

struct Case {
    const char* name;
    TransferLimits limits;
    std::vector<Look> looks;  // in order, on one watch
};

TEST(TransferWatch, EndsAtTheDeadlineOrBelowTheFloorOfAWholeWindow) {
    const Case cases[] = {
        {"nothing judged before the first window ends", kLimits, {{1999ms, 0, Pace::Going}}},
        {"a window one byte short", kLimits, {{2000ms, 199, Pace::BelowFloor}}},
        {"a window at the floor", kLimits, {{2000ms, 200, Pace::Going}}},
        {"a late look is judged over the time that passed",
         kLimits,
         {{3000ms, 299, Pace::BelowFloor}}},
        {"each window on its own bytes: a fast start does not cover a stall",
         kLimits,
         {{2000ms, 5000, Pace::Going},
          {3999ms, 5000, Pace::Going},
          {4000ms, 5199, Pace::BelowFloor}}},
        {"windows at the floor run up to the deadline",
         kLimits,
         {{2000ms, 200, Pace::Going},
          {4000ms, 400, Pace::Going},
          {9999ms, 1000, Pace::Going},
          {10000ms, 1000, Pace::PastDeadline}}},
        {"no floor: only the deadline",
         TransferLimits{10s},
         {{9999ms, 0, Pace::Going}, {10000ms, 0, Pace::PastDeadline}}},
    };
    const TransferWatch::Clock::time_point start{};
    for (const auto& c : cases) {
        TransferWatch watch(c.limits, start);
        for (const auto& look : c.looks)
            EXPECT_EQ(watch.at(start + look.at, look.received), look.expected)
                << c.name << ", at " << look.at.count() << " ms";
    }
}

TEST(TransferWatch, TheCompiledInLimitsLeaveATrickleAndASilentSiteWithinMinutes) {
    const auto& updater = context().updater;
    const auto window = updater.download.floor_window;
    const auto window_seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
    const TransferWatch::Clock::time_point start{};
    // 64 bytes a second, which a floor of 1 byte a second would let run for ever.
    TransferWatch trickle(updater.download, start);
    EXPECT_EQ(trickle.at(start + window, 64 * window_seconds), Pace::BelowFloor);
    EXPECT_LE(updater.download.deadline, 10min);
    EXPECT_LE(updater.check.deadline, 2min);
}

TEST(TransferWatch, NamesTheLimitBroken) {
    EXPECT_EQ(broken_limit(Pace::PastDeadline, kLimits), "no end after 10 s");
    EXPECT_EQ(broken_limit(Pace::BelowFloor, TransferLimits{1s, 8192, 1500ms}),
              "under 8192 bytes a second over 1500 ms");
}

}  // namespace
}  // namespace omvara::testing
