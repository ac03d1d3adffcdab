#pragma once
// Tasks for the user-interface thread: each is queued on the default main context as a source
// of its own, never run on the thread that posts it. Closing the queue destroys, unrun, the
// tasks still waiting, so nothing they hold outlives the loop.
#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>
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
