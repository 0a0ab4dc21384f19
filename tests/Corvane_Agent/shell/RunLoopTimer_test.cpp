#include "Corvane_Agent/shell/RunLoopTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(RunLoopTimerTest, FirstCallComesOneIntervalLaterThenEveryInterval) {
    ManualClock clock;
    int calls = 0;
    const auto timer = scheduleRepeatingRunLoopTimer(
        3600, [&] { ++calls; }, clock, DispatchQueue::main());

    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 0);
    clock.advance(3599s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 0);
    clock.advance(1s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 1);
    clock.advance(7200s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 3);
}

TEST(RunLoopTimerTest, InvalidateDropsAFiringAlreadyQueuedAndAllLaterOnes) {
    ManualClock clock;
    int calls = 0;
    const auto timer = scheduleRepeatingRunLoopTimer(
        60, [&] { ++calls; }, clock, DispatchQueue::main());
    clock.advance(60s);  // queued on the main queue, not run yet
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    testing::pumpMainUntilIdle();
    clock.advance(600s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(RunLoopTimerTest, CallbackMayInvalidateItsOwnTimerAndKeepUsingWhatItCaptured) {
    ManualClock clock;
    auto calls = std::make_shared<int>(0);
    std::shared_ptr<RunLoopTimer> timer;
    timer = scheduleRepeatingRunLoopTimer(
        10,
        [&timer, calls] {
            timer->invalidate();
            ++*calls;  // the capture is still alive after the timer released its callback
        },
        clock, DispatchQueue::main());
    clock.advance(30s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(*calls, 1);
}

TEST(RunLoopTimerTest, NonPositiveIntervalOrDroppedTimerNeverCallsBack) {
    ManualClock clock;
    int calls = 0;
    const auto zero = scheduleRepeatingRunLoopTimer(
        0, [&] { ++calls; }, clock, DispatchQueue::main());
    EXPECT_FALSE(zero->isValid());
    scheduleRepeatingRunLoopTimer(
        5, [&] { ++calls; }, clock, DispatchQueue::main());  // reference dropped at once
    clock.advance(100s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls, 0);
}

// The main loop runs on its own thread and the timer fires continually; once invalidate() has
// returned on the test thread, no call may start or still be running.
TEST(RunLoopTimerTest, InvalidateFromAnotherThreadWhileTheMainLoopRunsEndsEveryCall) {
    for (int round = 0; round < 20; ++round) {
        ManualClock clock;
        std::atomic<int> calls{0};
        std::atomic<bool> invalidated{false};
        std::atomic<bool> callAfterInvalidate{false};
        std::atomic<bool> stopLoop{false};
        const auto timer = scheduleRepeatingRunLoopTimer(
            1,
            [&] {
                if (invalidated.load()) {
                    callAfterInvalidate.store(true);
                }
                calls.fetch_add(1);
                std::this_thread::yield();
            },
            clock, DispatchQueue::main());

        std::thread mainLoop([&] { testing::pumpMainUntil([&] { return stopLoop.load(); }, 30s); });
        std::thread ticker([&] {
            while (!stopLoop.load()) {
                clock.advance(1s);
                std::this_thread::yield();
            }
        });
        while (calls.load() < 3 + round % 5) {
            std::this_thread::yield();
        }
        timer->invalidate();
        invalidated.store(true);
        const int seen = calls.load();
        // Give queued firings the chance to (wrongly) run.
        while (clock.now() < ManualClock::defaultStart() + std::chrono::seconds(seen + 50)) {
            std::this_thread::yield();
        }
        stopLoop.store(true);
        ticker.join();
        mainLoop.join();
        EXPECT_FALSE(callAfterInvalidate.load()) << "round " << round;
        EXPECT_EQ(calls.load(), seen) << "round " << round;
    }
}

}  // namespace
}  // namespace corvane
