#include "platform/dispatch/QueueWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/support/Gate.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The watchdog on the manual clock, watching a queue the test holds up with gates; counts read
// after the checks' queue has run what the clock submitted to it.
class QueueWatchdogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        watchdog_ = QueueWatchdog::start({
            .clock = clock_,
            .watched = *watched_,
            .checks = checks_,
            .interval = 5s,
            .stallLimit = 30s,
            .stalled = [this] { ++stalls_; },
        });
        clock_.advance(0s);
        checks_->sync([] {});
        watched_->sync([] {});
    }
    void TearDown() override {
        watchdog_.reset();
        watched_->sync([] {});
    }
    // Advances in steps of the interval, letting each ping run unless the watched queue is held;
    // the stalls told so far.
    int stallsAfter(Clock::Duration span, bool held = true) {
        for (Clock::Duration passed{0}; passed < span; passed += 5s) {
            clock_.advance(5s);
            checks_->sync([] {});
            if (!held) {
                watched_->sync([] {});
            }
        }
        return stalls_;
    }
    // Holds the watched queue until the gate opens.
    void holdWatchedQueue(testing::Gate& gate) {
        watched_->async([&gate] { gate.wait(); });
    }

    ManualClock clock_;
    std::shared_ptr<DispatchQueue> watched_ = DispatchQueue::serial("com.corvane.test.watched");
    std::shared_ptr<DispatchQueue> checks_ = DispatchQueue::serial("com.corvane.test.checks");
    std::atomic<int> stalls_{0};
    std::unique_ptr<QueueWatchdog> watchdog_;
};

TEST_F(QueueWatchdogTest, RunningQueueIsNeverToldStalled) {
    EXPECT_EQ(stallsAfter(300s, false), 0);
}

// A ping waiting longer than the limit is told once however long the stall lasts; once the queue
// runs again, its next stall is told again.
TEST_F(QueueWatchdogTest, EachStallToldOnceAfterTheLimit) {
    testing::Gate first;
    holdWatchedQueue(first);
    // The first ping after the hold goes out 5 s in.
    EXPECT_EQ(stallsAfter(35s), 0);
    EXPECT_EQ(stallsAfter(5s), 1);
    EXPECT_EQ(stallsAfter(300s), 1);

    first.open();
    watched_->sync([] {});
    EXPECT_EQ(stallsAfter(60s, false), 1);

    testing::Gate second;
    holdWatchedQueue(second);
    EXPECT_EQ(stallsAfter(40s), 2);
    // The held block leaves the gate before the gate goes.
    second.open();
    watched_->sync([] {});
}

}  // namespace
}  // namespace corvane
