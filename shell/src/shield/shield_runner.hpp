#pragma once
// What the Focus Shield does on this computer, on a thread of its own so that the page never
// waits: the member's own programs when there are any, else the desktop's own Do Not Disturb,
// else nothing (said once on the standard error). What it raises is written down first (see
// shield_record.hpp), so that the next start gives back what a killed run left raised.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "base/do_not_disturb.hpp"
#include "shield/member_hooks.hpp"
#include "shield/shield_record.hpp"

namespace omvara {

struct ShieldWays {
    std::optional<std::filesystem::path> hooks_folder{};  // where the member's programs live
    std::unique_ptr<DoNotDisturb> desktop{};              // nothing where the desktop has none
    std::optional<std::filesystem::path> record_file{};   // nothing: kept for this run only
    HookWaits waits{};
};

class ShieldRunner {
  public:
    // `notes` takes the lines that tell the member what the Shield could not do.
    explicit ShieldRunner(std::ostream& notes) : notes_(notes) {}
    // Drops the requests still waiting, gives back what is raised, and joins.
    ~ShieldRunner();
    ShieldRunner(const ShieldRunner&) = delete;
    ShieldRunner& operator=(const ShieldRunner&) = delete;

    // Starts the thread, once, in the process that runs the app: it first gives back whatever an
    // earlier run left raised, then carries out the requests. Without it nothing is carried out.
    void start(ShieldWays ways);
    // Asks for the Shield raised or lowered. Requests that wait are not carried out one by one:
    // only the latest wanted state is.
    void request(bool on);

  private:
    void loop(std::stop_token stop);
    void raise(std::stop_token stop);
    // `lowering`: the member's way also runs "Omvara Focus Off" when nothing is recorded.
    void give_back(std::stop_token stop, bool lowering);
    bool members_way();
    // The member's program of that name, if it may run; a refusal is told once a run.
    std::optional<std::filesystem::path> hook(const char* name);
    void run_hook(const char* name, std::stop_token stop);

    std::ostream& notes_;
    ShieldWays ways_;
    std::shared_ptr<ShieldRecord> record_;  // shared with the desktop's switch
    bool told_nothing_ = false;
    std::set<std::filesystem::path> refusals_told_;
    std::vector<pid_t> hooks_left_running_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<bool> wanted_;
    std::jthread thread_;  // last: it starts once everything it uses exists
};

}  // namespace omvara
