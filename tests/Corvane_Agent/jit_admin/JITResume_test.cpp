#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/Corvane_Agent/jit_admin/JITResumeTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::pumpMainUntil;
using ui::FloatingWindowKind;

class JITResumePassTest : public testing::JITResumeTest {
  protected:
    bool isAdministrator(const std::string& name) const {
        const auto members = accounts_->administrators().value();
        return std::find(members.begin(), members.end(), name) != members.end();
    }
    // A running session with ten minutes left is granted again for them.
    void expectGrantedAgainFor600Seconds() {
        ASSERT_TRUE(becomes("J1", "ACTIVE"));
        ASSERT_TRUE(pumpMainUntil([&] { return service_->automaticDowngradeTimerCount() == 1; }));
        ASSERT_TRUE(pumpMainUntil([&] { return service_->timerNotify() != nullptr; }));
        EXPECT_EQ(accounts_->changes(), (std::vector<FakeChange>{{"", "alice"}}));
        EXPECT_EQ(service_->timerNotify()->timeRemaining(), 600);
    }
};

TEST_F(JITResumePassTest, ActiveSessionOnWakeIsGrantedAgainWithoutNotice) {
    store({.jitId = "J1"});
    pass("WakeUp");
    expectGrantedAgainFor600Seconds();
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Successfully resumed JIT J1"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "processing on WakeUp"));
    EXPECT_TRUE(notices().empty());
    // The new downgrade ends it.
    clock_.advance(600s);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 2; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
}

// The first network report after a start runs this pass: a restart of the agent or the Mac.
TEST_F(JITResumePassTest, ActiveSessionWhenTheNetworkComesIsGrantedAgainWithNotice) {
    store({.jitId = "J1"});
    pass("internetcame");
    expectGrantedAgainFor600Seconds();
    ASSERT_TRUE(pumpMainUntil([&] { return !notices().empty(); }));
    EXPECT_EQ(notices().front().content.title, "JIT Access Resumed");
    EXPECT_EQ(notices().front().content.body,
              "You have 10 minutes remaining for your Just-In-Time Admin Access session.");
}

TEST_F(JITResumePassTest, EndedSessionsAreExpiredLoweredAndTheirCountdownClosed) {
    service_->showSessionCountdown(100, "J1", "alice");
    ASSERT_TRUE(pumpMainUntil([&] { return service_->timerNotify() != nullptr; }));
    store({.jitId = "J1", .left = -1s});
    store({.jitId = "J2", .left = std::nullopt, .users = "bob", .raised = "bob"});
    pass("WakeUp");
    ASSERT_TRUE(becomes("J1", "EXPIRED"));
    ASSERT_TRUE(becomes("J2", "EXPIRED"));
    ASSERT_TRUE(
        lineAppears("Resume JIT: Successfully reverted users to standard for expired JIT", 2));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO,
                  "Resume JIT: Successfully reverted users to standard for expired JIT J1: alice"));
    EXPECT_EQ(accounts_->changes(), (std::vector<FakeChange>{{"alice", ""}, {"bob", ""}}));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->timerNotify() == nullptr; }));
    EXPECT_EQ(noticeTitles(),
              (std::vector<std::string>{"JIT Access Expired", "JIT Access Expired"}));
}

TEST_F(JITResumePassTest, LessThanOneSecondLeftCompletesTheSession) {
    store({.jitId = "J1", .left = 600ms});
    pass("WakeUp");
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Failed to resume JIT J1: Time Already expired"));
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 1; }));
    EXPECT_EQ(accounts_->changes().front(), (FakeChange{"alice", ""}));
}

TEST_F(JITResumePassTest, RowsThatAreNotResumedAreSkippedWithTheirLines) {
    struct Case {
        testing::JITResumeTest::Row row;
        LogLevel level;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{.jitId = "S1", .status = "SCHEDULED"},
         LogLevel::ERROR,
         "Resume JIT: Scheduled request S1 missing startTimeInUtc, skipping resume"},
        {{.jitId = "S2", .status = "SCHEDULED", .startsIn = 5min},
         LogLevel::INFO,
         "Resume JIT: Scheduled request S2 start time not yet reached, skipping resume"},
        {{.jitId = "P1", .status = "PENDING", .raised = std::nullopt},
         LogLevel::ERROR,
         "Resume JIT: Status is 'PENDING' (not ACTIVE, SCHEDULED, or PAUSED) for jitId P1, "
         "skipping resume"},
        {{.jitId = "N1", .status = std::nullopt},
         LogLevel::ERROR,
         "Resume JIT: No status found for jitId N1, skipping"},
    };
    for (const auto& c : cases) {
        store(c.row);
    }
    pass("WakeUp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.jitId);
        EXPECT_TRUE(log_->has(c.level, c.line));
        EXPECT_EQ(row(c.row.jitId)->status, c.row.status);
    }
    EXPECT_TRUE(accounts_->changes().empty());
    EXPECT_TRUE(notices().empty());
}

