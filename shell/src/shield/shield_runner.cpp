#include "shield/shield_runner.hpp"

#include <pthread.h>

namespace omvara {

ShieldRunner::ShieldRunner(ShieldWays ways, std::ostream& notes)
    : ways_(std::move(ways)), notes_(notes) {
    // Thread: one per app, owned here; stopped and joined by the destructor.
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    pthread_setname_np(thread_.native_handle(), "focus-shield");
}

ShieldRunner::~ShieldRunner() {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

void ShieldRunner::request(bool on) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(on);
    }
    wake_.notify_all();
}

void ShieldRunner::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [this] { return !requests_.empty(); });
        if (requests_.empty()) break;  // stopped with nothing left to do
        const bool on = requests_.front();
        requests_.pop_front();
        lock.unlock();
        carry_out(on, stop);
        lock.lock();
    }
    lock.unlock();
    // Like a desktop that ends an app's quiet when the app goes, never leave it silenced.
    give_back();
}

void ShieldRunner::carry_out(bool on, std::stop_token stop) {
    if (ways_.hooks_folder && member_hooks_present(*ways_.hooks_folder)) {
        if (const auto hook = member_hook(*ways_.hooks_folder, on ? kFocusOnHook : kFocusOffHook))
            run_member_hook(*hook, stop, hooks_left_running_, ways_.waits);
    } else if (ways_.desktop && on) {
        if (!ways_.desktop->quiet())
            notes_ << "the Focus Shield could not switch on the desktop's Do Not Disturb"
                   << std::endl;
    } else if (on && !told_nothing_) {
        told_nothing_ = true;
        notes_ << "the Focus Shield has no way to quiet this desktop; executables named \""
               << kFocusOnHook << "\" and \"" << kFocusOffHook << "\" in "
               << (ways_.hooks_folder ? ways_.hooks_folder->string() : "the config folder")
               << " would be run" << std::endl;
    }
    // A quiet the member's programs took over, or a restore that failed before, is given back too.
    if (!on) give_back();
}

void ShieldRunner::give_back() {
    if (ways_.desktop && !ways_.desktop->restore())
        notes_ << "the Focus Shield could not give the desktop its notifications back; it tries "
                  "again at the next lower"
               << std::endl;
}

}  // namespace omvara
