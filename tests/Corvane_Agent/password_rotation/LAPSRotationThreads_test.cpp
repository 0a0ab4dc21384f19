#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

constexpr const char* kThreadsRotationDone =
    "Password rotation completed with status: true - All passwords rotated successfully";
constexpr const char* kThreadsReportStarted =
    "No missed rotation, skipping password rotation and updating latest LAPs Data";
constexpr const char* kThreadsReportDone = "LAPS data updated to server successfully: true - ";

class LAPSRotationThreadsTest : public testing::LAPSRotationTest {
  protected:
    LAPSRotationThreadsTest() {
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

    std::shared_ptr<reachability::ManualTarget> target_ =
        std::make_shared<reachability::ManualTarget>();
    std::shared_ptr<Reachability> monitor_;
};

TEST_F(LAPSRotationThreadsTest, FiringLoginAndNetworkChangeFromThreeThreads) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotateUponUse = true; });
    service().start();
    const auto observing = observers();

    std::thread firing([&] { notifications_.post("LAPSScheduler_Trigger"); });
    std::thread login([&] { service().loginSuccess("alice"); });
    std::thread network([&] { target_->report(reachability::kReachable); });
    firing.join();
    login.join();
    network.join();

    ASSERT_TRUE(testing::pumpMainUntil([&] { return loggedCount(kThreadsRotationDone) == 2; }));
    // Each rotation observes the network until the next online event; end that observation.
    while (observers() > observing) {
        // Only a change of the flags is announced: offline first, then online again.
        target_->report(reachability::kReachable | reachability::kConnectionRequired);
        target_->report(reachability::kReachable);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return observers() == observing; }));
    }
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return loggedCount(kThreadsReportDone) == loggedCount(kThreadsReportStarted); }));
    for (const auto& user : stored()) {
        EXPECT_EQ(user.password, accounts_->passwordOf(user.username)) << user.username;
    }
}

}  // namespace
}  // namespace corvane::laps
