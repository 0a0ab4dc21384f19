#include "Corvane_Agent/jit_admin/JITService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/jit_admin/FakeAdminRights.h"
#include "tests/support/Gate.h"
#include "tests/support/MainLoop.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;

// A service over fake accounts and a real store, its work items timed by the manual clock.
class JITServiceTest : public corvane::testing::CoreDataTest {
  protected:
    ~JITServiceTest() override {
        service_.reset();
        // A timer's work on a worker thread may hold the service a little longer; its destructor
        // logs into this test's root, so it must be over before the next test sets up its own.
        EXPECT_TRUE(corvane::testing::pumpMainUntil([this] { return accountsReleased_->isSet(); }));
        corvane::testing::pumpMainUntilIdle();
    }

    // Arms a work item that counts its runs and forgets its entry.
    void arm(bool downgrade, const std::string& jitId, Clock::Duration delay = 60s) {
        auto work = [this](JITService::ForgetEntry forget) {
            ++runs_;
            forget();
        };
        if (downgrade) {
            service_->armAutomaticDowngradeTimer(jitId, delay, work);
        } else {
            service_->armOfflineExpirationTimer(jitId, delay, work);
        }
    }
    std::size_t entries(bool downgrade) const {
        return downgrade ? service_->automaticDowngradeTimerCount()
                         : service_->offlineExpirationTimerCount();
    }
    std::size_t linesStartingWith(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    bool reverted(const std::string& users) {
        std::promise<bool> done;
        service_->revertUsersToStandard(users, "device unenrollment", "J1",
                                        [&](bool ok) { done.set_value(ok); });
        return done.get_future().get();
    }

    NotificationCenter notifications_;
    ClockWallTime networkClock_{clock_};
    std::shared_ptr<corvane::testing::FakeAdminRights> accounts_ =
        std::make_shared<corvane::testing::FakeAdminRights>(std::set<std::string>{"alice", "bob"});
    struct Flag {
        bool isSet() {
            std::lock_guard lock(mutex);
            return set;
        }
        std::mutex mutex;
        bool set = false;  // guarded by mutex
    };
    // Set when the service's last hold on the accounts goes, after its destructor.
    std::shared_ptr<Flag> accountsReleased_ = std::make_shared<Flag>();
    std::shared_ptr<JITService> service_ =
        JITService::make({clock_,
                          std::shared_ptr<AdminRights>(accounts_.get(),
                                                       [flag = accountsReleased_](AdminRights*) {
                                                           std::lock_guard lock(flag->mutex);
                                                           flag->set = true;
                                                       }),
                          std::make_shared<JITDBHelper>(JITDBHelper::Services{
                              helper(), notifications_, DispatchQueue::main(), networkClock_})});
    std::atomic<int> runs_{0};
};

TEST_F(JITServiceTest, TimerQueueIsTheNamedSerialQueue) {
    EXPECT_EQ(service_->timerQueue().label(), "com.brimlow.jit.timers");
}

TEST_F(JITServiceTest, CancelsRemoveEntriesAndTheirItemsNeverRun) {
    struct Kind {
        bool downgrade;
        std::string oneLine;
        std::string allLine;
    };
    for (const Kind& kind : {Kind{true, "Canceling existing automatic downgrade timer for JIT: ",
                                  "Canceling all automatic downgrade timers"},
                             Kind{false, "Canceling existing offline expiration timer for JIT: ",
                                  "Canceling all offline expiration timers"}}) {
        SCOPED_TRACE(kind.oneLine);
        const auto cancelOne = [&](const std::string& jitId) {
            kind.downgrade ? service_->cancelAutomaticDowngradeTimer(jitId)
                           : service_->cancelOfflineExpirationTimer(jitId);
        };
        arm(kind.downgrade, "J1");
        ASSERT_EQ(entries(kind.downgrade), 1u);
        EXPECT_EQ(entries(!kind.downgrade), 0u);
        cancelOne("J2");
        EXPECT_EQ(entries(kind.downgrade), 1u);
        EXPECT_EQ(linesStartingWith(kind.oneLine), 0u);
        cancelOne("J1");
        EXPECT_EQ(entries(kind.downgrade), 0u);
        EXPECT_TRUE(log_->has(LogLevel::INFO, kind.oneLine + "J1"));

        arm(kind.downgrade, "J1");
        arm(kind.downgrade, "J2");
        kind.downgrade ? service_->cancelAllAutomaticDowngradeTimers()
                       : service_->cancelAllOfflineExpirationTimers();
        EXPECT_EQ(entries(kind.downgrade), 0u);
        EXPECT_EQ(linesStartingWith(kind.allLine), 1u);
        EXPECT_EQ(linesStartingWith(kind.oneLine), 1u);

        clock_.advance(120s);
        EXPECT_EQ(runs_.load(), 0);
    }
}

TEST_F(JITServiceTest, ReArmingReplacesTheEarlierItemAndARunItemForgetsItsEntry) {
    arm(true, "J1", 10s);
    arm(true, "J1", 30s);
    EXPECT_EQ(entries(true), 1u);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Canceling existing automatic downgrade timer for JIT: J1"));
    clock_.advance(20s);
    arm(false, "J1", 5s);
    ASSERT_EQ(entries(false), 1u);  // armed from now on
    clock_.advance(20s);
    ASSERT_TRUE(corvane::testing::pumpMainUntil(
        [&] { return runs_ == 2 && entries(true) == 0 && entries(false) == 0; }));
}

TEST_F(JITServiceTest, CancelQueuedBeforeTheServiceWentDoesNothing) {
    arm(true, "J1");
    ASSERT_EQ(entries(true), 1u);
    auto queue = service_->timerQueue().shared_from_this();
    corvane::testing::Gate gate;
    queue->async([&] { gate.wait(); });
    service_->cancelAutomaticDowngradeTimer("J1");
    // The destruction cancels the armed item itself. The timer queue's earlier blocks handed their
    // hold on the service to the service's own queue, where it ends.
    const std::weak_ptr<JITService> gone = service_;
    service_.reset();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return gone.expired(); }));
    EXPECT_EQ(linesStartingWith("Canceling all automatic downgrade timers"), 1u);
    gate.open();
    queue->sync([] {});
    EXPECT_EQ(linesStartingWith("Canceling existing automatic downgrade timer"), 0u);
    clock_.advance(120s);
    EXPECT_EQ(runs_.load(), 0);
}

