#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane_Agent/login_plugin/RestartAlert.h"
#include "platform/datetime/DateFormatter.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/Corvane_Agent/login_plugin/ConditionalAccessTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::login {
namespace {

using corvane::testing::pumpMainUntil;
using corvane::testing::pumpMainUntilIdle;
using testing::ConditionalAccessBed;
using testing::ipReply;

const std::string kIPRequest =
    "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><SubMsgType>"
    "GetIpAddress</SubMsgType><DeviceID>D1</DeviceID><CustomerID>C1</CustomerID></Request>";

class ProbingWindowLayer : public ui::RecordingWindowLayer {
  public:
    ProbingWindowLayer(Clock& clock, std::function<void()> probe)
        : RecordingWindowLayer(clock, OSLoginConditionalAccess::kMainWindowTitle),
          probe_(std::move(probe)) {}
    bool hasWindowTitled(std::string_view title) const override {
        probe_();
        return RecordingWindowLayer::hasWindowTitled(title);
    }

  private:
    const std::function<void()> probe_;
};

class ConditionalAccessCheck : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("TZ", "UTC", 1); }
    void TearDown() override { drop(bed_, ca_); }

    ConditionalAccess enabledWith(std::vector<IPFence> ipFences = {}) {
        ConditionalAccess conditional;
        conditional.deviceCompliance = true;
        conditional.ipFence = std::move(ipFences);
        return conditional;
    }
    void check() {
        ca_->startComplianceCheck();
        pumpMainUntilIdle();
    }
    // Drops a check made on a bed of the test's own before that bed goes: callbacks still queued
    // hold it, and its countdown's timer runs on the bed's clock.
    static void drop(ConditionalAccessBed& bed, std::shared_ptr<OSLoginConditionalAccess>& ca) {
        const std::weak_ptr<OSLoginConditionalAccess> gone = ca;
        ca.reset();
        bed.joinTransport();
        EXPECT_TRUE(pumpMainUntil([&] {
            bed.queue->sync([] {});
            return gone.expired();
        }));
    }
    std::string onlyAlertText() {
        const auto alerts = bed_.alerts();
        return alerts.size() == 1 ? alerts.front().alert->informativeText() : "";
    }

    ConditionalAccessBed bed_;
    std::shared_ptr<OSLoginConditionalAccess> ca_ = bed_.make();
};

TEST_F(ConditionalAccessCheck, OffAsksNothingAndLeavesTheCounter) {
    bed_.preferences->set(OSLoginConditionalAccess::kForcedLoggedOutCountKey,
                          PlistValue(std::int64_t{3}));
    auto disabled = enabledWith();
    disabled.deviceCompliance = false;
    bed_.complianceEnabled = true;  // the record decides when there is one
    bed_.setConditional(disabled);
    check();
    bed_.profile.conditional.reset();
    bed_.complianceEnabled = false;
    check();
    EXPECT_EQ(bed_.postCount(), 0u);
    EXPECT_TRUE(bed_.log->entries().empty());
    EXPECT_EQ(bed_.preferences->integer(OSLoginConditionalAccess::kForcedLoggedOutCountKey), 3);
}

TEST_F(ConditionalAccessCheck, NoFencesStillAsksAndRecordsCompliance) {
    bed_.preferences->set(OSLoginConditionalAccess::kForcedLoggedOutCountKey,
                          PlistValue(std::int64_t{2}));
    bed_.setConditional(enabledWith());
    bed_.replies = {ipReply("203.0.113.7")};
    check();
    ASSERT_EQ(bed_.postCount(), 1u);
    EXPECT_EQ(bed_.posts[0].endpoint, "/deviceservices.ashx");
    EXPECT_EQ(bed_.posts[0].body, kIPRequest);
    EXPECT_EQ(bed_.posts[0].source, "getPublicIP(retryCount:completion:)");
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[CA] Public IP: 203.0.113.7"));
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[CA] No IP Fence Data"));
    EXPECT_TRUE(
        bed_.log->has(LogLevel::INFO, "[CA] All compliance checks passed. No warnings necessary."));
    EXPECT_EQ(bed_.preferences->integer(OSLoginConditionalAccess::kForcedLoggedOutCountKey), 0);
    EXPECT_EQ(bed_.alertCount(), 0u);
}

