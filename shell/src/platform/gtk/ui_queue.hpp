#pragma once
// Tasks for the user-interface thread: each is queued on the default main context as a source
// of its own, never run on the thread that posts it. Closing the queue destroys, unrun, the
// tasks still waiting, so nothing they hold outlives the loop.
#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <unordered_set>

namespace omvara {

class UiQueue {
  public:
    UiQueue() = default;
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;
    ~UiQueue();

    // From any thread. Once the queue is closed the task is destroyed at once, unrun.
    void post(std::function<void()> task);
    // The same, once `delay` has passed.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // From a thread other than the loop's: posts `task` and waits until it has run (true), or
    // until `stop` is requested or the queue drops the task (false); a task given up on never
    // runs, so it may refer to the caller's locals.
    bool post_and_wait(std::function<void()> task, std::stop_token stop);
    // On the user-interface thread, after its loop: the waiting tasks are destroyed unrun, here.
    void close();

  private:
    struct Task;
    void attach(GSource* source, std::function<void()> task);
    static gboolean run(gpointer task);
    static void destroy(gpointer task);

    std::mutex mutex_;
    bool closed_ = false;
    std::unordered_set<GSource*> waiting_;
};

}  // namespace omvara