TEST_F(JITServiceTest, ArmingAndCancellingFromEightThreadsKeepsOneEntryAtMost) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                arm(true, "J1");
                if ((i + t) % 3 == 0) {
                    service_->cancelAutomaticDowngradeTimer("J1");
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(entries(true), 1u);
    service_->cancelAllAutomaticDowngradeTimers();
    EXPECT_EQ(entries(true), 0u);
    clock_.advance(120s);
    EXPECT_EQ(runs_.load(), 0);
}

TEST_F(JITServiceTest, RevertMakesTheAccountsStandardAndLogsTheOutcome) {
    EXPECT_TRUE(reverted("alice,bob"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully reverted users to standard for device unenrollment"));
    // A failed change fails the revert while the accounts are still administrators.
    accounts_->raiseByHand("alice");
    accounts_->raiseByHand("bob");
    accounts_->changeFails = "Invalid shell command";
    EXPECT_FALSE(reverted("alice,bob"));
    EXPECT_TRUE(log_->has(
        LogLevel::ERROR,
        "Error reverting users to standard for device unenrollment: Invalid shell command"));
    std::promise<void> third;
    service_->revertUsersToStandard("alice", "expired JIT session", "J2",
                                    [&](bool) { third.set_value(); });
    third.get_future().wait();
    // The record's update announces itself on the main queue, which must be done with it.
    corvane::testing::pumpMainUntilIdle();
    EXPECT_EQ(accounts_->changes(), (std::vector<corvane::testing::FakeAdminRights::TypeChange>{
                                        {"alice,bob", ""}, {"alice,bob", ""}, {"alice", ""}}));
}

}  // namespace
}  // namespace corvane::jit
