#pragma once
// What the Focus Shield does on this computer, on a thread of its own so that the page never
// waits: the member's own programs when there are any, else the desktop's own Do Not Disturb,
// else nothing (said once on the standard error).
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "base/do_not_disturb.hpp"
#include "shield/member_hooks.hpp"

namespace omvara {

struct ShieldWays {
    std::optional<std::filesystem::path> hooks_folder{};  // where the member's programs live
    std::unique_ptr<DoNotDisturb> desktop{};              // nothing where the desktop has none
    HookWaits waits{};
};

class ShieldRunner {
  public:
    // `notes` takes the lines that tell the member what the Shield could not do.
    explicit ShieldRunner(ShieldWays ways, std::ostream& notes);
    // Carries out the requests already made, gives the desktop back its notifications, and joins.
    ~ShieldRunner();
    ShieldRunner(const ShieldRunner&) = delete;
    ShieldRunner& operator=(const ShieldRunner&) = delete;

    // Queues one raise or lower; requests are carried out one after another, in order.
    void request(bool on);

  private:
    void loop(std::stop_token stop);
    void carry_out(bool on, std::stop_token stop);
    void give_back();

    ShieldWays ways_;
    std::ostream& notes_;
    bool told_nothing_ = false;
    std::vector<pid_t> hooks_left_running_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<bool> requests_;
    std::jthread thread_;  // last: it starts once everything it uses exists
};

}  // namespace omvara
