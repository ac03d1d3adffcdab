#include "platform/gtk/worker_thread.hpp"

#include <pthread.h>

#include <exception>
#include <iostream>

namespace omvara {

WorkerThread::WorkerThread(const char* name) : name_(name) {
    // Thread: one per worker, named by its owner, joined by `stop`.
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), name);
}

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void WorkerThread::stop() {
    std::deque<Job> unrun;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        unrun.swap(jobs_);
    }
    stop_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run(job);
        job = nullptr;  // what it holds goes before the next job is taken
        lock.lock();
    }
}

// One failed job must not end the app nor the jobs behind it.
void WorkerThread::run(Job& job) {
    try {
        job(stop_.get_token());
    } catch (const std::exception& e) {
        std::cerr << "a job of the " << name_ << " thread failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "a job of the " << name_ << " thread failed" << std::endl;
    }
}

}  // namespace omvara
