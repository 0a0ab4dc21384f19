#include <gtest/gtest.h>

#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using namespace std::chrono_literals;
using Period = JLAPSModel::FrequencyPeriodModel;
using testing::LAPSOutcome;

constexpr const char* kRotationDone =
    "Password rotation completed with status: true - All passwords rotated successfully";

class LAPSRotationTest : public testing::LAPSRotationTest {
  protected:
    std::shared_ptr<DailyScheduler::Scheduler> registeredTrigger() const {
        for (const auto& [name, trigger] : scheduler_->schedules()) {
            if (name == "LAPSScheduler") {
                return trigger;
            }
        }
        return nullptr;
    }
    void fireTrigger() { notifications_.post("LAPSScheduler_Trigger"); }
    // Every managed account's row holds the password the Mac has, none is pending, and the
    // passwords are new ones of the policy's length.
    void expectRowsMatchTheMac(const std::vector<std::string>& rotated) {
        for (const auto& row : rows()) {
            const auto name = row.username.value_or("");
            EXPECT_EQ(row.password, accounts_->passwordOf(name)) << name;
            EXPECT_FALSE(row.pendingPassword.has_value()) << name;
        }
        for (const auto& name : rotated) {
            const auto password = accounts_->passwordOf(name).value_or("");
            EXPECT_NE(password, name + "-old") << name;
            EXPECT_EQ(password.size(), 20u) << name;
        }
    }
    // The network seen by a real monitor over a target the test sets.
    std::shared_ptr<Reachability> monitor() {
        if (!monitor_) {
            auto made = Reachability::make(
                &DispatchQueue::main(),
                [target = target_]() -> Result<std::shared_ptr<reachability::Target>> {
                    return std::shared_ptr<reachability::Target>(target);
                },
                notifications_);
            EXPECT_TRUE(made.ok());
            monitor_ = made.value();
            EXPECT_FALSE(monitor_->startMonitoring().has_value());
            testing::pumpMainUntilIdle();
        }
        return monitor_;
    }
    void networkChanges(bool online) {
        online_ = online;
        monitor();
        // Reachable only through a connection that must first be made counts as offline.
        target_->report(online ? reachability::kReachable
                               : reachability::kReachable | reachability::kConnectionRequired);
    }

    std::shared_ptr<reachability::ManualTarget> target_ =
        std::make_shared<reachability::ManualTarget>();
    std::shared_ptr<Reachability> monitor_;
};

TEST(LAPSRotationPeriod, MinutesOfEachPeriod) {
    const struct {
        std::int64_t frequency;
        Period period;
        std::optional<std::int64_t> minutes;
    } cases[] = {
        {45, Period::minutes, 45},
        {3, Period::hours, 180},
        {2, Period::days, 2880},
        {2, Period::months, 2880},
        {0, Period::hours, 0},
        {std::numeric_limits<std::int64_t>::max() / 60 + 1, Period::hours, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LAPSService::periodMinutes(c.frequency, c.period), c.minutes) << c.frequency;
    }
}

TEST_F(LAPSRotationTest, ScheduleArmsTheTriggerOnceAndFrequencyChangesReplaceIt) {
    storePolicy();
    service().schedule(Period::days, true);
    auto trigger = registeredTrigger();
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->event, "LAPSScheduler_Trigger");
    EXPECT_EQ(trigger->startTime, DailyScheduler::Scheduler::TimeModel::now);
    EXPECT_EQ(trigger->triggerEvery, 1440);
    EXPECT_TRUE(trigger->triggerImmediatelyOnWake);
    EXPECT_EQ(trigger->nextTriggerKey, "DailyScheduler_LAPSScheduler_nextTriggerAt");
    EXPECT_EQ(trigger->lastTriggerKey, "DailyScheduler_LAPSScheduler_lastTriggerAt");
    EXPECT_EQ(trigger->getNextTriggerTimeFromPlist(), clock_.now() + 24h);

    // Without replacing, the registered trigger stays with its period.
    service().schedule(Period::minutes, false);
    EXPECT_TRUE(
        logged(LogLevel::INFO, "Not clearing old schedule, keeping existing LAPSScheduler"));
    EXPECT_EQ(registeredTrigger(), trigger);

    service().changeRotationFrequency(Period::hours);
    EXPECT_EQ(registeredTrigger()->triggerEvery, 60);
    EXPECT_EQ(policy_->load().frequencyPeriod, Period::hours);
    EXPECT_EQ(policy_->load().rotationFrequency, 1);

    // A policy that is off changes neither the stored policy nor the trigger.
    storePolicy([](JLAPSModel& policy) { policy.enabled = false; });
    const auto before = policy_->load();
    service().changeRotationFrequency(Period::minutes);
    EXPECT_TRUE(logged(LogLevel::ERROR, "LAPS is not enabled, cannot change rotation frequency"));
    EXPECT_EQ(policy_->load(), before);
    EXPECT_EQ(registeredTrigger()->triggerEvery, 60);
}