TEST_F(ConditionalAccessCheck, EmptyRepliesAndTransportErrorsAreAskedOnceMoreAfterFiveSeconds) {
    for (const bool transportError : {false, true}) {
        ConditionalAccessBed bed;
        auto ca = bed.make();
        bed.setConditional(enabledWith({{0, "203.0.113.0", "203.0.113.255"}}));
        const Result<std::string> failure =
            transportError ? Result<std::string>(Error{"Something went wrong", 1, "offline"})
                           : Result<std::string>(std::string("<Response/>"));
        bed.replies = {failure, failure};
        ca->startComplianceCheck();
        pumpMainUntilIdle();
        EXPECT_EQ(bed.postCount(), 1u);
        EXPECT_TRUE(bed.log->has(
            LogLevel::INFO, transportError ? "Retrying in 5 seconds... (1 attempt left)"
                                           : "Received empty response. Retrying in 5 seconds... (1 "
                                             "attempt left)"));
        bed.clock.advance(std::chrono::milliseconds(4999));
        bed.queue->sync([] {});
        EXPECT_EQ(bed.postCount(), 1u);
        bed.clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(pumpMainUntil([&] { return bed.alertCount() == 1; }));
        EXPECT_EQ(bed.postCount(), 2u);
        EXPECT_TRUE(bed.log->has(LogLevel::WARN, "No public IP found"));
        EXPECT_TRUE(bed.log->has(LogLevel::INFO, "[CA] Public IP is empty"));
        if (transportError) {
            EXPECT_TRUE(bed.log->has(LogLevel::ERROR,
                                     "getting IP had an error:Error Domain=Something "
                                     "went wrong Code=1 \"offline\""));
        }
        EXPECT_EQ(bed.alerts().front().alert->informativeText(), ipViolationMessage().front());
        drop(bed, ca);
    }
}

TEST_F(ConditionalAccessCheck, WithoutDeviceOrCustomerIdNothingIsAskedOrDecided) {
    bed_.settings = [](EncryptedSettingKey key) {
        return key == EncryptedSettingKey::deviceId ? std::string("D1") : std::string();
    };
    bed_.setConditional(enabledWith({{0, "203.0.113.10", "203.0.113.20"}}));
    check();
    EXPECT_EQ(bed_.postCount(), 0u);
    EXPECT_TRUE(bed_.log->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_FALSE(bed_.log->contains("[CA] Public IP"));
    EXPECT_EQ(bed_.alertCount(), 0u);
}

TEST_F(ConditionalAccessCheck, IPVerdictsFollowTheFences) {
    struct Row {
        std::vector<IPFence> fences;
        std::string address;
        std::string line;
        bool alert;
    };
    const std::vector<Row> rows = {
        {{{0, "203.0.113.0", "203.0.113.255"}}, "203.0.113.7", "[CA] IP with in the range", false},
        {{{0, "203.0.113.10", "203.0.113.20"}},
         "203.0.113.7",
         "[CA] No Macthed are found [IPFence(ipType: 0, startIP: \"203.0.113.10\", endIP: "
         "\"203.0.113.20\")]",
         true},
        {{{1, "fd00::", "fdff::"}}, "fd12::1", "[CA] IP with in the range", false},
    };
    for (const auto& row : rows) {
        ConditionalAccessBed bed;
        auto ca = bed.make();
        bed.setConditional(enabledWith(row.fences));
        bed.replies = {ipReply(row.address)};
        ca->startComplianceCheck();
        pumpMainUntilIdle();
        if (row.alert) {
            ASSERT_TRUE(pumpMainUntil([&] { return bed.alertCount() == 1; }));
        }
        EXPECT_TRUE(bed.log->has(LogLevel::INFO, row.line)) << row.address;
        EXPECT_EQ(bed.alertCount(), row.alert ? 1u : 0u) << row.address;
        drop(bed, ca);
    }
}

TEST_F(ConditionalAccessCheck, WifiFencesCompareTheNetworkNameExactly) {
    struct Row {
        std::optional<std::string> network;
        bool violates;
    };
    const Row rows[] = {{std::nullopt, false}, {"Office", false}, {"office", true}};
    for (const auto& row : rows) {
        ConditionalAccessBed bed;
        auto ca = bed.make();
        auto conditional = enabledWith();
        conditional.networkFence = {{"Guest"}, {"Office"}};
        bed.setConditional(conditional);
        bed.wifi = row.network;
        std::vector<FenceMessage> warnings;
        ca->isConnectedToSSID(warnings);
        EXPECT_EQ(warnings.size(), row.violates ? 1u : 0u) << row.network.value_or("none");
        if (row.violates) {
            EXPECT_EQ(warnings.front(), wifiViolationMessage());
        }
        EXPECT_EQ(bed.log->contains("[CA] No Wi-Fi interface found."), !row.network.has_value());
    }
}

TEST_F(ConditionalAccessCheck, TimeAndDateFencesAdmitAlternatively) {
    auto conditional = enabledWith();
    conditional.timeFence = {{"09:00", "17:00", {1, 2, 3, 4, 5}}};
    conditional.dateFence = {{"2024/01/01 09:00 AM", "2024/12/31 06:00 PM"}};
    bed_.setConditional(conditional);
    // A Saturday in mid-2024: the time fence refuses, the date fence admits.
    bed_.clock.setNow(
        *DateFormatter("yyyy-MM-dd HH:mm", "en_US_POSIX", "UTC").parse("2024-07-06 23:00"));
    std::vector<FenceMessage> warnings;
    ca_->isCurrentTimeWithinRange(warnings);
    EXPECT_TRUE(warnings.empty());
    conditional.dateFence = {{"2024-01-01 09:00", "2024/12/31 06:00 PM"}};
    bed_.setConditional(conditional);
    ca_->isCurrentTimeWithinRange(warnings);
    EXPECT_EQ(warnings, std::vector<FenceMessage>{timeViolationMessage()});
}

TEST_F(ConditionalAccessCheck, LocationFencesUseTheLastKnownPosition) {
    auto conditional = enabledWith();
    conditional.geoFence = {{"office", 1, 48.0, 11.0, 2, ""}};
    bed_.setConditional(conditional);
    std::vector<FenceMessage> warnings;
    ca_->isWithinGeoFence(warnings);  // no position: passes without a line
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(bed_.log->entries().empty());

    ca_->didUpdateLocations({{10.0, 10.0}, {48.001, 11.0}});
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO,
                              "[CA][LOC] Current Location - Latitude: 48.001, Longitude: "
                              "11.0"));
    ca_->isWithinGeoFence(warnings);
    EXPECT_TRUE(warnings.empty());

    conditional.geoFence.front().geoFenceUnit = 7;
    bed_.setConditional(conditional);
    ca_->isWithinGeoFence(warnings);
    EXPECT_EQ(warnings, std::vector<FenceMessage>{locationViolationMessage()});
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "By default, using meters"));
}

