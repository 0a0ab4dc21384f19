#include "platform/dispatch/DispatchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/support/Gate.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::Gate;

using namespace std::chrono_literals;

// A timer, its queue and a firing count read after the queue has run what was submitted to it.
class TimerTest : public ::testing::Test {
  protected:
    int firings() {
        queue_->sync([] {});
        return fired_;
    }
    std::function<void()> countFiring() {
        return [this] { ++fired_; };
    }

    ManualClock clock_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("com.corvane.test.timer");
    std::atomic<int> fired_{0};
};

TEST_F(TimerTest, OneShotRunsOnceWhenItsDelayHasPassed) {
    auto timer = DispatchTimer::oneShot(clock_, *queue_, 2s, countFiring());
    clock_.advance(1999ms);
    EXPECT_EQ(firings(), 0);
    clock_.advance(1ms);
    EXPECT_EQ(firings(), 1);
    clock_.advance(1h);
    EXPECT_EQ(firings(), 1);
}

TEST_F(TimerTest, RepeatingTimerFiresOncePerIntervalEvenWhenAdvancedAtOnce) {
    struct Case {
        bool fireAtOnce;
        std::vector<std::pair<Clock::Duration, int>> advanceThenTotal;
    };
    const Case cases[] = {
        {true, {{0s, 1}, {60s, 3}}},
        {true, {{29s, 1}, {1s, 2}, {29s, 2}, {1s, 3}}},
        {false, {{0s, 0}, {29s, 0}, {1s, 1}, {60s, 3}}},
    };
    for (const auto& test : cases) {
        fired_ = 0;
        auto timer = DispatchTimer::repeating(clock_, *queue_, 30s, test.fireAtOnce, countFiring());
        Clock::Duration elapsed{0};
        for (const auto& [step, total] : test.advanceThenTotal) {
            clock_.advance(step);
            elapsed += step;
            EXPECT_EQ(firings(), total) << "fireAtOnce " << test.fireAtOnce << " at "
                                        << std::chrono::duration<double>(elapsed).count() << " s";
        }
        const int before = firings();
        timer->cancel();
        EXPECT_TRUE(timer->isCancelled());
        clock_.advance(10min);
        EXPECT_EQ(firings(), before);
        EXPECT_EQ(clock_.pendingCount(), 0U);
    }
}

TEST_F(TimerTest, CancelDropsAFiringAlreadySubmittedButNotStarted) {
    Gate release;
    auto timer = DispatchTimer::repeating(clock_, *queue_, 30s, false, countFiring());
    queue_->async([&] { release.wait(); });
    clock_.advance(30s);
    timer->cancel();
    release.open();
    EXPECT_EQ(firings(), 0);
}

TEST_F(TimerTest, DestroyingTheTimerCancelsIt) {
    auto timer = DispatchTimer::repeating(clock_, *queue_, 30s, false, countFiring());
    auto oneShot = DispatchTimer::oneShot(clock_, *queue_, 10s, countFiring());
    timer.reset();
    oneShot.reset();
    clock_.advance(2min);
    EXPECT_EQ(firings(), 0);
    EXPECT_EQ(clock_.pendingCount(), 0U);
}

TEST_F(TimerTest, HandlerCanCancelItsOwnTimer) {
    std::shared_ptr<DispatchTimer> timer;
    std::weak_ptr<DispatchTimer> weakTimer;
    timer = DispatchTimer::repeating(clock_, *queue_, 30s, false, [&] {
        ++fired_;
        if (auto self = weakTimer.lock()) {
            self->cancel();
        }
    });
    weakTimer = timer;
    clock_.advance(30s);
    EXPECT_EQ(firings(), 1);
    clock_.advance(90s);
    EXPECT_EQ(firings(), 1);
}

TEST_F(TimerTest, TimerOnTheMainQueueRunsOnTheMainThread) {
    std::atomic<int> onMain{0};
    auto timer = DispatchTimer::repeating(clock_, DispatchQueue::main(), 1s, true, [&] {
        if (isMainThread()) {
            ++onMain;
        }
    });
    clock_.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(onMain, 3);
}

// A clock whose callbacks fire only when the test says so, at whatever time the test has set:
// shows what a timer does when its callback comes late (the machine slept).
class LateClock : public Clock {
  public:
    TimePoint now() const override { return now_; }
    void sleepFor(Duration) override {}
    TimerId callAt(TimePoint when, std::function<void()> fire) override {
        pending_[nextId_] = {when, std::move(fire)};
        return nextId_++;
    }
    void cancel(TimerId id) override { pending_.erase(id); }

    // Fires the one pending callback with now() set to `late`; returns its deadline.
    TimePoint fireLate(TimePoint late) {
        auto [id, entry] = *pending_.begin();
        pending_.erase(pending_.begin());
        now_ = late;
        entry.second();
        return entry.first;
    }
    TimePoint pendingDeadline() const { return pending_.begin()->second.first; }

    TimePoint now_ = ManualClock::defaultStart();

  private:
    TimerId nextId_ = 1;
    std::map<TimerId, std::pair<TimePoint, std::function<void()>>> pending_;
};

TEST_F(TimerTest, RepeatingTimerThatFellBehindFiresOnceAndKeepsItsSchedule) {
    LateClock late;
    const auto start = late.now();
    auto timer = DispatchTimer::repeating(late, *queue_, 30s, false, countFiring());
    EXPECT_EQ(late.fireLate(start + 95s), start + 30s);
    EXPECT_EQ(firings(), 1);
    EXPECT_EQ(late.pendingDeadline(), start + 120s);
}

TEST(DispatchTimerOnSystemClock, RepeatingTimerKeepsFiringUntilCancelled) {
    auto queue = DispatchQueue::serial("com.corvane.test.system-timer");
    std::atomic<int> fired{0};
    auto timer = DispatchTimer::repeating(Clock::system(), *queue, 1ms, false, [&] { ++fired; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return fired >= 3; }));
    timer->cancel();
    queue->sync([] {});
    const int atCancel = fired;
    std::atomic<bool> markerRan{false};
    auto markerCheck =
        DispatchTimer::oneShot(Clock::system(), *queue, 10ms, [&] { markerRan = true; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return markerRan.load(); }));
    EXPECT_EQ(fired, atCancel);
}

}  // namespace
}  // namespace corvane
