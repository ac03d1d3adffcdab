#include "platform/gtk/ui_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/gtk/worker_thread.hpp"

namespace omvara {
namespace {

using namespace std::chrono_literals;

// Notes the thread on which it ran and the one on which it was destroyed.
struct Witness {
    std::thread::id ran_on;
    std::thread::id destroyed_on;
};

struct Tracked {
    std::shared_ptr<Witness> witness;
    ~Tracked() {
        if (witness) witness->destroyed_on = std::this_thread::get_id();
    }
};

std::function<void()> tracked_task(const std::shared_ptr<Witness>& witness) {
    auto tracked = std::make_shared<Tracked>(Tracked{witness});
    return [tracked] { tracked->witness->ran_on = std::this_thread::get_id(); };
}

void turn_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(UiQueue, ATaskPostedFromAnotherThreadRunsOnTheLoopsThreadNeverOnThePosters) {
    UiQueue queue;
    auto witness = std::make_shared<Witness>();
    std::thread poster([&] { queue.post(tracked_task(witness)); });
    poster.join();
    EXPECT_EQ(witness->ran_on, std::thread::id()) << "nothing runs before the loop turns";
    turn_loop();
    EXPECT_EQ(witness->ran_on, std::this_thread::get_id());
    EXPECT_EQ(witness->destroyed_on, std::this_thread::get_id());
}

TEST(UiQueue, ATaskPostedOnTheLoopsOwnThreadWaitsForTheLoopToo) {
    UiQueue queue;
    auto witness = std::make_shared<Witness>();
    queue.post(tracked_task(witness));
    EXPECT_EQ(witness->ran_on, std::thread::id());
    turn_loop();
    EXPECT_EQ(witness->ran_on, std::this_thread::get_id());
}

// After the loop has ended no one turns it: a task that still came is let go when the queue
// closes, on the closing thread, and never run on the poster's.
TEST(UiQueue, TasksLeftWhenTheLoopEndedAreDestroyedUnrunAtClose) {
    UiQueue queue;
    auto witness = std::make_shared<Witness>();
    std::thread poster([&] { queue.post(tracked_task(witness)); });
    poster.join();
    queue.close();
    EXPECT_EQ(witness->ran_on, std::thread::id());
    EXPECT_EQ(witness->destroyed_on, std::this_thread::get_id());
    turn_loop();
    EXPECT_EQ(witness->ran_on, std::thread::id()) << "a closed queue's task never runs later";
}

TEST(UiQueue, ATaskPostedAfterCloseIsDestroyedAtOnceUnrun) {
    UiQueue queue;
    queue.close();
    auto witness = std::make_shared<Witness>();
    queue.post(tracked_task(witness));
    turn_loop();
    EXPECT_EQ(witness->ran_on, std::thread::id());
    EXPECT_EQ(witness->destroyed_on, std::this_thread::get_id());
}

TEST(UiQueue, AWaitedTaskRunsOnTheLoopAndItsWaiterHearsSo) {
    UiQueue queue;
    std::stop_source ending;
    std::thread::id ran_on;
    std::promise<bool> answered;
    auto answer = answered.get_future();
    std::thread waiter([&] {
        answered.set_value(
            queue.post_and_wait([&] { ran_on = std::this_thread::get_id(); }, ending.get_token()));
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (answer.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "the waiter was never answered";
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    waiter.join();
}

// The end of an app: its loop has ended, so nothing turns it, while a page command's worker
// waits on it. Whether the owner first lets go of the waits or the queue drops the task, the
// worker returns and can be joined, and the task never runs.
TEST(UiQueue, AWaitOnALoopThatEndedIsLetGoAndItsTaskNeverRuns) {
    const std::pair<const char*, std::function<void(std::stop_source&, UiQueue&)>> ends[] = {
        {"waits let go", [](std::stop_source& ending, UiQueue&) { ending.request_stop(); }},
        {"queue closed", [](std::stop_source&, UiQueue& queue) { queue.close(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        WorkerThread worker("test-worker");  // declared first: joined after the queue closes
        UiQueue queue;
        std::stop_source ending;
        bool ran = false;
        std::promise<void> waiting;
        std::promise<bool> answered;
        auto answer = answered.get_future();
        worker.post([&](std::stop_token) {
            waiting.set_value();
            answered.set_value(queue.post_and_wait([&] { ran = true; }, ending.get_token()));
        });
        ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
        end(ending, queue);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the wait outlived the app";
        EXPECT_FALSE(answer.get());
        worker.stop();
        queue.close();
        turn_loop();
        EXPECT_FALSE(ran);
    }
}

}  // namespace
}  // namespace omvara