TEST_F(ConditionalAccessCheck, TheProvidersFirstPositionIsKeptAndEndsTheUpdates) {
    const auto provider = std::make_shared<corvane::testing::ScriptedLocationProvider>();
    bed_.locationProvider = provider;
    const auto ca = bed_.make();
    ca->requestLocation();
    provider->moveTo(48.001, 11.0);
    pumpMainUntilIdle();
    ASSERT_TRUE(ca->currentLocation());
    EXPECT_DOUBLE_EQ(ca->currentLocation()->latitude, 48.001);
    EXPECT_EQ(provider->calls(),
              (std::vector<std::string>{"make", "desiredAccuracy -1.000000",
                                        "startUpdatingLocation", "stopUpdatingLocation"}));

    // Updates stopped: a later position does not replace it.
    provider->moveTo(10.0, 10.0);
    pumpMainUntilIdle();
    EXPECT_DOUBLE_EQ(ca->currentLocation()->latitude, 48.001);
}

// Checks answered on transport threads while the position and the host-name flag change on
// another thread: one countdown, and each check's alert on the main queue.
TEST_F(ConditionalAccessCheck, ChecksAnsweredOnTransportThreadsWhileThePositionChanges) {
    bed_.repliesOnTransportThreads = true;
    auto conditional = enabledWith({{0, "203.0.113.10", "203.0.113.20"}});
    conditional.geoFence = {{"office", 1, 48.0, 11.0, 2, ""}};
    bed_.setConditional(conditional);
    bed_.replies = {ipReply("203.0.113.7"), ipReply("203.0.113.15")};
    std::thread positions([this] {
        for (int i = 0; i < 100; ++i) {
            ca_->didUpdateLocations({{i % 2 == 0 ? 48.0 : 10.0, 11.0}});
            ca_->setUpdateHostNameUsingOSLoginProfile(i % 2 == 0);
        }
    });
    ca_->startComplianceCheck();
    ca_->startComplianceCheck();
    positions.join();
    bed_.joinTransport();
    pumpMainUntilIdle();
    EXPECT_EQ(bed_.postCount(), 2u);
    EXPECT_GE(bed_.alertCount(), 1u) << "the address outside the fence";
    EXPECT_TRUE(ca_->timerRunning());
    DispatchQueue::main().async([this] { ca_->invalidateTimer(); });
    pumpMainUntilIdle();
}

