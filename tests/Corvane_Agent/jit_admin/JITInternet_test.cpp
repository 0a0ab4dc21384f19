#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/jit_admin/JITResumeTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::pumpMainUntil;
using ui::FloatingWindowKind;

constexpr const char* kLossMessage =
    "Internet connection lost. JIT access will be revoked in 5 minutes if you are not reconnected "
    "to the internet. Once connectivity is restored, JIT access will automatically resume as long "
    "as the session remains active.";

class JITInternetTest : public testing::JITResumeTest {
  protected:
    // An internet-bound session granted for an hour, on a network that is up.
    void runningInternetSession() {
        setUpService(true);
        ASSERT_TRUE(lineAppears("Resume JIT requests completed"));
        store({.jitId = "J1", .left = 1h, .raised = std::nullopt, .enforceInternet = true});
        auto record = *row("J1");
        ASSERT_TRUE(grant(JJITRequestModel::fromRow(record)).first);
        ASSERT_EQ(service_->automaticDowngradeTimerCount(), 1u);
    }
    // Loses the network and waits for the countdown.
    void loseNetwork() {
        networkIs(false);
        ASSERT_TRUE(pumpMainUntil([&] { return service_->disconnectionCountdownArmed(); }));
        ASSERT_TRUE(lineAppears("Completed checking for internet-required JIT sessions"));
    }
    std::size_t alertsTitled(const std::string& title) {
        std::size_t count = 0;
        for (const auto& window : open(FloatingWindowKind::alert)) {
            count += window->title() == title ? 1 : 0;
        }
        return count;
    }
};

TEST_F(JITInternetTest, NetworkStateActsOnChangesOnlyAndRejectsStrangers) {
    setUpService(true);
    ASSERT_TRUE(lineAppears("Resume JIT requests completed"));
    EXPECT_EQ(service_->lastInternetStatus(), JITService::InternetStatus::available);
    EXPECT_LT(firstIndexOf("Internet came"), firstIndexOf("Resume JIT requests completed"));

    // A second monitor reporting the same state changes nothing.
    auto other = std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    auto monitor = Reachability::make(
        &DispatchQueue::main(),
        [other]() -> Result<std::shared_ptr<reachability::Target>> {
            return std::static_pointer_cast<reachability::Target>(other);
        },
        center_);
    ASSERT_TRUE(monitor);
    ASSERT_FALSE(monitor.value()->startMonitoring());
    settle();
    EXPECT_EQ(linesWith("Internet came"), 1u);

    center_.post(Reachability::kChangedNotification);
    ASSERT_TRUE(lineAppears("Error: Invalid reachability object in notification"));
    EXPECT_EQ(service_->lastInternetStatus(), JITService::InternetStatus::available);

    networkIs(false);
    ASSERT_TRUE(lineAppears("No active JIT sessions require internet enforcement"));
    ASSERT_TRUE(lineAppears("Completed checking for internet-required JIT sessions"));
    EXPECT_FALSE(service_->disconnectionCountdownArmed());
    monitor.value()->stopMonitoring();
}

TEST_F(JITInternetTest, LossPausesAnInternetBoundSessionAfterFiveMinutesThenExpiresIt) {
    runningInternetSession();
    loseNetwork();
    ASSERT_TRUE(pumpMainUntil([&] { return alertsTitled("Internet Connection Lost") == 1; }));
    for (const auto& window : open(FloatingWindowKind::alert)) {
        if (window->title() == "Internet Connection Lost") {
            EXPECT_EQ(std::string(kLossMessage).size(), 216u);
            EXPECT_EQ(window->card()->message().text, kLossMessage);
        }
    }
    clock_.advance(299s);
    settle();
    EXPECT_EQ(row("J1")->status, "ACTIVE");

    clock_.advance(1s);
    ASSERT_TRUE(becomes("J1", "PAUSED"));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->timerNotify() == nullptr; }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 1u);
    ASSERT_TRUE(pumpMainUntil([&] { return noticeTitles().back() == "JIT Access Paused"; }));
    EXPECT_EQ(alertsTitled("JIT Access Paused"), 0u);

    // Still offline at the end.
    clock_.advance(55min);
    ASSERT_TRUE(becomes("J1", "EXPIRED"));
    ASSERT_TRUE(pumpMainUntil([&] { return noticeTitles().back() == "JIT Access Expired"; }));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Offline expiration timer triggered for JIT J1"));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->offlineExpirationTimerCount() == 0; }));
    // Paused accounts stay lowered: no change after the pause's.
    EXPECT_EQ(accounts_->changes().size(), 2u);
}

