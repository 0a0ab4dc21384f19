#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/jit_admin/JITResumeTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::pumpMainUntil;
using ui::FloatingWindowKind;

class JITLifecycleTest : public testing::JITResumeTest {};

TEST_F(JITLifecycleTest, SetUpGoesOnWithoutItsMonitorAndCleansEveryHour) {
    network_->failSetCallback(5);
    setUpService(true);
    EXPECT_TRUE(log_->contains(
        "JITService init Error occurred while starting reachability notifications: "));
    ASSERT_TRUE(lineAppears("old JIT entries to clean up"));
    EXPECT_EQ(service_->lastInternetStatus(), JITService::InternetStatus::unknown);

    center_.post("HOURLY_TRIGGER_FIRED");
    ASSERT_TRUE(lineAppears("old JIT entries to clean up", 2));
    settle();
    EXPECT_EQ(linesWith("old JIT entries to clean up"), 2u);
}

TEST_F(JITLifecycleTest, SleepCancelsEveryDowngradeWithOneLineAndLeavesTheRest) {
    ASSERT_TRUE(grant(request("J1", "alice", 60, 1h)).first);
    ASSERT_TRUE(grant(request("J2", "bob", 60, 1h)).first);
    service_->scheduleOfflineExpirationTimer("P1", clock_.now() + 1h, "m");
    ASSERT_EQ(service_->automaticDowngradeTimerCount(), 2u);

    service_->cancelTimersOnSleep();
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    EXPECT_EQ(linesWith("Canceling all automatic downgrade timers"), 1u);
    EXPECT_EQ(linesWith("Canceling existing automatic downgrade timer for JIT"), 0u);
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 1u);
    EXPECT_TRUE(service_->timerNotify());
    // Nothing ends while asleep; the wake's pass arms the downgrades again.
    clock_.advance(1h);
    settle();
    EXPECT_EQ(row("J1")->status, "ACTIVE");
}

// Every request's record is lowered, whatever its status (an account that is gone is only taken
// out of the record); once all have answered, the table is emptied.
TEST_F(JITLifecycleTest, EndAllSessionsLowersEveryRecordThenEmptiesTheTable) {
    ASSERT_TRUE(grant(request("J1", "alice", 60, 1h)).first);
    store({.jitId = "P1", .status = "PAUSED", .users = "bob", .raised = "bob"});
    // A denied request and a pending one name accounts but hold no rights.
    store({.jitId = "D1", .status = "DENIED", .users = "root", .raised = std::nullopt});
    store({.jitId = "Q1", .status = "PENDING", .users = "bob", .raised = std::nullopt});
    store({.jitId = "G1", .users = "gone", .raised = "gone"});
    store({.jitId = "N1", .users = std::nullopt, .raised = std::nullopt});
    const auto changesBefore = accounts_->changes().size();

    service_->endAllJITSessions();
    ASSERT_TRUE(lineAppears("JIT requests without raised accounts deleted: true"));
    const auto changes = accounts_->changes();
    EXPECT_EQ(std::vector<FakeChange>(changes.begin() + changesBefore, changes.end()),
              (std::vector<FakeChange>{{"alice", ""}, {"bob", ""}, {"gone", ""}}));
    EXPECT_TRUE(log_->contains("JIT G1: gone does not exist any more: nothing to lower"));
    EXPECT_TRUE(fetch<JITJobTable>().empty());
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    ASSERT_TRUE(pumpMainUntil([&] { return service_->timerNotify() == nullptr; }));
    EXPECT_TRUE(open(FloatingWindowKind::countdown).empty());
}

// A lowering that fails keeps its request, completed, with its record through the wipe.
TEST_F(JITLifecycleTest, AFailingLoweringAtUnenrollmentKeepsItsRecord) {
    store({.jitId = "J1"});
    store({.jitId = "J2", .users = "bob", .raised = ""});
    accounts_->raiseByHand("alice");
    accounts_->changeFails = "no helper";
    service_->endAllJITSessions();
    ASSERT_TRUE(
        lineAppears("Error reverting users to standard for device unenrollment: no helper"));
    ASSERT_TRUE(lineAppears("JIT requests without raised accounts deleted: true"));
    ASSERT_TRUE(row("J1"));
    EXPECT_EQ(row("J1")->status, "COMPLETED");
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    EXPECT_FALSE(row("J2"));
}

// Unenrollment empties the table right after asking for the end of every session: the read is
// queued first, so the accounts are lowered all the same.
TEST_F(JITLifecycleTest, AWipeQueuedRightAfterwardsDoesNotOvertakeTheRead) {
    store({.jitId = "J1"});
    store({.jitId = "J2", .users = "bob", .raised = "bob"});
    service_->endAllJITSessions();
    helper().deleteAllEntities<JITJobTable>();
    ASSERT_TRUE(pumpMainUntil([&] {
        return linesWith("Successfully reverted users to standard for device unenrollment") == 2;
    }));
    EXPECT_EQ(accounts_->changes(), (std::vector<FakeChange>{{"alice", ""}, {"bob", ""}}));
    settle();
    EXPECT_FALSE(row("J1"));
}

}  // namespace
}  // namespace corvane::jit