TEST_F(ConditionalAccessCheck, TwoViolatedKindsGiveOneAlertWithTheCombinedText) {
    auto conditional = enabledWith({{0, "203.0.113.10", "203.0.113.20"}});
    conditional.networkFence = {{"Office"}};
    bed_.setConditional(conditional);
    bed_.wifi = "Cafe";
    bed_.replies = {ipReply("203.0.113.7")};
    ca_->startComplianceCheck();
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 1; }));
    pumpMainUntilIdle();
    EXPECT_EQ(onlyAlertText(), multipleViolationsMessage().front());
    EXPECT_TRUE(bed_.log->contains("[CA] Two or more condition is violated, "));
}

TEST_F(ConditionalAccessCheck, HighLoggedOutCountStartsTheCountdownBeforeTheAlert) {
    bed_.preferences->set(OSLoginConditionalAccess::kForcedLoggedOutCountKey,
                          PlistValue(std::int64_t{3}));
    bed_.setConditional(enabledWith({{0, "203.0.113.10", "203.0.113.20"}}));
    bed_.replies = {ipReply("203.0.113.7")};
    // Whether a countdown runs when the alert step starts.
    std::optional<bool> runningWhenAlertStarts;
    ProbingWindowLayer probe(bed_.clock, [&] {
        if (!runningWhenAlertStarts) {
            runningWhenAlertStarts = ca_->timerRunning();
        }
    });
    bed_.windowsOverride = &probe;
    ca_ = bed_.make();
    ca_->startComplianceCheck();
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 1; }));
    EXPECT_EQ(runningWhenAlertStarts, true);
    EXPECT_DOUBLE_EQ(ca_->remainingTime(), 5.0);
}

class RestartCountdown : public ConditionalAccessCheck {
  protected:
    void runOut(double seconds, bool pumpMain = true) {
        for (int i = 0; i < static_cast<int>(seconds); ++i) {
            bed_.clock.advance(std::chrono::seconds(1));
            bed_.queue->sync([] {});
            if (pumpMain) {
                pumpMainUntilIdle();
            }
        }
    }
    std::size_t restarts() const {
        std::size_t count = 0;
        for (const auto& call : bed_.helper.calls()) {
            count += call == std::vector<std::string>{"sudo", "shutdown", "-r", "now"};
        }
        return count;
    }
};

TEST_F(RestartCountdown, WarningBringsTheWindowUpCountsDownAndRestartsOnce) {
    DispatchQueue::main().async([this] { ca_->setCountdownSeconds(5); });
    ca_->postWarningOnMainQueue(ipViolationMessage());
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 1; }));
    const auto steps = bed_.windows.stepNames();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[0], "showMainWindow");
    EXPECT_EQ(bed_.windows.activationPolicy(), ui::ActivationPolicy::regular);
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "isActive:-false"));
    EXPECT_EQ(bed_.clock.now(), ManualClock::defaultStart() + std::chrono::seconds(2));
    EXPECT_EQ(onlyAlertText(), ipViolationMessage().front());
    const auto alert = bed_.alerts().front();
    EXPECT_EQ(alert.presentation, ui::AlertPresentation::sheet);
    EXPECT_EQ(alert.alert->messageText(), "Alert!!!");
    EXPECT_EQ(alert.alert->buttonTitle(), "OK");
    alert.alert->alertDidEnd(true);
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "Ok pressed true"));

    runOut(4);
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[WARN] Remaining time: 4.0 seconds"));
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[WARN] Remaining time: 1.0 seconds"));
    EXPECT_EQ(restarts(), 0u);
    runOut(1);
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[WARN] Remaining time: 0.0 seconds"));
    ASSERT_TRUE(
        pumpMainUntil([&] { return bed_.log->contains("[RESTART] setFilePermissionTerminal: "); }));
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[CA] Timer completed! Executing function..."));
    runOut(3);
    EXPECT_EQ(restarts(), 1u);
    EXPECT_FALSE(ca_->timerRunning());

    // Nothing saved after a finished countdown.
    ca_->saveTimerState();
    EXPECT_FALSE(bed_.preferences->real(OSLoginConditionalAccess::kTimerKey).has_value());
}

