#pragma once
// Waiting, with a bound, for what another thread or process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace omvara::testing {

// Polls `done` until it holds; false after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace omvara::testing
