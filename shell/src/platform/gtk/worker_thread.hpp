#pragma once
// One thread that runs posted jobs one at a time, away from the user-interface thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace omvara {

class WorkerThread {
  public:
    // `name` names the thread for debuggers and process listings (at most 15 bytes).
    explicit WorkerThread(const char* name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void post(std::function<void()> job);
    // Runs the jobs already posted to their end; `pump` keeps the user-interface thread's loop
    // turning meanwhile, since a job may wait for it.
    void drain(const std::function<void()>& pump);

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace omvara