// The console user stops their X server, which holds the main queue: the grace still runs out,
// the session is paused with its account lowered, and it expires while still offline.
TEST_F(JITInternetTest, LossPausesAndExpiresWhileTheMainQueueIsHeld) {
    runningInternetSession();
    corvane::testing::HeldMainQueue display;

    network_->report(0);
    ASSERT_TRUE(testing::eventually([&] { return service_->disconnectionCountdownArmed(); }));
    clock_.advance(300s);
    ASSERT_TRUE(testing::eventually([&] {
        return row("J1")->status == "PAUSED" && row("J1")->raisedAccounts == "" &&
               service_->offlineExpirationTimerCount() == 1;
    }));
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);

    clock_.advance(55min);
    ASSERT_TRUE(testing::eventually([&] {
        return row("J1")->status == "EXPIRED" && service_->offlineExpirationTimerCount() == 0;
    }));
    EXPECT_EQ(accounts_->changes().size(), 2u);

    // Only the alerts and notices waited for the display.
    EXPECT_EQ(alertsTitled("Internet Connection Lost"), 0u);
    display.release();
    ASSERT_TRUE(pumpMainUntil([&] { return noticeTitles().back() == "JIT Access Expired"; }));
    EXPECT_EQ(alertsTitled("Internet Connection Lost"), 1u);
}

// A pause whose lowering fails keeps its record, and the next hourly pass, still offline and
// paused, lowers the account.
TEST_F(JITInternetTest, AFailedPauseLoweringIsRetriedWhilePaused) {
    runningInternetSession();
    loseNetwork();
    accounts_->changeFails = "The connection to the helper was invalidated";
    clock_.advance(300s);
    ASSERT_TRUE(becomes("J1", "PAUSED"));
    settle();
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    EXPECT_EQ(accounts_->changes().back(), (FakeChange{"alice", ""}));
    accounts_->changeFails.reset();

    service_->hourlyTriggerCall();
    ASSERT_TRUE(pumpMainUntil([&] { return row("J1")->raisedAccounts == ""; }));
    EXPECT_EQ(row("J1")->status, "PAUSED");
    EXPECT_EQ(accounts_->changes().size(), 3u);
    const auto administrators = accounts_->administrators().value();
    EXPECT_EQ(std::count(administrators.begin(), administrators.end(), "alice"), 0);
}

TEST_F(JITInternetTest, NetworkBackWithinTheGraceCancelsTheCountdown) {
    runningInternetSession();
    loseNetwork();
    clock_.advance(120s);
    settle();
    networkIs(true);
    EXPECT_FALSE(service_->disconnectionCountdownArmed());
    ASSERT_TRUE(lineAppears("Resume JIT requests completed", 2));
    clock_.advance(300s);
    settle();
    EXPECT_EQ(row("J1")->status, "ACTIVE");
    EXPECT_EQ(linesWith("5-minute countdown completed"), 0u);
}

TEST_F(JITInternetTest, NetworkBackCancelsTheOfflineExpiryAndTheResumeGrantsAgain) {
    runningInternetSession();
    loseNetwork();
    clock_.advance(300s);
    ASSERT_TRUE(becomes("J1", "PAUSED"));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->offlineExpirationTimerCount() == 1; }));
    networkIs(true);
    ASSERT_TRUE(pumpMainUntil([&] { return service_->offlineExpirationTimerCount() == 0; }));
    ASSERT_TRUE(becomes("J1", "ACTIVE"));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->automaticDowngradeTimerCount() == 1; }));
    clock_.advance(1h);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    EXPECT_EQ(linesWith("Offline expiration timer triggered"), 0u);
}