TEST_F(JITResumePassTest, StartedScheduledRequestIsGrantedWithoutNotice) {
    store({.jitId = "J1", .status = "SCHEDULED", .startsIn = -1s});
    pass("internetcame");
    expectGrantedAgainFor600Seconds();
    EXPECT_TRUE(notices().empty());
}

TEST_F(JITResumePassTest, PausedSessionResumesWithItsOwnDowngrade) {
    store({.jitId = "J1", .status = "PAUSED", .enforceInternet = true});
    store({.jitId = "J2",
           .status = "PAUSED",
           .left = 20min,
           .users = std::nullopt,
           .raised = std::nullopt});
    pass("WakeUp");
    ASSERT_TRUE(becomes("J2", "ACTIVE"));
    expectGrantedAgainFor600Seconds();
    EXPECT_EQ(noticeTitles(),
              (std::vector<std::string>{"JIT Access Resumed", "JIT Access Resumed"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Resume JIT: Successfully re-granted admin privileges to user alice"));
    // The rights end with the session, not at some later pass.
    clock_.advance(600s);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 2; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
}

TEST_F(JITResumePassTest, OverlappingPassesLeaveOneCountdownAndOneDowngrade) {
    store({.jitId = "J1"});
    service_->resumeJitRequestsInBackground("WakeUp");
    service_->resumeJitRequestsInBackground("internetcame");
    ASSERT_TRUE(lineAppears("Resume JIT requests completed", 2));
    ASSERT_TRUE(lineAppears("Successfully resumed JIT J1"));
    ASSERT_TRUE(lineAppears("Resume JIT: JIT session J1 is running already"));
    settle();
    EXPECT_EQ(accounts_->changes(), (std::vector<FakeChange>{{"", "alice"}}));
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 1u);
    EXPECT_EQ(open(FloatingWindowKind::countdown).size(), 1u);
    clock_.advance(600s);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    settle();
    // One downgrade ran: one lowering.
    const auto changes = accounts_->changes();
    EXPECT_EQ(std::count(changes.begin(), changes.end(), FakeChange{"alice", ""}), 1);
}

// A second network report after the start (a monitor's next reading) finds the session running and
// grants nothing again; a sleep ends the armed work, so the wake's pass grants it again.
TEST_F(JITResumePassTest, ALaterPassGrantsARunningSessionNothingAgain) {
    store({.jitId = "J1"});
    pass("internetcame");
    expectGrantedAgainFor600Seconds();
    clock_.advance(10s);
    pass("internetcame");
    ASSERT_TRUE(lineAppears("Resume JIT: JIT session J1 is running already"));
    settle();
    EXPECT_EQ(accounts_->changes().size(), 1u);
    EXPECT_EQ(notices().size(), 1u);

    service_->cancelTimersOnSleep();
    pass("WakeUp");
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 2; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"", "alice"}));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->automaticDowngradeTimerCount() == 1; }));
}

TEST_F(JITResumePassTest, EveryPassCleansTheStoreFirst) {
    const auto before = linesWith("old JIT entries to clean up");
    pass("WakeUp");
    EXPECT_EQ(linesWith("old JIT entries to clean up"), before + 1);
}