TEST_F(LAPSRotationTest, PeriodsThatCannotBeTimedArmNothing) {
    for (const std::int64_t frequency :
         {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::max()}) {
        storePolicy([&](JLAPSModel& policy) { policy.rotationFrequency = frequency; });
        service().schedule(Period::days, true);
        EXPECT_FALSE(registeredTrigger()) << frequency;
    }
    EXPECT_TRUE(logged(LogLevel::ERROR,
                       "Rotation period out of range, not scheduling LAPSScheduler: 0 days"));
    EXPECT_TRUE(logged(LogLevel::ERROR,
                       "Rotation period out of range, not scheduling LAPSScheduler: " +
                           std::to_string(std::numeric_limits<std::int64_t>::max()) + " days"));
}

TEST_F(LAPSRotationTest, StartWithAPassedFiringFiresWithoutReadingTheMissedKey) {
    storeManagedAccounts({"alice"});
    storePolicy();
    // An earlier run left a next firing that has passed, and a rotation missed offline.
    const auto earlier = std::make_shared<DailyScheduler::Scheduler>(
        scheduler_->services(), "LAPSScheduler", "LAPSScheduler_Trigger",
        DailyScheduler::Scheduler::TimeModel::now, 1440, true, false, false);
    earlier->setNextTriggerTimeInPlist(clock_.now() - 1h);
    UserDefaultsUtil::set("true", "LAPSRotationMissed");

    service().start();
    ASSERT_TRUE(waitForLog(kRotationDone));
    EXPECT_EQ(loggedCount("Triggered for password rotation"), 1);
    EXPECT_FALSE(log_->contains("Missed scheduled rotation, triggering now"));
    EXPECT_EQ(preference("LAPSRotationMissed"), "true");
    expectRowsMatchTheMac({"alice"});
}

TEST_F(LAPSRotationTest, StartWithTheMissedKeyRotatesAtOnceAndForgetsIt) {
    storeManagedAccounts({"alice"});
    storePolicy();
    UserDefaultsUtil::set("true", "LAPSRotationMissed");
    ASSERT_EQ(mirrored("LAPSRotationMissed"), "true");

    service().start();
    EXPECT_TRUE(logged(LogLevel::INFO, "Missed scheduled rotation, triggering now"));
    EXPECT_FALSE(preference("LAPSRotationMissed"));
    EXPECT_FALSE(mirrored("LAPSRotationMissed"));
    ASSERT_TRUE(waitForLog(kRotationDone));
    expectRowsMatchTheMac({"alice"});
    EXPECT_TRUE(registeredTrigger());
}

TEST_F(LAPSRotationTest, StartWithThePolicyOffObservesAndArmsNothing) {
    storePolicy([](JLAPSModel& policy) { policy.enabled = false; });
    const auto before = observers();
    service().start();
    EXPECT_EQ(observers(), before);
    EXPECT_FALSE(registeredTrigger());
}

TEST_F(LAPSRotationTest, FiringRotatesEveryAccountWritesTheRowsAndReportsThemChanged) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotatePasswordWhenOnline = true; });
    service().start();
    fireTrigger();
    ASSERT_TRUE(waitForLog(kRotationDone));
    expectRowsMatchTheMac({"alice", "bob", "carol"});
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("<Status>Changed</Status>"), std::string::npos);
    for (const auto& name : {"alice", "bob", "carol"}) {
        EXPECT_NE(posts()[0].find(*accounts_->passwordOf(name)), std::string::npos) << name;
    }
    // Rotated passwords stay out of the log.
    std::vector<std::string> secrets;
    for (const auto& name : {"alice", "bob", "carol"}) {
        secrets.push_back(*accounts_->passwordOf(name));
    }
    expectLogFreeOf(secrets);
}

