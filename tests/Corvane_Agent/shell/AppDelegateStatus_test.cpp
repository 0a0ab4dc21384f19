#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>

#include "Corvane_Agent/enrollment/DeviceNameHelper.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

const std::string kConfirming = R"({"Result": true, "DeviceId": "DEV-7"})";

class StatusSwitchTest : public testing::ShellTest {
  protected:
    StatusSwitchTest() {
        storeIdentity(server_.serverPath());
        // Posts join the log, so one trace shows their order against the log lines.
        for (const char* name : {"refresh", "dismissEnrollVC", "refreshEnrollStatus"}) {
            notifications_.addObserver(name, nullptr, [name](const Notification&) {
                LOG_INFO(std::string("[Posted] ") + name);
            });
        }
    }
    void waitForSwitch(std::size_t switches) {
        ASSERT_TRUE(testing::pumpMainUntil(
            [&] {
                const auto lines = messages();
                return static_cast<std::size_t>(
                           std::count(lines.begin(), lines.end(), "refresh reached")) >= switches;
            },
            std::chrono::seconds(30)));
        testing::pumpMainUntilIdle();
    }
};

TEST_F(StatusSwitchTest, TwoRequestsAtOnceFromTwoThreadsGiveOneStatusCheck) {
    server_.enqueueReply("/isenrolled", Reply::held(200, kConfirming));
    AppDelegate& shell = delegate();
    std::barrier start(2);
    auto ask = [&] {
        start.arrive_and_wait();
        shell.refreshEnrollStatus();
    };
    std::thread first(ask);
    std::thread second(ask);
    first.join();
    second.join();
    ASSERT_TRUE(server_.waitForHeld(1));
    shell.refreshEnrollStatus();
    server_.releaseReplies();
    waitForSwitch(1);
    EXPECT_EQ(server_.requestCount("/isenrolled"), 1u);
    EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kEnrolled);

    // The check's end frees the way for the next one.
    server_.enqueueReply("/isenrolled", Reply::with(200, kConfirming));
    shell.refreshEnrollStatus();
    waitForSwitch(2);
    EXPECT_EQ(server_.requestCount("/isenrolled"), 2u);
}

TEST_F(StatusSwitchTest, AnswerPicksTheSetUpAfterRefreshReachedAndRefresh) {
    struct Case {
        const char* name;
        Reply reply;
        int state;
        std::string firstEffect;
        bool enrolledSetUp;
        bool unenrolledSetUp;
    };
    const std::vector<Case> cases = {
        {"enrolled", Reply::with(200, kConfirming), EnrollmentService::kEnrolled,
         "[Posted] dismissEnrollVC", true, false},
        {"not enrolled", Reply::with(200, R"({"Result": false})"), EnrollmentService::kNotEnrolled,
         "[StandIn] GlimtData::removeOSLoginConfig", false, true},
        {"server error with the profile", Reply::with(500, kConfirming),
         EnrollmentService::kUnknown, "[Posted] dismissEnrollVC", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.reset();
        setProfileInstalled(true);
        server_.enqueueReply("/isenrolled", c.reply);
        AppDelegate& shell = delegate();
        shell.startAutoRefreshTimer();
        const auto from = log_->entries().size();
        shell.refreshEnrollStatus();
        waitForSwitch(1 + static_cast<std::size_t>(&c - cases.data()));
        // The answer's set-up runs on the enrollment service's queue, where the switch came.
        service_->queue().sync([] {});
        // The enrolled set-up arms the device-information timer on the start timers' queue.
        deps_.startTimerQueue().sync([] {});

        const auto lines = messages(from);
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        const auto reached = at("refresh reached");
        ASSERT_LT(reached, static_cast<long>(lines.size()));
        EXPECT_LT(reached, at("[Posted] refresh"));
        EXPECT_LT(at("[Posted] refresh"), at(c.firstEffect));
        EXPECT_LT(at(c.firstEffect), static_cast<long>(lines.size()));
        EXPECT_EQ(service_->isEnrolled(), c.state);
        EXPECT_EQ(shell.hasDeviceInfoTimer(), c.enrolledSetUp);
        // Only the enrolled set-up and status 2 end the enrollment window's profile watch.
        EXPECT_EQ(shell.hasAutoRefreshTimer(), c.unenrolledSetUp);
        EXPECT_EQ(at("Setting up password rotation for the unenrolled state") <
                      static_cast<long>(lines.size()),
                  c.unenrolledSetUp);
    }
}

TEST_F(StatusSwitchTest, ProfileLookAsksForACheckOnlyWhenProfileAndStateDisagree) {
    struct Case {
        bool profile;
        int state;
        bool asks;
    };
    const std::vector<Case> cases = {
        {true, EnrollmentService::kNotEnrolled, true},
        {true, EnrollmentService::kUnknown, true},
        {true, EnrollmentService::kEnrolled, false},
        {false, EnrollmentService::kEnrolled, true},
        {false, EnrollmentService::kNotEnrolled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + std::to_string(c.state));
        setProfileInstalled(c.profile);
        service_->setIsEnrolled(c.state);
        const auto from = log_->entries().size();
        delegate().checkForEnrolProfile();
        ASSERT_TRUE(testing::pumpMainUntil([&] {
            const auto lines = messages(from);
            return std::find(lines.begin(), lines.end(), "[Posted] refreshEnrollStatus") !=
                       lines.end() ||
                   std::find(lines.begin(), lines.end(),
                             "Enroll status: " + std::to_string(c.state)) != lines.end();
        }));
        const auto lines = messages(from);
        const auto refresh = std::find(lines.begin(), lines.end(), "[Posted] refresh");
        const auto status = std::find(lines.begin(), lines.end(), "[Posted] refreshEnrollStatus");
        EXPECT_EQ(status != lines.end(), c.asks);
        if (c.asks) {
            EXPECT_LT(refresh, status);
        }
    }
}

class EnrollmentSlotTest : public testing::ShellTest {};

// The wiring's services ask the enrollment service in its slot, and EnrollmentService::shared()
// hands out that same one: a service set in its place replaces it for all of them.
TEST_F(EnrollmentSlotTest, WiredServicesAndTheAccessorFollowTheSlot) {
    const auto rename = [&] {
        std::string result;
        deps_.deviceNameHelper().sendDeviceNameToServer(
            "Mac", false, [&](const std::string& answer) { result = answer; });
        return result;
    };
    service_->setIsEnrolled(EnrollmentService::kNotEnrolled);
    EXPECT_EQ(&EnrollmentService::shared(), service_.get());
    EXPECT_EQ(rename(), "Device is offline or Not Enrolled");

    deps_.setEnrollment(nullptr);
    makeService().setIsEnrolled(EnrollmentService::kEnrolled);
    deps_.setEnrollment(service_);
    EXPECT_EQ(&EnrollmentService::shared(), service_.get());
    // Enrolled now, but no device ID is stored: still nothing is sent.
    EXPECT_EQ(rename(), "DeviceId not found");
}

}  // namespace
}  // namespace corvane
