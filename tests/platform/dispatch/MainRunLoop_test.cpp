#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(MainRunLoop, RunsMainQueueBlocksOnItsThreadUntilStopped) {
    std::atomic<std::thread::id> loopThread;
    std::atomic<bool> loopReturned{false};
    std::thread loop([&] {
        loopThread = std::this_thread::get_id();
        MainRunLoop::run();
        loopReturned = true;
    });
    constexpr int kBlocks = 20;
    std::vector<std::thread::id> ranOn;  // touched only by main-queue blocks
    std::vector<bool> sawMain;           // touched only by main-queue blocks
    for (int i = 0; i < kBlocks; ++i) {
        DispatchQueue::global().async([&] {
            DispatchQueue::main().async([&] {
                ranOn.push_back(std::this_thread::get_id());
                sawMain.push_back(isMainThread());
            });
        });
    }
    std::atomic<size_t> count{0};
    while (count < kBlocks) {
        DispatchQueue::main().sync([&] { count = ranOn.size(); });
    }
    MainRunLoop::stop();
    loop.join();
    EXPECT_TRUE(loopReturned);
    for (int i = 0; i < kBlocks; ++i) {
        EXPECT_EQ(ranOn[i], loopThread.load());
        EXPECT_TRUE(sawMain[i]);
    }
}

TEST(MainRunLoop, StopBeforeRunMakesRunReturnAtOnceAndPendingBlocksStay) {
    bool ran = false;
    MainRunLoop::stop();
    DispatchQueue::main().async([&] { ran = true; });
    MainRunLoop::run();
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(MainRunLoop, StopSignalEndsTheLoop) {
    ASSERT_TRUE(MainRunLoop::stopOnSignals({SIGINT, SIGTERM}));
    for (const int signal : {SIGTERM, SIGINT}) {
        DispatchQueue::main().async([signal] { kill(getpid(), signal); });
        MainRunLoop::run();
    }
}

TEST(MainLoopPump, GivesUpWhenTheConditionNeverHolds) {
    EXPECT_FALSE(testing::pumpMainUntil([] { return false; }, 20ms));
}

}  // namespace
}  // namespace corvane
