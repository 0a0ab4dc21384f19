#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Gate.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::Gate;

using namespace std::chrono_literals;

// Each of `parties` blocks arrives and waits for the others; true only when all were inside at
// once. Gives up after a real-time limit so a queue that fails to overlap fails the test instead
// of hanging it.
class Rendezvous {
  public:
    explicit Rendezvous(int parties) : parties_(parties) {}
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 5s, [this] { return arrived_ >= parties_; });
    }

  private:
    const int parties_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto queue = DispatchQueue::serial("com.corvane.test.order");
    constexpr int kBlocks = 2000;
    std::vector<int> order;  // touched only by the queue's blocks
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < kBlocks; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST(DispatchQueue, SerialQueueKeepsEachSubmittersOrderAcrossThreads) {
    auto queue = DispatchQueue::serial("com.corvane.test.submitters");
    constexpr int kThreads = 4;
    constexpr int kBlocksEach = 300;
    std::vector<std::vector<int>> seen(kThreads);  // touched only by the queue's blocks
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kBlocksEach; ++i) {
                queue->async([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    queue->sync([] {});
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kBlocksEach));
        for (int i = 0; i < kBlocksEach; ++i) {
            ASSERT_EQ(seen[t][i], i) << "submitter " << t;
        }
    }
}

TEST(DispatchQueue, LabelIsKeptInFullAndNamesTheThreadCutTo15Characters) {
    auto queue = DispatchQueue::serial("com.brimlow.jobManagerQueue");
    EXPECT_EQ(queue->label(), "com.brimlow.jobManagerQueue");
    char name[32] = {};
    queue->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "com.brimlow.job");
}

TEST(DispatchQueue, GlobalPoolAndConcurrentQueueRunBlocksSideBySide) {
    auto concurrent = DispatchQueue::concurrent("com.corvane.test.concurrent");
    for (DispatchQueue* queue : {&DispatchQueue::global(), concurrent.get()}) {
        constexpr int kParties = 4;
        Rendezvous rendezvous(kParties);
        std::atomic<int> met{0};
        std::atomic<int> done{0};
        for (int i = 0; i < kParties; ++i) {
            queue->async([&] {
                if (rendezvous.arriveAndWait()) {
                    ++met;
                }
                ++done;
            });
        }
        ASSERT_TRUE(testing::pumpMainUntil([&] { return done == kParties; }));
        EXPECT_EQ(met, kParties) << queue->label();
    }
}

TEST(DispatchQueue, BarrierRunsAloneAfterEarlierBlocksAndBeforeLaterOnes) {
    auto queue = DispatchQueue::concurrent("com.corvane.test.barrier");
    constexpr int kEach = 4;
    Gate release;
    Rendezvous earlierTogether(kEach);
    std::atomic<int> running{0};
    std::atomic<int> earlierDone{0};
    std::atomic<bool> barrierDone{false};
    std::atomic<int> earlierMet{0};
    std::atomic<int> laterAfterBarrier{0};
    std::atomic<int> laterDone{0};
    int earlierSeenByBarrier = -1;
    int runningBesideBarrier = -1;

    for (int i = 0; i < kEach; ++i) {
        queue->async([&] {
            ++running;
            if (earlierTogether.arriveAndWait()) {
                ++earlierMet;
            }
            release.wait();
            ++earlierDone;
            --running;
        });
    }
    queue->asyncBarrier([&] {
        earlierSeenByBarrier = earlierDone;
        runningBesideBarrier = running;
        barrierDone = true;
    });
    for (int i = 0; i < kEach; ++i) {
        queue->async([&] {
            if (barrierDone) {
                ++laterAfterBarrier;
            }
            ++laterDone;
        });
    }
    release.open();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return laterDone == kEach; }));
    EXPECT_EQ(earlierMet, kEach);
    EXPECT_EQ(earlierSeenByBarrier, kEach);
    EXPECT_EQ(runningBesideBarrier, 0);
    EXPECT_EQ(laterAfterBarrier, kEach);
}

TEST(DispatchQueue, SyncRunsTheBlockOnTheQueueAndWaitsForIt) {
    auto serial = DispatchQueue::serial("com.corvane.test.sync");
    auto concurrent = DispatchQueue::concurrent("com.corvane.test.sync-concurrent");
    for (DispatchQueue* queue : {serial.get(), concurrent.get(), &DispatchQueue::global()}) {
        int result = 0;
        std::thread::id ranOn;
        queue->sync([&] {
            ranOn = std::this_thread::get_id();
            result = 42;
        });
        EXPECT_EQ(result, 42) << queue->label();
        EXPECT_NE(ranOn, std::this_thread::get_id()) << queue->label();
    }
    // Sync on another serial queue from inside a block is fine.
    int nested = 0;
    serial->sync([&] {
        auto other = DispatchQueue::serial("com.corvane.test.other");
        other->sync([&] { nested = 1; });
    });
    EXPECT_EQ(nested, 1);
}

