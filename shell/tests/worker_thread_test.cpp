#include "worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace omvara {
namespace {

TEST(WorkerThread, RunsEveryJobOnceInOrderOneAtATimeOnItsOwnThread) {
    std::vector<int> done;  // touched only by the worker's jobs
    std::set<std::thread::id> threads;
    std::atomic<int> running = 0, overlaps = 0;
    {
        WorkerThread worker("test-worker");
        for (int i = 0; i < 200; ++i)
            worker.post([&, i] {
                if (running.fetch_add(1) != 0) ++overlaps;
                done.push_back(i);
                threads.insert(std::this_thread::get_id());
                running.fetch_sub(1);
            });
        int pumps = 0;
        worker.drain([&] { ++pumps; });
        EXPECT_EQ(done.size(), 200u);
    }
    for (int i = 0; i < 200; ++i) EXPECT_EQ(done[i], i);
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(WorkerThread, JobsPostedFromManyThreadsAllRun) {
    std::atomic<int> runs = 0;
    {
        WorkerThread worker("test-worker");
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < 100; ++i) worker.post([&] { ++runs; });
            });
        for (auto& poster : posters) poster.join();
    }  // the jobs already posted still run before the worker ends
    EXPECT_EQ(runs, 400);
}

TEST(WorkerThread, DrainKeepsThePumpTurningWhileAJobWaitsForIt) {
    WorkerThread worker("test-worker");
    std::atomic<bool> pumped = false;
    worker.post([&] {
        while (!pumped) std::this_thread::yield();
    });
    worker.drain([&] { pumped = true; });
    EXPECT_TRUE(pumped);
}

}  // namespace
}  // namespace omvara