// Nothing runs the main queue once the countdown has started, as when a stopped display holds it.
TEST_F(RestartCountdown, AStartedCountdownRestartsWhileTheMainQueueIsHeld) {
    ca_->setCountdownSeconds(3);
    ca_->scheduleTimer();
    runOut(2, false);
    EXPECT_EQ(restarts(), 0u);
    runOut(1, false);
    EXPECT_EQ(restarts(), 1u);
    EXPECT_FALSE(ca_->timerRunning());
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[CA] Timer completed! Executing function..."));
}

TEST_F(RestartCountdown, AlertIsModalWithoutAMainWindowAndLogsHowItEnded) {
    bed_.windows.setMainWindowLoadable(false);
    ca_->postWarningOnMainQueue(timeViolationMessage());
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 1; }));
    EXPECT_EQ(bed_.alerts().front().presentation, ui::AlertPresentation::modal);
    DispatchQueue::main().async([this] { ca_->invalidateTimer(); });
    pumpMainUntilIdle();

    struct Row {
        ui::AlertPresentation presentation;
        bool firstButton;
        const char* line;
    };
    const Row rows[] = {
        {ui::AlertPresentation::sheet, true, "Ok pressed true"},
        {ui::AlertPresentation::sheet, false, "Ok pressed false"},
        {ui::AlertPresentation::modal, false, "Ok pressed true"},
    };
    for (const auto& row : rows) {
        RestartAlert(timeViolationMessage(), 5, row.presentation).alertDidEnd(row.firstButton);
        EXPECT_EQ(bed_.log->entries().back().message, row.line);
    }
}

TEST_F(RestartCountdown, TwoWarningsLeaveOneTimerAndOneRestart) {
    DispatchQueue::main().async([this] { ca_->setCountdownSeconds(5); });
    ca_->postWarningOnMainQueue(ipViolationMessage());
    ca_->postWarningOnMainQueue(timeViolationMessage());
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 2; }));
    runOut(10);
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(RestartCountdown, ClearingTheSessionFlagStopsTheCountdown) {
    ca_->setUserSessionTerminated(true);
    ca_->postWarningOnMainQueue(
        {"Your account has been disabled. The system will restart in ", ca_->commonMessage()});
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.alertCount() == 1; }));
    EXPECT_EQ(onlyAlertText(),
              "Your account has been disabled. The system will restart in 60 seconds. Please "
              "save your work to avoid losing any data.");
    runOut(3);
    ca_->setUserSessionTerminated(false);
    DispatchQueue::main().async([this] { ca_->invalidateTimer(); });
    pumpMainUntilIdle();
    runOut(70);
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(RestartCountdown, LoadTimerStateResumesOrGivesOneMinute) {
    const double now = std::chrono::duration<double>(bed_.clock.now().time_since_epoch()).count();
    struct Row {
        std::optional<double> saved, savedAt;
        double expected;
        bool killedLine;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, 5, false},
        {30, now - 10, 20, false},
        {60, now - 86400, 60, true},
    };
    for (const auto& row : rows) {
        ConditionalAccessBed bed;
        auto ca = bed.make();
        if (row.saved) {
            bed.preferences->set(OSLoginConditionalAccess::kTimerKey, PlistValue(*row.saved));
            bed.preferences->set(OSLoginConditionalAccess::kTimestampKey, PlistValue(*row.savedAt));
        }
        ca->setCountdownSeconds(5);
        EXPECT_DOUBLE_EQ(ca->loadTimerState(), row.expected);
        EXPECT_DOUBLE_EQ(ca->remainingTime(), row.expected);
        EXPECT_EQ(bed.log->has(LogLevel::INFO,
                               "[CA] App was killed. Adjusting remaining time to 1 minute."),
                  row.killedLine);
    }
}

TEST_F(RestartCountdown, TerminationSavesTheRemainingSecondsAndTheCheckTimer) {
    const double now = std::chrono::duration<double>(bed_.clock.now().time_since_epoch()).count();
    ca_->saveTimerState();
    ca_->saveCACheckTimerState();
    EXPECT_EQ(bed_.preferences->real(OSLoginConditionalAccess::kTimerKey), 60.0);
    EXPECT_EQ(bed_.preferences->real(OSLoginConditionalAccess::kTimestampKey), now);
    EXPECT_EQ(bed_.preferences->real(OSLoginConditionalAccess::kCACheckTimerKey), 3600.0);
    EXPECT_EQ(bed_.preferences->real(OSLoginConditionalAccess::kCACheckTimestampKey), now);
}

}  // namespace
}  // namespace corvane::login
