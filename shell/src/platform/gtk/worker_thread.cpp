#include "worker_thread.hpp"

#include <pthread.h>

#include <chrono>

namespace omvara {

WorkerThread::WorkerThread(const char* name) {
    // Thread: one per worker, named by its owner, for the shell's lifetime.
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), name);
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkerThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void WorkerThread::drain(const std::function<void()>& pump) {
    std::unique_lock lock(mutex_);
    while (busy_ || !jobs_.empty()) {
        lock.unlock();
        pump();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void WorkerThread::loop() {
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
