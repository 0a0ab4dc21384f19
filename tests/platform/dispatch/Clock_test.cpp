#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, StartsAtTheGivenInstantOrNewYear2024) {
    EXPECT_EQ(ManualClock().now(), std::chrono::sys_days{std::chrono::year{2024} / 1 / 1});
    const auto start = std::chrono::sys_days{std::chrono::year{2030} / 6 / 15} + 12h;
    EXPECT_EQ(ManualClock(start).now(), start);
}

TEST(ManualClock, AdvanceFiresDueCallbacksInDeadlineOrderAtTheirDeadlines) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<int, Clock::Duration>> fired;
    for (const int seconds : {3, 1, 10, 2}) {
        clock.callAt(start + std::chrono::seconds(seconds),
                     [&, seconds] { fired.emplace_back(seconds, clock.now() - start); });
    }
    clock.advance(3s);
    const std::vector<std::pair<int, Clock::Duration>> expected{{1, 1s}, {2, 2s}, {3, 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now(), start + 3s);
    EXPECT_EQ(clock.pendingCount(), 1U);
}

TEST(ManualClock, CallbackScheduledInsideTheAdvancedWindowFiresInTheSameAdvance) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<int> fired;
    clock.callAt(start + 1s, [&] {
        fired.push_back(1);
        clock.callAt(clock.now() + 1s, [&] {
            fired.push_back(2);
            clock.callAt(clock.now() + 5s, [&] { fired.push_back(7); });
        });
    });
    clock.advance(3s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    clock.advance(4s);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 7}));
}

TEST(ManualClock, CancelledCallbackNeverFires) {
    ManualClock clock;
    int fired = 0;
    const TimerId id = clock.callAt(clock.now() + 1s, [&] { ++fired; });
    clock.cancel(id);
    clock.cancel(id);
    clock.advance(1h);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.pendingCount(), 0U);
}

TEST(ManualClock, PastDeadlineFiresOnTheNextAdvanceAndBackwardSetNowFiresNothing) {
    ManualClock clock;
    const auto start = clock.now();
    int fired = 0;
    clock.callAt(start - 1s, [&] { ++fired; });
    EXPECT_EQ(fired, 0);
    clock.advance(0s);
    EXPECT_EQ(fired, 1);

    clock.callAt(start + 5s, [&] { ++fired; });
    clock.setNow(start - 1h);
    EXPECT_EQ(clock.now(), start - 1h);
    EXPECT_EQ(fired, 1);
    clock.setNow(start + 5s);
    EXPECT_EQ(fired, 2);
}

TEST(ManualClock, SleepForAdvancesVirtualTimeOnTheSleepingThread) {
    ManualClock clock;
    const auto start = clock.now();
    std::thread::id firedOn;
    clock.callAt(start + 4s, [&] { firedOn = std::this_thread::get_id(); });
    clock.sleepFor(5s);
    EXPECT_EQ(clock.now(), start + 5s);
    EXPECT_EQ(firedOn, std::this_thread::get_id());
}

TEST(ManualClock, ConcurrentAdvancesFireEachCallbackExactlyOnce) {
    ManualClock clock;
    const auto start = clock.now();
    constexpr int kCallbacks = 400;
    std::vector<std::atomic<int>> counts(kCallbacks);
    for (int i = 0; i < kCallbacks; ++i) {
        clock.callAt(start + std::chrono::milliseconds(i), [&counts, i] { ++counts[i]; });
    }
    std::vector<std::thread> advancers;
    for (int t = 0; t < 4; ++t) {
        advancers.emplace_back([&] {
            while (clock.now() < start + std::chrono::milliseconds(kCallbacks)) {
                clock.advance(1ms);
            }
        });
    }
    for (auto& advancer : advancers) {
        advancer.join();
    }
    for (int i = 0; i < kCallbacks; ++i) {
        EXPECT_EQ(counts[i].load(), 1) << "callback " << i;
    }
}

TEST(SystemClock, FiresOnItsOwnThreadInDeadlineOrderAndSkipsCancelled) {
    SystemClock clock;
    std::mutex mutex;
    std::vector<int> fired;  // guarded by mutex
    std::thread::id firedOn;
    const auto record = [&](int which) {
        return [&, which] {
            std::lock_guard lock(mutex);
            fired.push_back(which);
            firedOn = std::this_thread::get_id();
        };
    };
    // A later deadline first: the earlier one scheduled next must wake the timer thread.
    const TimerId farAway = clock.callAt(clock.now() + 1h, record(0));
    const auto soon = clock.now() + 50ms;
    const TimerId cancelled = clock.callAt(soon, record(1));
    clock.cancel(cancelled);
    clock.callAt(soon, record(2));
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        std::lock_guard lock(mutex);
        return !fired.empty();
    }));
    clock.cancel(farAway);
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, std::vector<int>{2});
    EXPECT_NE(firedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane
