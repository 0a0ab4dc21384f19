#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/apps/AppServiceTestBed.h"

namespace corvane::testing {

namespace {

constexpr int kQueueingThreads = 8;
constexpr int kActionsPerThread = 10;

TEST_F(AppServiceTest, ActionsQueuedFromManyThreadsNeverOverlapAndEachCompletesOnce) {
    stubFile("brew.overlaps", "");
    auto counts =
        std::make_shared<std::vector<std::atomic<int>>>(kQueueingThreads * kActionsPerThread);
    apps::AppService& queue = service();  // made before the threads share it
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kQueueingThreads; ++thread) {
        threads.emplace_back([&queue, thread, counts] {
            for (int index = 0; index < kActionsPerThread; ++index) {
                const int slot = thread * kActionsPerThread + index;
                queue.appActionQueue(index % 2 == 0 ? Actions::Update : Actions::Uninstall,
                                     "t" + std::to_string(slot), nullptr,
                                     [counts, slot](bool, std::string) { ++(*counts)[slot]; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto allDone = [&] {
        for (const auto& count : *counts) {
            if (count.load() == 0) {
                return false;
            }
        }
        return true;
    };
    // Eighty brew runs, one after another, each a few processes: a busy machine takes minutes.
    EXPECT_TRUE(pumpMainUntil(allDone, std::chrono::seconds(400)));
    EXPECT_TRUE(pumpMainUntil(
        [&] { return log->has(LogLevel::INFO, "No item pending in queue. freeing up queue"); }));
    for (const auto& count : *counts) {
        EXPECT_EQ(count.load(), 1);
    }
    EXPECT_EQ(readFile(stubFolder() / "brew.overlaps"), "");
    EXPECT_EQ(actionRuns().size(), static_cast<std::size_t>(kQueueingThreads * kActionsPerThread));
}

}  // namespace

}  // namespace corvane::testing
