#pragma once
// One thread that runs posted jobs one at a time, away from the user-interface thread, until
// its owner stops it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace omvara {

class WorkerThread {
  public:
    // A job's token is stopped when the worker is; a long job checks it and returns early. An
    // exception that escapes a job is written to the standard error, and the next job runs.
    using Job = std::function<void(std::stop_token)>;

    // `name` names the thread for debuggers and process listings (at most 15 bytes).
    explicit WorkerThread(const char* name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Once the worker is stopped, `job` is destroyed unrun.
    void post(Job job);
    // Stops the running job's token, joins the thread once that job returns, and destroys the
    // jobs that had not started on the caller's thread: they may hold what belongs there.
    void stop();

  private:
    void loop();
    void run(Job& job);

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace omvara