TEST_F(LAPSRotationTest, AnAccountThatCannotChangeKeepsItsPasswordWhileTheOthersChange) {
    storeManagedAccounts();
    // bob's stored password is not his password on the Mac, and the service account is off.
    accounts_->createAccount({"bob", "bob Full", "502", true}, "bob-elsewhere", "",
                             [](std::optional<std::string>) {});
    accounts_->set({.serviceAccount = testing::FakeLAPSAccounts::ServiceAccount::disabled});
    storePolicy();
    service().start();
    fireTrigger();
    ASSERT_TRUE(waitForLog(kRotationDone));
    const auto stored = storedPasswords();
    EXPECT_EQ(stored.at("bob"), "bob-old");
    EXPECT_EQ(stored.at("alice"), accounts_->passwordOf("alice"));
    EXPECT_EQ(stored.at("carol"), accounts_->passwordOf("carol"));
    EXPECT_NE(stored.at("alice"), "alice-old");
}

// The rows' final write fails after the accounts were changed: each row keeps its old password
// with the new one pending. The next start makes the rows hold what the accounts have before
// anything reports them, and the first report sends those passwords.
TEST_F(LAPSRotationTest, ARowWriteThatFailedIsSettledAtTheNextStartBeforeAnyReport) {
    storeManagedAccounts({"alice", "bob"});
    storePolicy();
    service().start();
    run([](store::Context& context) {
        sqlite3_exec(context.connection(),
                     "CREATE TRIGGER fail_row_write BEFORE UPDATE ON LAPSUsersTable WHEN "
                     "NEW.password IS NOT OLD.password BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                     nullptr, nullptr, nullptr);
    });
    fireTrigger();
    ASSERT_TRUE(waitForLog("Failed to update user records: Update failed"));
    drainPendingWork();
    for (const auto& row : rows()) {
        const auto name = row.username.value_or("");
        EXPECT_EQ(row.password, name + "-old") << name;
        EXPECT_EQ(row.pendingPassword, accounts_->passwordOf(name)) << name;
    }
    EXPECT_TRUE(posts().empty());
    run([](store::Context& context) {
        sqlite3_exec(context.connection(), "DROP TRIGGER fail_row_write", nullptr, nullptr,
                     nullptr);
    });

    // A restart: a new service over the same store.
    resetService();
    service().start();
    ASSERT_TRUE(waitForLog("Pending password of user bob was applied before"));
    ASSERT_TRUE(waitForLog("Pending password of user alice was applied before"));
    expectRowsMatchTheMac({"alice", "bob"});
    EXPECT_EQ(complete([&](auto done) {
                  service().config().updatePendingStatusToServer(std::nullopt, done);
              }),
              (LAPSOutcome{true, ""}));
    ASSERT_EQ(posts().size(), 1u);
    for (const auto& name : {"alice", "bob"}) {
        EXPECT_NE(posts()[0].find(*accounts_->passwordOf(name)), std::string::npos) << name;
        EXPECT_EQ(posts()[0].find(std::string(name) + "-old"), std::string::npos) << name;
    }
}

TEST_F(LAPSRotationTest, FiringWithoutAccountsOrWithThePolicyOff) {
    storePolicy();
    service().start();
    fireTrigger();
    ASSERT_TRUE(
        waitForLog("Password rotation completed with status: true - No users found to "
                   "rotate passwords"));
    EXPECT_TRUE(logged(LogLevel::INFO, "No users found to rotate passwords"));

    storePolicy([](JLAPSModel& policy) { policy.enabled = false; });
    fireTrigger();
    EXPECT_TRUE(logged(LogLevel::ERROR,
                       "Laps is not enabled or not enrolled, skipping hourly password rotation"));
}

TEST_F(LAPSRotationTest, OfflineRotationWaitsForTheNetworkWithOneObserver) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotatePasswordWhenOnline = true; });
    monitor();
    service().start();
    const auto observing = observers();
    online_ = false;

    fireTrigger();
    ASSERT_TRUE(
        waitForLog("Reachability is offline, waiting for online status to rotate passwords"));
    EXPECT_EQ(preference("LAPSRotationMissed"), "true");
    EXPECT_EQ(mirrored("LAPSRotationMissed"), "true");
    EXPECT_EQ(observers(), observing + 1);
    fireTrigger();
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return loggedCount(
                   "Reachability is offline, waiting for online status to rotate passwords") == 2;
    }));
    EXPECT_EQ(observers(), observing + 1);

    networkChanges(false);
    ASSERT_TRUE(waitForLog("Reachability changed to offline"));
    EXPECT_EQ(observers(), observing + 1);

    networkChanges(true);
    ASSERT_TRUE(waitForLog("Password rotation completed successfully"));
    EXPECT_TRUE(testing::pumpMainUntil([&] { return observers() == observing; }));
    EXPECT_FALSE(preference("LAPSRotationMissed"));
    expectRowsMatchTheMac({"alice", "bob", "carol"});
    for (const auto& name : {"alice", "bob", "carol"}) {
        const auto calls = accounts_->calls();
        EXPECT_EQ(
            std::count(calls.begin(), calls.end(),
                       std::string("changePassword ") + name + " Password changed by Corvane"),
            1)
            << name;
    }
}