// The server is told that the grant failed: the request must neither come back on its own nor
// keep the account from being lowered when a later grant of it ends. A change that failed may
// still have raised the account (the helper went away while the script ran): it is lowered, and a
// lowering that fails as well is finished by the next pass.
TEST_F(JITResumePassTest, AFailedGrantIsNeverGrantedAgainAndHoldsNoAccount) {
    accounts_->changeFails = "helper down";
    // The raising is made, its answer lost.
    accounts_->duringChange = [this, raised = false]() mutable {
        if (!std::exchange(raised, true)) {
            accounts_->raiseByHand("alice");
        }
    };
    EXPECT_EQ(grant(request("J1", "alice", 60, 1h)),
              std::make_pair(false, std::optional<std::string>("helper down")));
    EXPECT_EQ(row("J1")->status, "FAILED");
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 2; }));
    settle();
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    accounts_->changeFails.reset();

    pass("WakeUp");
    EXPECT_EQ(row("J1")->raisedAccounts, "");
    pass("internetcame");
    // A restart: a new service over the same stored requests.
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    pass("internetcame");
    EXPECT_EQ(accounts_->changes(),
              (std::vector<FakeChange>{{"", "alice"}, {"alice", ""}, {"alice", ""}}));
    EXPECT_EQ(row("J1")->status, "FAILED");
    EXPECT_EQ(linesWith("Resume JIT: Status is 'FAILED' (not ACTIVE, SCHEDULED, or PAUSED) for "
                        "jitId J1, skipping resume"),
              3u);

    ASSERT_TRUE(grant(request("J2", "alice", 30, 30min)).first);
    clock_.advance(30min);
    ASSERT_TRUE(becomes("J2", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return accounts_->changes().size() == 5; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
    EXPECT_FALSE(isAdministrator("alice"));
}

// A finished request whose lowering failed (the helper was gone, say) keeps its record of raised
// accounts: the next start and the next hourly pass lower them, leave out what a running session
// holds, and only then forget them. The store keeps such a row past its clean-up age.
TEST_F(JITResumePassTest, AnUnfinishedLoweringIsFinishedAtTheNextStartAndTheNextHour) {
    accounts_ = std::make_shared<corvane::testing::FakeAdminRights>(
        std::set<std::string>{"alice", "bob", "carol"},
        std::vector<std::string>{"root", "alice", "bob", "carol"});
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    store({.jitId = "J1", .status = "COMPLETED", .left = -2h, .raised = "alice"});
    accounts_->changeFails = "helper down";
    pass("internetcame");
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    accounts_->changeFails.reset();

    // A restart: a new service over the same stored requests.
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    pass("internetcame");
    EXPECT_EQ(row("J1")->raisedAccounts, "");
    EXPECT_EQ(row("J1")->status, "COMPLETED");
    EXPECT_FALSE(isAdministrator("alice"));

    // carol is held by a session still running; the finished rows are two days old.
    store({.jitId = "J2", .left = 30h, .users = "carol", .raised = "carol"});
    store({.jitId = "J3",
           .status = "EXPIRED",
           .left = -2h,
           .users = "bob,carol",
           .raised = "bob,carol",
           .requestedAgo = 48h});
    store({.jitId = "J4", .status = "EXPIRED", .left = -2h, .raised = "", .requestedAgo = 48h});
    store_->cleanEntries();
    settle();
    EXPECT_FALSE(row("J4"));
    ASSERT_TRUE(row("J3"));
    service_->hourlyTriggerCall();
    // The record shrinks to what is still owed: carol, until her running session ends.
    ASSERT_TRUE(pumpMainUntil([&] { return row("J3")->raisedAccounts == "carol"; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"bob", ""}));
    EXPECT_FALSE(isAdministrator("bob"));
    EXPECT_TRUE(isAdministrator("carol"));
    EXPECT_FALSE(isAdministrator("bob"));
}

// A session granted before a restart whose grant fails on resume ends there: what it had raised
// is lowered rather than left to no one.
TEST_F(JITResumePassTest, AFailedResumeLowersWhatTheSessionHadRaised) {
    accounts_ = std::make_shared<corvane::testing::FakeAdminRights>(
        std::set<std::string>{"alice"}, std::vector<std::string>{"root", "alice"});
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    store({.jitId = "J1"});
    accounts_->changeFails = "helper down";
    accounts_->duringChange = [this] { accounts_->changeFails.reset(); };
    pass("internetcame");
    ASSERT_TRUE(becomes("J1", "FAILED"));
    ASSERT_TRUE(pumpMainUntil([&] { return row("J1")->raisedAccounts == ""; }));
    EXPECT_EQ(accounts_->changes(), (std::vector<FakeChange>{{"", "alice"}, {"alice", ""}}));
    EXPECT_FALSE(isAdministrator("alice"));
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Failed to resume JIT J1: helper down"));
}

// The account script and the agent count the same administrators: an account whose primary group
// is the administrators' group is one already (never recorded, never lowered), and one outside
// the ordinary user IDs is neither raised nor lowered by the script. Either way the request's row
// ends, and no later pass lowers anyone for it, not even an account raised again by hand.
TEST_F(JITResumePassTest, PrimaryGroupAndSystemAccountsEndTheirRowsAndNoPassLowersAnyoneElse) {
    accounts_ = std::make_shared<corvane::testing::FakeAdminRights>(
        std::set<std::string>{"alice", "dave", "svc"}, std::vector<std::string>{"root"});
    accounts_->primaryGroupAdmins = {"dave"};
    accounts_->systemAccounts = {"svc"};
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});

    ASSERT_TRUE(grant(request("J1", "alice,dave", 30, 30min)).first);
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    EXPECT_TRUE(log_->contains(
        "JIT J1: dave is an administrator through its primary group: not raised, never lowered"));
    advance(30min);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return row("J1")->raisedAccounts == ""; }));

    const auto refused = grant(request("J2", "alice,svc", 30, 30min));
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.value_or("").find("svc is a system account"), std::string::npos);
    ASSERT_TRUE(pumpMainUntil([&] { return row("J2")->raisedAccounts == ""; }));
    EXPECT_EQ(row("J2")->status, "FAILED");

    // A row of an older build that recorded dave: the lowering cannot succeed, is said once and
    // leaves the record.
    store({.jitId = "J3", .status = "COMPLETED", .left = -1h, .users = "dave", .raised = "dave"});
    const auto changes = accounts_->changes().size();
    accounts_->raiseByHand("alice");
    for (int hour = 0; hour < 2; ++hour) {
        service_->hourlyTriggerCall();
        settle();
    }
    EXPECT_EQ(row("J3")->raisedAccounts, "");
    EXPECT_EQ(linesWith("JIT J3: dave stays an administrator through its primary group"), 1u);
    EXPECT_EQ(accounts_->changes().size(), changes + 1);
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"dave", ""}));
    EXPECT_TRUE(isAdministrator("alice"));
    EXPECT_TRUE(isAdministrator("root"));
}

