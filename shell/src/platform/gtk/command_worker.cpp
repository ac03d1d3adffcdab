/*
 * One background thread runs posted jobs in order, one at a time. post queues a job under the
 * mutex and wakes the thread. drain waits until the queue is empty and no job is running. The
 * destructor's thread finishes the queued jobs before it returns.
 */
#include "command_worker.hpp"

#include <chrono>

namespace omvara {

CommandWorker::CommandWorker() {
    // Thread: "page-commands", the one thread that runs page commands, for the shell's lifetime.
    thread_ = std::thread([this] { loop(); });
}

CommandWorker::~CommandWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CommandWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void CommandWorker::drain(const std::function<void()>& pump) {
    std::unique_lock lock(mutex_);
    while (busy_ || !jobs_.empty()) {
        lock.unlock();
        pump();
        lock.lock();
        // The 5 ms bound makes pump run again even when no job finishes, so a job that is waiting
        // on the UI loop can get on.
        wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void CommandWorker::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        wake_.notify_all();
    }
}

}  // namespace omvara
