#include "platform/gtk/ui_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace omvara {
namespace {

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

}  // namespace
}  // namespace omvara
