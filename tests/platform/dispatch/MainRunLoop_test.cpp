#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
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

// Stands in for a toolkit's event loop: a thread that sleeps on a condition variable until woken,
// then runs the main queue, and ends when the main loop is stopped.
class ConditionLoop {
  public:
    ConditionLoop() : thread_([this] { loop(); }) {}
    ~ConditionLoop() { thread_.join(); }

    std::thread::id threadId() const { return thread_.get_id(); }
    // Whether the loop's thread counted as the main thread between the blocks it ran.
    bool wasMainBetweenBlocks() const { return mainBetweenBlocks_; }

  private:
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wokenChanged_.notify_one();
    }

    void loop() {
        MainRunLoop::attachForeignLoop([this] { wake(); });
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wokenChanged_.wait(lock, [this] { return woken_; });
                woken_ = false;
            }
            mainBetweenBlocks_ = mainBetweenBlocks_ && isMainThread();
            MainRunLoop::runPending();
            if (MainRunLoop::takeStopRequest()) {
                break;
            }
        }
        MainRunLoop::detachForeignLoop();
    }

    std::mutex mutex_;
    std::condition_variable wokenChanged_;
    bool woken_ = false;                         // guarded by mutex_
    std::atomic<bool> mainBetweenBlocks_{true};  // written by the loop's thread only
    std::thread thread_;
};

TEST(MainRunLoop, ForeignLoopRunsPostedBlocksAndTimersOnItsThreadUntilStopped) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable ranChanged;
    std::vector<std::thread::id> ranOn;  // guarded by mutex
    std::vector<bool> sawMain;           // guarded by mutex
    auto record = [&] {
        {
            std::lock_guard lock(mutex);
            ranOn.push_back(std::this_thread::get_id());
            sawMain.push_back(isMainThread());
        }
        ranChanged.notify_all();
    };
    auto waitForRuns = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return ranChanged.wait_for(lock, 5s, [&] { return ranOn.size() >= count; });
    };

    DispatchQueue::main().async(record);  // before the loop is there
    ConditionLoop loop;
    EXPECT_TRUE(waitForRuns(1));
    constexpr std::size_t kBlocks = 20;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        DispatchQueue::global().async([&] { DispatchQueue::main().async(record); });
    }
    EXPECT_TRUE(waitForRuns(1 + kBlocks));
    const auto timer = DispatchTimer::oneShot(clock, DispatchQueue::main(), 5s, record);
    clock.advance(4s);
    DispatchQueue::main().sync([] {});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ranOn.size(), 1 + kBlocks) << "the timer is not due yet";
    }
    clock.advance(1s);
    EXPECT_TRUE(waitForRuns(2 + kBlocks));

    // Every wait above is bounded, so the loop is always stopped: stop() alone ends it.
    MainRunLoop::stop();
    const std::thread::id loopThread = loop.threadId();
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < ranOn.size(); ++i) {
        EXPECT_EQ(ranOn[i], loopThread) << i;
        EXPECT_TRUE(sawMain[i]) << i;
    }
    EXPECT_TRUE(loop.wasMainBetweenBlocks());
}

TEST(MainRunLoopDeathTest, SyncOntoTheMainQueueFromTheForeignLoopEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MainRunLoop::attachForeignLoop([] {});
            DispatchQueue::main().sync([] {});
        },
        "sync on queue \"main\" from a block it is running would deadlock");
}

TEST(MainLoopPump, GivesUpWhenTheConditionNeverHolds) {
    EXPECT_FALSE(testing::pumpMainUntil([] { return false; }, 20ms));
}

}  // namespace
}  // namespace corvane
