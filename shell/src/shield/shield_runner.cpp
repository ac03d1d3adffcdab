/*
 * Carries out the Focus Shield on one thread. start sets up the ways and the shared record and
 * launches loop. request leaves only the latest wanted state under the mutex and wakes the thread,
 * and the destructor stops and joins it. loop loads the record, gives back what an earlier run
 * left, then serves each wanted state outside the lock and gives back once more at stop. raise
 * prefers the member's programs, then the desktop's Do Not Disturb, and records the member's
 * programs before their On program runs.
 */
#include "shield/shield_runner.hpp"

#include <pthread.h>

#include <utility>

#include "base/command_error.hpp"

namespace omvara {

ShieldRunner::~ShieldRunner() {
    // Without start there is no thread, so nothing is given back here.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

void ShieldRunner::start(ShieldWays ways) {
    std::lock_guard lock(mutex_);
    // A second start is ignored, so the ways and the record of the first stay in use.
    if (thread_.joinable()) return;
    ways_ = std::move(ways);
    record_ = std::make_shared<ShieldRecord>(ways_.record_file);
    if (ways_.desktop) ways_.desktop->keep_record(record_);
    // Thread: one per app, owned here; stopped and joined by the destructor.
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    pthread_setname_np(thread_.native_handle(), "focus-shield");
}

void ShieldRunner::request(bool on) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = on;
    }
    wake_.notify_all();
}

void ShieldRunner::loop(std::stop_token stop) {
    try {
        record_->load();
    } catch (const CommandError& e) {
        notes_ << e.what() << std::endl;
    }
    // What a run that ended raised left behind comes back before any request of this one.
    give_back(stop, false);
    std::unique_lock lock(mutex_);
    // On a stop the wait returns whether a request waits; the second test ends the loop even when
    // a request and the stop arrive together.
    while (wake_.wait(lock, stop, [this] { return wanted_.has_value(); }) &&
           !stop.stop_requested()) {
        const bool on = *std::exchange(wanted_, std::nullopt);
        // Unlocked while the work runs, so request never waits behind a program that may take up
        // to waits.longest.
        lock.unlock();
        if (on)
            raise(stop);
        else
            give_back(stop, true);
        lock.lock();
    }
    lock.unlock();
    // What still waits is dropped: at the end only the give-back runs, and the desktop is never
    // left quiet.
    give_back(stop, false);
}

// A program that is refused does not count: the desktop's own way quiets it instead.
bool ShieldRunner::members_way() {
    // Either program being runnable picks the member's way, even when the other is missing.
    return hook(kFocusOnHook) || hook(kFocusOffHook);
}

std::optional<std::filesystem::path> ShieldRunner::hook(const char* name) {
    if (!ways_.hooks_folder) return std::nullopt;
    auto found = find_member_hook(*ways_.hooks_folder, name);
    const auto path = *ways_.hooks_folder / name;
    if (found.refusal && refusals_told_.insert(path).second)
        notes_ << "the Focus Shield does not run \"" << path.string() << "\": " << *found.refusal
               << std::endl;
    return found.program;
}

void ShieldRunner::run_hook(const char* name, std::stop_token stop) {
    if (const auto program = hook(name))
        run_member_hook(*program, stop, hooks_left_running_, ways_.waits);
}

void ShieldRunner::raise(std::stop_token stop) {
    if (members_way()) {
        try {
            // Written down before On runs; if the record cannot be written, On does not run, so
            // nothing is raised that a killed run could not give back.
            record_->raised(kMemberPrograms, std::nullopt);
        } catch (const CommandError& e) {
            notes_ << "the Focus Shield did not run \"" << kFocusOnHook << "\": " << e.what()
                   << std::endl;
            return;
        }
        run_hook(kFocusOnHook, stop);
    } else if (ways_.desktop) {
        try {
            if (!ways_.desktop->quiet())
                notes_ << "the Focus Shield could not switch on the desktop's Do Not Disturb"
                       << std::endl;
        } catch (const CommandError& e) {
            notes_ << "the Focus Shield left the desktop as it was: " << e.what() << std::endl;
        }
    } else if (!told_nothing_) {
        told_nothing_ = true;
        notes_ << "the Focus Shield has no way to quiet this desktop; executables named \""
               << kFocusOnHook << "\" and \"" << kFocusOffHook << "\" in "
               << (ways_.hooks_folder ? ways_.hooks_folder->string() : "the config folder")
               << " would be run" << std::endl;
    }
}

void ShieldRunner::give_back(std::stop_token stop, bool lowering) {
    // At start and at stop, Off runs only when the record holds the member's programs.
    if (record_->holds(kMemberPrograms) || (lowering && members_way())) {
        run_hook(kFocusOffHook, stop);
        try {
            record_->given_back(kMemberPrograms);
        } catch (const CommandError& e) {
            notes_ << e.what() << "; \"" << kFocusOffHook << "\" runs again at the next start"
                   << std::endl;
        }
    }
    // A quiet the member's programs took over, or a give-back that failed before, goes back too.
    if (!ways_.desktop) return;
    try {
        if (!ways_.desktop->restore())
            notes_ << "the Focus Shield could not give the desktop its notifications back; it "
                      "tries again at the next lower and at the next start"
                   << std::endl;
    } catch (const CommandError& e) {
        notes_ << e.what() << "; the desktop is given back again at the next start" << std::endl;
    }
}

}  // namespace omvara
