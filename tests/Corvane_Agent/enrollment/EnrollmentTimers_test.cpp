#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

class EnrollmentTimersTest : public testing::EnrollmentTest {
  protected:
    // Advances the clock and waits until the profile check has run `runs` times in all.
    bool advanceUntilProfileRuns(Clock::Duration step, std::size_t runs) {
        clock_.advance(step);
        return testing::pumpMainUntil([&] { return profileChecks() >= runs; });
    }
    // Advances the clock and lets every tick it fired do its work on the service's queue.
    void advanceAndSettle(Clock::Duration step) {
        clock_.advance(step);
        drain();
    }
};

TEST_F(EnrollmentTimersTest, ProfileTimerFollowsItsStoredInterval) {
    for (const auto& [stored, interval] :
         {std::pair{std::optional<double>{}, 30s}, std::pair{std::optional<double>{45.0}, 45s}}) {
        SCOPED_TRACE(interval.count());
        profileChecks_->store(0);
        preferences().remove("PROFILE_CHECK_INTERVAL");
        if (stored) {
            preferences().set("PROFILE_CHECK_INTERVAL", PlistValue(*stored));
        }
        preferences().set("SERVER_CHECK_INTERVAL", PlistValue(100000.0));
        makeService().setIsEnrolled(EnrollmentService::kEnrolled);

        advanceAndSettle(interval - 1s);
        ASSERT_TRUE(advanceUntilProfileRuns(1s, 1));
        ASSERT_TRUE(advanceUntilProfileRuns(interval, 2));
        // No tick came early, and both found the profile (told on the service's queue after the
        // check has been counted).
        EXPECT_EQ(profileChecks(), 2u);
        EXPECT_TRUE(testing::pumpMainUntil([&] { return service_->isMDMProfileFlag(); }));
    }
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Scheduled profile check timmer started. Interval: 30.0"));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Scheduled profile check timmer started. Interval: 45.0"));
}

TEST_F(EnrollmentTimersTest, ServerTimerFollowsItsStoredInterval) {
    storeIdentity(server_.serverPath());
    for (const auto& [stored, interval] : {std::pair{std::optional<double>{}, 300s},
                                           std::pair{std::optional<double>{120.0}, 120s}}) {
        SCOPED_TRACE(interval.count());
        preferences().remove("SERVER_CHECK_INTERVAL");
        if (stored) {
            preferences().set("SERVER_CHECK_INTERVAL", PlistValue(*stored));
        }
        preferences().set("PROFILE_CHECK_INTERVAL", PlistValue(100000.0));
        const auto before = server_.requestCount("/isenrolled");
        server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": true})"));
        server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": true})"));
        makeService().setIsEnrolled(EnrollmentService::kEnrolled);

        advanceAndSettle(interval - 1s);
        clock_.advance(1s);
        ASSERT_TRUE(testing::pumpMainUntil(
            [&] { return server_.requestCount("/isenrolled") == before + 1; }));
        clock_.advance(interval);
        ASSERT_TRUE(testing::pumpMainUntil(
            [&] { return server_.requestCount("/isenrolled") == before + 2; }));
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Schedule server check timmer started. Interval: 300.0"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Schedule server check timmer started. Interval: 120.0"));
}

TEST_F(EnrollmentTimersTest, SecondStartKeepsTheFirstTimer) {
    preferences().set("SERVER_CHECK_INTERVAL", PlistValue(100000.0));
    auto& service = makeService();
    service.setIsEnrolled(EnrollmentService::kEnrolled);
    preferences().set("PROFILE_CHECK_INTERVAL", PlistValue(15.0));
    service.startProfileTimer();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Profile timer ignoring as already schedule"));
    service.startServerTimer();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Server timer ignoring as already schedule"));
    EXPECT_EQ(clock_.pendingCount(), 2u);

    // Still one tick per 30 s, none at 15 s.
    ASSERT_TRUE(advanceUntilProfileRuns(30s, 1));
    ASSERT_TRUE(advanceUntilProfileRuns(30s, 2));
    EXPECT_EQ(profileChecks(), 2u);
}

TEST_F(EnrollmentTimersTest, TicksDoNothingUnlessEnrolled) {
    storeIdentity(server_.serverPath());
    auto& service = makeService();
    for (const int state : {EnrollmentService::kNotEnrolled, EnrollmentService::kUnknown,
                            EnrollmentService::kCheckRunning}) {
        service.setIsEnrolled(state);
        advanceAndSettle(300s);
    }
    // The first tick after the switch to enrolled is the first profile check: none of the
    // ticks before it had started one.
    service.setIsEnrolled(EnrollmentService::kEnrolled);
    ASSERT_TRUE(advanceUntilProfileRuns(30s, 1));
    EXPECT_EQ(profileChecks(), 1u);
    EXPECT_EQ(server_.requestCount("/isenrolled"), 0u);
}

TEST_F(EnrollmentTimersTest, LostProfileAsksTheServerOnce) {
    storeIdentity(server_.serverPath());
    preferences().set("SERVER_CHECK_INTERVAL", PlistValue(100000.0));
    server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": true})"));
    makeService().setIsEnrolled(EnrollmentService::kEnrolled);

    ASSERT_TRUE(advanceUntilProfileRuns(30s, 1));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return service_->isMDMProfileFlag(); }));

    setProfileInstalled(false);
    clock_.advance(30s);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->has(LogLevel::WARN,
                         "Profile not found. Going to server to check enrollment status");
    }));
    ASSERT_TRUE(server_.waitForRequests("/isenrolled", 1));
    // The reply is judged with the profile gone: the clean-up runs.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return calls_.count("stopHMAC") == 1; }));
    EXPECT_FALSE(service_->isMDMProfileFlag());

    const auto runs = profileChecks();
    ASSERT_TRUE(advanceUntilProfileRuns(30s, runs + 1));
    ASSERT_TRUE(advanceUntilProfileRuns(30s, runs + 2));
    testing::pumpMainUntilIdle();
    EXPECT_EQ(server_.requestCount("/isenrolled"), 1u);
}

// The display's thread is inside a main-queue block that does not end (a stopped X server): the
// server timer still asks the server, and an answer of "not enrolled" still runs the clean-up.
TEST_F(EnrollmentTimersTest, ServerCheckAndItsCleanUpRunWhileTheMainQueueIsHeld) {
    storeIdentity(server_.serverPath());
    preferences().set("PROFILE_CHECK_INTERVAL", PlistValue(100000.0));
    server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": false})"));
    makeService().setIsEnrolled(EnrollmentService::kEnrolled);
    testing::HeldMainQueue display;

    clock_.advance(300s);
    ASSERT_TRUE(server_.waitForRequests("/isenrolled", 1));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (calls_.count("stopHMAC") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(calls_.count("stopHMAC"), 1u);
    EXPECT_TRUE(service_->isAlreadyUnenrolled());
    display.release();
}

TEST_F(EnrollmentTimersTest, RestartPicksUpTheNewInterval) {
    preferences().set("SERVER_CHECK_INTERVAL", PlistValue(100000.0));
    makeService().setIsEnrolled(EnrollmentService::kEnrolled);
    preferences().set("PROFILE_CHECK_INTERVAL", PlistValue(15.0));
    service_->restartProfileTimer();
    ASSERT_TRUE(advanceUntilProfileRuns(15s, 1));
    EXPECT_FALSE(log_->contains("Profile timer ignoring as already schedule"));
}

}  // namespace
}  // namespace corvane
