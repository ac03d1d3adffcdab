#pragma once
// One mutex over one value. An exception escaping while the lock is held poisons the value:
// from then on the lock counts as unusable, as the commands' contracts require.
#include <mutex>
#include <stdexcept>
#include <utility>

namespace omvara {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

struct PoisonedLock : std::runtime_error {
    PoisonedLock() : std::runtime_error(kPoisonedLock) {}
};

template <class T>
class Guarded {
  public:
    explicit Guarded(T value = T{}) : value_(std::move(value)) {}

    // Runs `f` on the value under the lock; throws PoisonedLock when the lock is unusable.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) throw PoisonedLock();
        try {
            return std::forward<F>(f)(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // Like `with`, for callers that carry on without the value: false when the lock is unusable.
    template <class F>
    bool try_with(F&& f) {
        try {
            with(std::forward<F>(f));
            return true;
        } catch (const PoisonedLock&) {
            return false;
        }
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace omvara
