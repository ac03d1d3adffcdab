#pragma once
// The thread on which page commands are delivered, one at a time, so that a command's file
// write never stalls the user-interface thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace omvara {

class CommandWorker {
  public:
    CommandWorker();
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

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