TEST(DispatchQueue, IsCurrentInsideItsBlocksAndTheSyncCallsTheyMake) {
    auto serial = DispatchQueue::serial("com.corvane.test.current");
    auto other = DispatchQueue::serial("com.corvane.test.current-other");
    EXPECT_FALSE(serial->isCurrent());
    EXPECT_EQ(DispatchQueue::main().isCurrent(), isMainThread());
    bool inside = false;
    bool throughSync = false;
    bool otherInside = true;
    bool mainInside = true;
    serial->sync([&] {
        inside = serial->isCurrent();
        otherInside = other->isCurrent();
        mainInside = DispatchQueue::main().isCurrent();
        other->sync([&] { throughSync = serial->isCurrent() && other->isCurrent(); });
    });
    EXPECT_TRUE(inside);
    EXPECT_TRUE(throughSync);
    EXPECT_FALSE(otherInside);
    EXPECT_FALSE(mainInside);
}

TEST(DispatchQueueDeathTest, SyncOnTheSerialQueueRunningTheCallerEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::serial("com.corvane.test.self");
            queue->sync([&] { queue->sync([] {}); });
        },
        "sync on queue \"com.corvane.test.self\" from a block it is running would deadlock");
    EXPECT_DEATH(
        {
            auto first = DispatchQueue::serial("com.corvane.test.first");
            auto second = DispatchQueue::serial("com.corvane.test.second");
            first->sync([&] { second->sync([&] { first->sync([] {}); }); });
        },
        "sync on queue \"com.corvane.test.first\"");
    EXPECT_DEATH(
        {
            DispatchQueue::main().async([] { DispatchQueue::main().sync([] {}); });
            testing::pumpMainUntilIdle();
        },
        "sync on queue \"main\"");
}

TEST(DispatchQueue, DroppedQueueStillRunsItsPendingBlocks) {
    auto queue = DispatchQueue::serial("com.corvane.test.dropped");
    Gate release;
    std::atomic<int> ran{0};
    queue->async([&] { release.wait(); });
    for (int i = 0; i < 10; ++i) {
        queue->async([&] { ++ran; });
    }
    queue.reset();
    release.open();
    EXPECT_TRUE(testing::pumpMainUntil([&] { return ran == 10; }));
}

TEST(DispatchQueue, AsyncAfterSubmitsOnceTheClockReachesTheDelay) {
    ManualClock clock;
    auto queue = DispatchQueue::serial("com.corvane.test.after");
    bool ran = false;  // touched only by the queue's blocks
    const auto hasRun = [&] {
        bool result = false;
        queue->sync([&] { result = ran; });
        return result;
    };
    queue->asyncAfter(clock, 1s, [&] { ran = true; });
    clock.advance(999ms);
    EXPECT_FALSE(hasRun());
    clock.advance(1ms);
    EXPECT_TRUE(hasRun());
}

TEST(DispatchQueue, MainQueueBlocksRunOnThePumpingThreadWhichCountsAsMain) {
    auto serial = DispatchQueue::serial("com.corvane.test.not-main");
    auto concurrent = DispatchQueue::concurrent("com.corvane.test.not-main-concurrent");
    std::atomic<int> onQueuesAsMain{0};
    std::atomic<int> queueBlocks{0};
    std::atomic<int> mainBlocks{0};
    std::thread::id mainRanOn;
    bool mainSawMain = false;
    for (DispatchQueue* queue : {serial.get(), concurrent.get(), &DispatchQueue::global()}) {
        queue->async([&] {
            if (isMainThread()) {
                ++onQueuesAsMain;
            }
            ++queueBlocks;
            DispatchQueue::main().async([&] {
                mainRanOn = std::this_thread::get_id();
                mainSawMain = isMainThread();
                ++mainBlocks;
            });
        });
    }
    EXPECT_FALSE(isMainThread());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return mainBlocks == 3; }));
    EXPECT_FALSE(isMainThread());
    EXPECT_EQ(queueBlocks, 3);
    EXPECT_EQ(onQueuesAsMain, 0);
    EXPECT_EQ(mainRanOn, std::this_thread::get_id());
    EXPECT_TRUE(mainSawMain);
}

}  // namespace
}  // namespace corvane