// A record shrinks account by account, and what is still owed is lowered again on every pass
// until it is, whoever else writes the administrators' group meanwhile; each failure is an error
// line. An owed account out of the group (someone lowered it) or gone leaves the record without a
// call. An account raised by hand after its row's lowering succeeded is no one's to lower. Rows
// of older builds and paused rows follow the same rule.
TEST_F(JITResumePassTest, AnOwedLoweringIsRetriedUntilDoneWhateverElseChangesTheGroup) {
    accounts_ = std::make_shared<corvane::testing::FakeAdminRights>(
        std::set<std::string>{"alice", "bob", "carol", "dan", "erin", "fay"},
        std::vector<std::string>{"root"});
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    ASSERT_TRUE(grant(request("J1", "alice,bob", 30, 30min)).first);
    accounts_->lowerRefused = {"bob"};
    advance(30min);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return row("J1")->raisedAccounts == "bob"; }));
    EXPECT_FALSE(isAdministrator("alice"));

    // Rows of older builds, and a session paused while its lowering failed.
    store({.jitId = "J2", .status = "COMPLETED", .left = -3h, .users = "carol", .raised = "carol"});
    store({.jitId = "J3",
           .status = "REVOKED",
           .left = 2h,
           .users = "dan,erin",
           .raised = "dan,erin"});
    store({.jitId = "P1", .status = "PAUSED", .left = 2h, .users = "fay", .raised = "fay"});
    for (const char* name : {"carol", "dan", "erin", "fay"}) {
        accounts_->raiseByHand(name);
    }
    accounts_->lowerRefused = {"bob", "dan", "erin", "fay"};
    // Unrelated writes of the group between passes: alice raised again, by hand.
    accounts_->raiseByHand("alice");
    for (int hour = 0; hour < 2; ++hour) {
        service_->hourlyTriggerCall();
        settle();
    }
    EXPECT_EQ(linesWith("JIT J1: lowering bob failed again"), 2u);
    EXPECT_EQ(linesWith("JIT P1: lowering fay failed again"), 2u);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "JIT J1: lowering bob failed again: not lowered: bob"));
    EXPECT_EQ(row("J1")->raisedAccounts, "bob");
    EXPECT_EQ(row("J2")->raisedAccounts, "");
    EXPECT_EQ(row("P1")->raisedAccounts, "fay");

    // dan is lowered by hand and erin deleted: struck without a call.
    accounts_->lowerRefused.clear();
    accounts_->lowerByHand("dan");
    accounts_->deletedUsers.insert("erin");
    const auto changes = accounts_->changes();
    service_->hourlyTriggerCall();
    settle();
    ASSERT_TRUE(pumpMainUntil([&] {
        return row("J1")->raisedAccounts == "" && row("J3")->raisedAccounts == "" &&
               row("P1")->raisedAccounts == "";
    }));
    auto expected = changes;
    expected.push_back({"bob", ""});
    expected.push_back({"fay", ""});
    EXPECT_EQ(accounts_->changes(), expected);
    EXPECT_TRUE(
        log_->contains("JIT J3: dan has left the administrators' group: no longer to be lowered"));
    EXPECT_TRUE(log_->contains("JIT J3: erin does not exist any more: nothing to lower"));
    for (const char* name : {"bob", "carol", "dan", "fay"}) {
        EXPECT_FALSE(isAdministrator(name)) << name;
    }
    EXPECT_TRUE(isAdministrator("alice"));
}

}  // namespace
}  // namespace corvane::jit