TEST_F(JITInternetTest, CountdownEndActsByStatusEndAndFlag) {
    setUpService(false);
    ASSERT_TRUE(lineAppears("Completed checking for internet-required JIT sessions"));
    store({.jitId = "R1", .status = "REVOKED", .left = 1h, .enforceInternet = true});
    store({.jitId = "A1", .left = -1s, .users = "bob", .raised = "bob"});
    store({.jitId = "A2", .left = 600ms, .enforceInternet = true});
    store({.jitId = "A3", .left = 1h, .users = "root", .raised = std::nullopt});
    service_->endJITSessionForInternetRequiredRequests();
    ASSERT_TRUE(lineAppears("endJITSessionForInternetRequiredRequests completed"));
    ASSERT_TRUE(becomes("A1", "EXPIRED"));
    // 0.6 s ahead: paused, then expired at once by an expiry armed with no delay.
    ASSERT_TRUE(becomes("A2", "EXPIRED"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Pausing JIT session A2 due to internet requirement"));
    EXPECT_EQ(row("R1")->status, "REVOKED");
    EXPECT_EQ(row("A3")->status, "ACTIVE");
    EXPECT_TRUE(log_->has(
        LogLevel::INFO, "JIT session A3 does not require internet enforcement - no action needed"));
    ASSERT_TRUE(lineAppears("Successfully reverted users to standard for expired JIT session"));
    const auto changes = accounts_->changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), FakeChange{"bob", ""}), changes.end());
    // The expired A1 shows no notice; A2's pause and expiry do.
    ASSERT_TRUE(pumpMainUntil([&] { return noticeTitles().size() == 2; }));
    auto titles = noticeTitles();
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"JIT Access Expired", "JIT Access Paused"}));
}

TEST_F(JITInternetTest, OfflineExpiryWithTheNetworkUpChangesNothing) {
    setUpService(true);
    ASSERT_TRUE(lineAppears("Resume JIT requests completed"));
    store({.jitId = "J1", .status = "PAUSED", .left = 30s, .enforceInternet = true});
    service_->scheduleOfflineExpirationTimer("J1", clock_.now() + 30s, "m");
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Scheduling offline expiration timer for JIT J1 in 30 seconds"));
    ASSERT_EQ(service_->offlineExpirationTimerCount(), 1u);
    clock_.advance(30s);
    ASSERT_TRUE(lineAppears("Internet is available, skipping offline expiration for JIT J1"));
    settle();
    EXPECT_EQ(row("J1")->status, "PAUSED");
    EXPECT_TRUE(notices().empty());

    service_->scheduleOfflineExpirationTimer("J1", clock_.now() - 1s, "m");
    EXPECT_TRUE(log_->has(
        LogLevel::INFO, "JIT session J1 already expired, not scheduling offline expiration timer"));
    // Arming cancels the jitId's earlier expiry first.
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 0u);
    // Beyond what the clock can count: clamped, armed, and never due in this test.
    service_->scheduleOfflineExpirationTimer("J2", Clock::TimePoint::max(), "m");
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 1u);
    clock_.advance(24h * 365 * 100);
    settle();
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 1u);
}

TEST_F(JITInternetTest, WakeWhileOfflineKeepsPausedSessionsPausedAndRestartsTheGrace) {
    runningInternetSession();
    store({.jitId = "P1",
           .status = "PAUSED",
           .left = 30min,
           .users = "bob",
           .raised = "bob",
           .enforceInternet = true});
    loseNetwork();
    // The shell's wake order, the scheduler's check aside.
    service_->cancelTimersOnSleep();
    service_->cancelDisconnectionCountdown();
    EXPECT_FALSE(service_->disconnectionCountdownArmed());
    pass("WakeUp");
    ASSERT_TRUE(lineAppears("Resume JIT: JIT session P1 stays paused while offline"));
    ASSERT_TRUE(pumpMainUntil([&] { return service_->disconnectionCountdownArmed(); }));
    EXPECT_EQ(service_->offlineExpirationTimerCount(), 1u);
    EXPECT_EQ(row("P1")->status, "PAUSED");
    // The running session was granted again and is paused after a new grace.
    clock_.advance(300s);
    ASSERT_TRUE(becomes("J1", "PAUSED"));
    EXPECT_EQ(row("P1")->status, "PAUSED");
    const auto changes = accounts_->changes();
    EXPECT_EQ(std::count(changes.begin(), changes.end(), FakeChange{"", "bob"}), 0);
}

}  // namespace
}  // namespace corvane::jit
