/*
 * Tests WorkerThread, which runs posted jobs, each handed a std::stop_token, on one thread of its
 * own. The tests cover job order, one job at a time, posting from several threads, stop() ending
 * the running job and dropping the backlog on the caller's thread, a throwing job reported on
 * stderr while later jobs still run, and posts after stop dropped unrun. settle relies on jobs
 * running in posting order: its marker job finishing means every earlier job has finished.
 */
#include "platform/gtk/worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace omvara {
namespace {

using namespace std::chrono_literals;

// Waits, with a bound, until the jobs posted so far have run.
void settle(WorkerThread& worker) {
    std::promise<void> reached;
    auto done = reached.get_future();
    worker.post([&](std::stop_token) { reached.set_value(); });
    // The 10 s bound turns a hung worker into a test failure rather than a hung test.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the worker's jobs to run";
}

// Notes the thread on which it is destroyed, and whether it was ever called.
struct Witness {
    std::thread::id* destroyed_on;
    // Points at a flag that only the posted job sets; the Witness itself never writes it.
    bool* called;
    // Records the thread that drops the last reference, which is where the job holding it was
    // destroyed.
    ~Witness() { *destroyed_on = std::this_thread::get_id(); }
};

TEST(WorkerThread, RunsEveryJobOnceInOrderOneAtATimeOnItsOwnThread) {
    // No lock is needed because only the worker's single thread runs jobs, as the thread set
    // checks.
    std::vector<int> done;  // touched only by the worker's jobs
    std::set<std::thread::id> threads;
    std::atomic<int> running = 0, overlaps = 0;
    WorkerThread worker("test-worker");
    for (int i = 0; i < 200; ++i)
        worker.post([&, i](std::stop_token) {
            // fetch_add returns the previous count, so a nonzero value means another job was still
            // mid-run.
            if (running.fetch_add(1) != 0) ++overlaps;
            done.push_back(i);
            threads.insert(std::this_thread::get_id());
            running.fetch_sub(1);
        });
    settle(worker);
    ASSERT_EQ(done.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(done[i], i);
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(WorkerThread, JobsPostedFromManyThreadsAllRun) {
    std::atomic<int> runs = 0;
    WorkerThread worker("test-worker");
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            // 4 posters × 100 jobs gives the 400 runs expected.
            for (int i = 0; i < 100; ++i) worker.post([&](std::stop_token) { ++runs; });
        });
    for (auto& poster : posters) poster.join();
    settle(worker);
    EXPECT_EQ(runs, 400);
}

// A quit must not wait for a long job nor for a backlog: the running job is told to stop, and
// what never started is dropped where the owner stands, unrun.
TEST(WorkerThread, StopEndsTheRunningJobAndDropsTheBacklogUnrunOnTheCaller) {
    std::thread::id destroyed_on;
    bool called = false;
    std::promise<void> started;
    std::atomic<bool> saw_stop = false;
    WorkerThread worker("test-worker");
    worker.post([&](std::stop_token stop) {
        started.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        saw_stop = true;
    });
    auto witness = std::make_shared<Witness>(Witness{&destroyed_on, &called});
    worker.post([witness](std::stop_token) { *witness->called = true; });
    // After the reset the queued job holds the only reference, so the Witness dies exactly when
    // that job is destroyed.
    witness.reset();
    // Waiting for the first job to start ensures the second is still queued, not running, when
    // stop is called.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

    worker.stop();
    // saw_stop is already true when stop returns, so stop waits for the running job to notice the
    // request and end.
    EXPECT_TRUE(saw_stop);
    EXPECT_FALSE(called);
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

TEST(WorkerThread, AJobThatThrowsIsToldOnOneLineAndTheNextJobRuns) {
    // A std::exception's what() follows a colon on the reported line; any other thrown value gives
    // the line with no reason.
    const std::pair<std::function<void()>, std::string> throws[] = {
        {[] { throw std::runtime_error("disk on fire"); },
         "a job of the test-worker thread failed: disk on fire\n"},
        {[] { throw 42; }, "a job of the test-worker thread failed\n"},
    };
    for (const auto& [fail, told] : throws) {
        WorkerThread worker("test-worker");
        bool next_ran = false;
        ::testing::internal::CaptureStderr();
        worker.post([fail = fail](std::stop_token) { fail(); });
        worker.post([&](std::stop_token) { next_ran = true; });
        settle(worker);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);
        EXPECT_TRUE(next_ran);
    }
}

TEST(WorkerThread, AJobPostedAfterStopIsDroppedUnrun) {
    std::thread::id destroyed_on;
    bool called = false;
    WorkerThread worker("test-worker");
    worker.stop();
    auto witness = std::make_shared<Witness>(Witness{&destroyed_on, &called});
    worker.post([witness](std::stop_token) { *witness->called = true; });
    witness.reset();
    EXPECT_FALSE(called);
    // The job is destroyed during post on this thread and is never handed to the worker.
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
    worker.stop();  // a second stop is harmless
}

}  // namespace
}  // namespace omvara
