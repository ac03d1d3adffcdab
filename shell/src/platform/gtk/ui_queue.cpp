#include "platform/gtk/ui_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <utility>
#include <vector>

namespace omvara {

struct UiQueue::Task {
    Task(GSource* source, std::function<void()> body) : source(source), body(std::move(body)) {}
    // Set last, with release: the loop's thread takes the task through GLib's own locks, which
    // ThreadSanitizer cannot see, so this is what orders the task's making before its run.
    std::atomic<UiQueue*> queue = nullptr;
    GSource* source;
    std::function<void()> body;
};

UiQueue::~UiQueue() {
    close();
}

void UiQueue::post(std::function<void()> task) {
    attach(g_idle_source_new(), std::move(task));
}

void UiQueue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(task));
}

bool UiQueue::post_and_wait(std::function<void()> task, std::stop_token stop) {
    struct Call {
        std::mutex mutex;
        std::condition_variable_any settled;
        bool ran = false, gone = false, given_up = false;
    };
    // Tells the waiter when the task goes, run or not.
    struct Settles {
        explicit Settles(std::shared_ptr<Call> call) : call(std::move(call)) {}
        Settles(const Settles&) = delete;
        Settles& operator=(const Settles&) = delete;
        std::shared_ptr<Call> call;
        ~Settles() {
            std::lock_guard lock(call->mutex);
            call->gone = true;
            call->settled.notify_all();
        }
    };
    auto call = std::make_shared<Call>();
    post([settles = std::make_shared<Settles>(call), task = std::move(task)] {
        Call& call = *settles->call;
        // Held while the task runs: the waiter cannot give up half-way through it.
        std::lock_guard lock(call.mutex);
        if (call.given_up) return;
        task();
        call.ran = true;
        call.settled.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->settled.wait(lock, stop, [&] { return call->ran || call->gone; });
    call->given_up = !call->ran;
    return call->ran;
}

void UiQueue::attach(GSource* source, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        g_source_unref(source);
        return;  // `task` goes with this frame
    }
    // The priority of other events: a page's answer waits behind no redraw.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* made = new Task(source, std::move(task));
    made->queue.store(this, std::memory_order_release);
    g_source_set_callback(source, run, made, destroy);
    waiting_.insert(source);
    g_source_attach(source, nullptr);
    g_source_unref(source);  // the context holds it until it has run or is destroyed
}

void UiQueue::close() {
    std::vector<GSource*> unrun;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        unrun.assign(waiting_.begin(), waiting_.end());
        waiting_.clear();
    }
    for (GSource* source : unrun) g_source_destroy(source);  // each task's `destroy`, here
}

gboolean UiQueue::run(gpointer data) {
    auto* task = static_cast<Task*>(data);
    UiQueue* queue = task->queue.load(std::memory_order_acquire);
    {
        std::lock_guard lock(queue->mutex_);
        queue->waiting_.erase(task->source);
    }
    task->body();
    return G_SOURCE_REMOVE;
}

void UiQueue::destroy(gpointer task) {
    delete static_cast<Task*>(task);
}

}  // namespace omvara
