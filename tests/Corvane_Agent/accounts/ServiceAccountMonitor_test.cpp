#include <gtest/gtest.h>

#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Status = ServiceAccountStatus;

class ServiceAccountMonitorTest : public ::testing::Test {
  protected:
    void TearDown() override {
        testing::pumpMainUntilIdle();
        recorder_->uninstall();
    }

    // Moves the clock a minute at a time, letting the service's queue run each tick; the monitor's
    // timer, armed on that queue, is there before the clock first moves.
    void minutesPass(int minutes) {
        bed_.settleQueue();
        for (int minute = 0; minute < minutes; ++minute) {
            bed_.clock.advance(60s);
            bed_.settleQueue();
        }
    }
    int linesWith(const std::string& fragment) const {
        int count = 0;
        for (const auto& entry : recorder_->entries()) {
            count += entry.message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    testing::ServiceAccountBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(ServiceAccountMonitorTest, AnAccountGoneAtStartIsDemotedAndForgetsItsPassword) {
    bed_.storeState({2, testing::secondOfJanuary() - 1h, Status::successwithsecuretoken});
    bed_.keychain->setItem(kServiceAccountPasswordItem, "c2VjcmV0");
    bed_.removeAccount();
    auto service = bed_.make();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.posts == 3; }));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "_corvaneserviceaccount user has been deleted."));
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{2, testing::secondOfJanuary(), Status::pending}));
    EXPECT_EQ(bed_.keychain->item(kServiceAccountPasswordItem), std::nullopt);
    EXPECT_EQ(service->lastStatus(), false);
}

TEST_F(ServiceAccountMonitorTest, AMissingAccountIsDemotedOnceAndItsReturnIsOnlyLogged) {
    bed_.storeState({2, testing::secondOfJanuary(), Status::successwithsecuretoken});
    bed_.keychain->setItem(kServiceAccountPasswordItem, "c2VjcmV0");
    auto service = bed_.make();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return service->lastStatus() == true; }));
    testing::settle(service);
    service->scheduleTimer(3600);
    bed_.settleQueue();

    // The monitor's tick demotes the account while nothing runs the main queue, as when a stopped
    // display holds it.
    bed_.removeAccount();
    bed_.clock.advance(60s);
    ASSERT_TRUE(testing::eventually([&] { return bed_.posts == 3; }));
    EXPECT_EQ(bed_.storedState()->status, Status::pending);
    EXPECT_EQ(bed_.keychain->item(kServiceAccountPasswordItem), std::nullopt);
    minutesPass(10);
    EXPECT_EQ(linesWith("user has been deleted."), 1);
    EXPECT_EQ(bed_.posts, 3);
    // The demotion dropped the prompt that was due.
    bed_.clock.advance(1h);
    bed_.settleQueue();
    EXPECT_TRUE(bed_.prompts().empty());

    bed_.directory->records.push_back(testing::fakeUser("_corvaneserviceaccount", "499"));
    minutesPass(1);
    EXPECT_EQ(linesWith("_corvaneserviceaccount user now exists."), 2);
    minutesPass(2);
    EXPECT_EQ(linesWith("user now exists."), 2);
    EXPECT_EQ(bed_.storedState()->status, Status::pending);
    EXPECT_EQ(bed_.posts, 3);
}

TEST_F(ServiceAccountMonitorTest, AccountsNotSetUpAndUnanswerableDirectoriesChangeNothing) {
    const ServiceAccountState failed{4, testing::secondOfJanuary() - 1h, Status::failed};
    bed_.storeState(failed);
    bed_.removeAccount();
    std::weak_ptr<ServiceAccountService> first;
    {
        auto service = bed_.make();
        first = service;
        ASSERT_TRUE(testing::pumpMainUntil([&] { return service->lastStatus() == false; }));
        testing::settle(service);
        minutesPass(3);
    }
    // Gone once the reads it started have reported back.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return first.expired(); }));
    EXPECT_EQ(linesWith("user has been deleted."), 1);
    EXPECT_EQ(bed_.storedState(), failed);
    EXPECT_EQ(bed_.posts, 1);

    const ServiceAccountState ready{1, testing::secondOfJanuary(), Status::successwithsecuretoken};
    bed_.storeState(ready);
    bed_.keychain->setItem(kServiceAccountPasswordItem, "c2VjcmV0");
    bed_.directory->queryFails = true;
    auto service = bed_.make();
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return linesWith("Could not ask the directory") == 1; }));
    testing::settle(service);
    minutesPass(10);
    EXPECT_EQ(linesWith("Could not ask the directory whether _corvaneserviceaccount exists: "), 11);
    EXPECT_EQ(service->lastStatus(), std::nullopt);
    EXPECT_EQ(bed_.storedState(), ready);
    EXPECT_TRUE(bed_.keychain->item(kServiceAccountPasswordItem).has_value());
    EXPECT_EQ(linesWith("user has been deleted."), 1);
}

TEST_F(ServiceAccountMonitorTest, ASecondScheduleReplacesTheFirstAndThePromptComesOnce) {
    auto service = bed_.make();
    service->scheduleTimer(3600);
    service->scheduleTimer(60);
    bed_.settleQueue();
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "timer scheduling with : 3600.0"));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "timer scheduling with : 60.0"));

    bed_.clock.advance(59s);
    bed_.settleQueue();
    EXPECT_TRUE(bed_.prompts().empty());
    bed_.clock.advance(1s);
    bed_.settleQueue();
    EXPECT_EQ(bed_.prompts(), std::vector<bool>{false});
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Timer fired - showing service account prompt"));
    bed_.clock.advance(2h);
    bed_.settleQueue();
    EXPECT_EQ(bed_.prompts().size(), 1u);
}

}  // namespace
}  // namespace corvane