TEST_F(LAPSRotationTest, OnlineEventWithNothingPendingReportsTheAccountsAndStopsObserving) {
    storeManagedAccounts();
    storePolicy();
    monitor();
    service().start();
    const auto observing = observers();
    // A rotation that does not wait for the network observes it afterwards.
    fireTrigger();
    ASSERT_TRUE(waitForLog(kRotationDone));
    EXPECT_EQ(observers(), observing + 1);
    const auto reports = posts().size();

    networkChanges(true);
    ASSERT_TRUE(waitForLog("LAPS data updated to server successfully: true - "));
    EXPECT_TRUE(logged(LogLevel::INFO,
                       "No missed rotation, skipping password rotation and "
                       "updating latest LAPs Data"));
    EXPECT_EQ(observers(), observing);
    ASSERT_EQ(posts().size(), reports + 1);
    EXPECT_NE(posts().back().find("<Status>Unchanged</Status>"), std::string::npos);
}

TEST_F(LAPSRotationTest, RotationsArrivingTogetherRunOneAfterAnother) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotateUponUse = true; });
    service().start();
    accounts_->set({.holdChanges = true});

    fireTrigger();
    service().loginSuccess("bob");
    auto request = std::make_shared<std::optional<LAPSOutcome>>();
    auto requestMutex = std::make_shared<std::mutex>();
    service().rotatePasswordWithUserId(
        {"501", "502", "503"}, [request, requestMutex](bool success, const std::string& text) {
            std::lock_guard lock(*requestMutex);
            *request = LAPSOutcome{success, text};
        });

    // Three rotations of three accounts: each round of answers lets the next rotation start.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(testing::pumpMainUntil([&] { return accounts_->heldChanges() == 3; })) << round;
        EXPECT_EQ(accounts_->overlappingChanges(), 0);
        accounts_->releaseChanges();
    }
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        std::lock_guard lock(*requestMutex);
        return request->has_value() && loggedCount(kRotationDone) == 2;
    }));
    EXPECT_EQ(**request, (LAPSOutcome{true, "Passwords rotated successfully"}));
    EXPECT_EQ(accounts_->heldChanges(), 0u);
    expectRowsMatchTheMac({"alice", "bob", "carol"});
}

TEST_F(LAPSRotationTest, PolicyEnabledAfterStartIsObservedOnce) {
    storeManagedAccounts({"alice"});
    storePolicy([](JLAPSModel& policy) { policy.enabled = false; });
    service().start();
    const auto before = observers();

    const auto policy = storePolicy([](JLAPSModel& policy) {
        policy.frequencyPeriod = Period::hours;
        policy.rotationFrequency = 2;
    });
    service().configureSchedular(policy, true);
    service().configureSchedular(policy, true);
    EXPECT_EQ(observers(), before + 1);

    testing::pumpMainUntilIdle();  // the trigger's timer is armed on the main queue
    clock_.advance(2h);
    ASSERT_TRUE(waitForLog(kRotationDone));
    expectRowsMatchTheMac({"alice"});
}

}  // namespace
}  // namespace corvane::laps
