#include <gtest/gtest.h>

#include "Corvane_Agent/core/Utility.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ui::NotificationAuthorizationStatus;

class FakePrompt : public RemoteSupportPrompt {
  public:
    std::optional<RemoteSupportPromptDisplayStatus> status;
    void setPromptStatus(RemoteSupportPromptDisplayStatus newStatus) override {
        status = newStatus;
    }
};

class FakeDeviceEventNotice : public DeviceEventNotice {
  public:
    std::vector<std::pair<std::string, std::string>> shown;
    void showDeviceEventAlert(const std::string& eventType, const std::string& minutes) override {
        shown.emplace_back(eventType, minutes);
    }
};

class NotificationsTest : public ::testing::Test {
  protected:
    NotificationsTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.notifications = center_;
        services.windows = windows_;
        services.remoteSupportPrompt = prompt_;
        utility_.setNeighbours(services);
    }
    ~NotificationsTest() override { log_->uninstall(); }

    std::string lastTitle() const {
        const auto added = center_->added();
        return added.empty() ? std::string() : added.back().content.title;
    }
    std::vector<std::string> deliveredIdentifiers() const {
        std::vector<std::string> identifiers;
        for (const auto& request : center_->delivered()) {
            identifiers.push_back(request.identifier);
        }
        return identifiers;
    }

    ManualClock clock_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::shared_ptr<ui::RecordingNotificationCenter> center_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(clock_, std::string(kAgentWindowTitle));
    std::shared_ptr<FakePrompt> prompt_ = std::make_shared<FakePrompt>();
    Utility utility_;
};

TEST_F(NotificationsTest, AppInstallTitleNamesAtMostTwoApps) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a application has been deployed for installation on your device."},
        {"a,b", "a, b application(s) has been deployed for installation on your device."},
        {"a,b,c,d", "a, b +2 application(s) has been deployed for installation on your device."},
        {"a, b", "a,  b application(s) has been deployed for installation on your device."},
    };
    for (const auto& [list, title] : cases) {
        utility_.showAppInstallNotification(list);
        EXPECT_EQ(lastTitle(), title) << list;
    }
    const auto request = center_->added().back();
    EXPECT_EQ(request.identifier, "appInstallNotifier");
    EXPECT_EQ(request.delay, 1s);
    EXPECT_TRUE(request.content.body.empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Notification scheduled successfully."));

    clock_.advance(999ms);
    EXPECT_TRUE(center_->delivered().empty());
    clock_.advance(1ms);
    EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"appInstallNotifier"})
        << "one request per identifier";
}

TEST_F(NotificationsTest, UsbModeIsPermittedOnlyForAllow) {
    utility_.showUSBModeNotification("Allow");
    EXPECT_EQ(lastTitle(), "USB storage devices are permitted for access or connection.");
    utility_.showUSBModeNotification("allow");
    EXPECT_EQ(lastTitle(), "USB storage devices are blocked and cannot be accessed or connected.");
    EXPECT_EQ(center_->added().back().identifier, "USBModeNotification");

    center_->failNextAdd(Error{"UNErrorDomain", 1, "Notifications are not allowed"});
    utility_.showUSBModeNotification("Allow");
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Error scheduling USB notification: Notifications are not allowed"));
}

TEST_F(NotificationsTest, NothingIsShownUnlessAuthorized) {
    for (const auto status :
         {NotificationAuthorizationStatus::denied, NotificationAuthorizationStatus::provisional}) {
        center_->setAuthorizationStatus(status);
        const std::size_t lines = log_->entries().size();
        utility_.showAppInstallNotification("a");
        utility_.showUSBModeNotification("Allow");
        EXPECT_EQ(log_->entries().size(), lines) << "dropped silently";
        utility_.showNotification("mail", {"New message", "Hello"});
        EXPECT_TRUE(center_->added().empty());
        EXPECT_TRUE(
            log_->has(LogLevel::INFO, "Notification Center is not available or not authorized."));
    }

    center_->setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
    utility_.showNotification("mail", {"New message", "Hello"});
    ASSERT_EQ(center_->added().size(), 1u);
    EXPECT_EQ(center_->added()[0].identifier, "mail");
    EXPECT_EQ(center_->added()[0].content.body, "Hello");
    EXPECT_EQ(center_->added()[0].delay, 1s);
}

TEST_F(NotificationsTest, AuthorizationCheckAnswersOnMainQueue) {
    std::vector<bool> answers;
    utility_.checkNotificationAuthorization([&](bool allowed) { answers.push_back(allowed); });
    center_->setAuthorizationStatus(NotificationAuthorizationStatus::provisional);
    utility_.checkNotificationAuthorization([&](bool allowed) { answers.push_back(allowed); });
    EXPECT_TRUE(answers.empty());
    testing::pumpMainUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST_F(NotificationsTest, ClosingNoticeReplacesSessionNoticeAndGoesAfterTwentySeconds) {
    center_->add({"remote_notification", {"Remote session started", ""}, 0s}, nullptr);
    center_->add({"other", {"Other", ""}, 0s}, nullptr);
    clock_.advance(0s);
    ASSERT_EQ(deliveredIdentifiers(), (std::vector<std::string>{"remote_notification", "other"}));

    utility_.showRemoteSessionClosedNotice(center_);
    EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"other"});
    clock_.advance(1s);
    EXPECT_EQ(deliveredIdentifiers(),
              (std::vector<std::string>{"other", "remote_notification_close"}));
    EXPECT_EQ(center_->delivered().back().content.title,
              "Your administrator has closed remote session");
    clock_.advance(18s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(deliveredIdentifiers().size(), 2u);
    clock_.advance(1s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(deliveredIdentifiers(), std::vector<std::string>{"other"});
}

TEST_F(NotificationsTest, AlertOpensAgentWindowFirstAndWaitsOneSecond) {
    const auto start = clock_.now();
    utility_.showDeviceActivityAlert("Restart", "Your Mac restarts in 10 minutes", "Heads up", 5,
                                     false, ui::AlertSize::small);

    EXPECT_EQ(
        windows_->stepNames(),
        (std::vector<std::string>{"showMainWindow", "setActivationPolicy(regular)",
                                  "bringWindowsToFront(Corvane Agent)", "activateIgnoringOtherApps",
                                  "setActivationPolicy(regular)", "activateIgnoringOtherApps",
                                  "presentDeviceActivityAlert"}));
    EXPECT_EQ(windows_->steps()[3].at, start);
    EXPECT_EQ(windows_->steps().back().at, start + 1s);
    EXPECT_EQ(prompt_->status, RemoteSupportPromptDisplayStatus::Displaying);
    ui::DeviceActivityAlert expected;
    expected.alertTypeValue = "Restart";
    expected.alertMsgValue = "Your Mac restarts in 10 minutes";
    expected.alertTitle = "Heads up";
    expected.windowSize = ui::AlertSize::small;
    expected.autoDismiss = true;
    expected.counterDown = 5;
    expected.hasDelegate = true;
    EXPECT_EQ(windows_->alerts(), std::vector<ui::DeviceActivityAlert>{expected});
}

TEST_F(NotificationsTest, AlertOnTheMainThreadWaitsOnAMainLoopTimer) {
    const auto start = clock_.now();
    DispatchQueue::main().async([&] {
        utility_.showDeviceActivityAlert("Sleep", "m", std::nullopt, -1, false, std::nullopt);
    });
    testing::pumpMainUntilIdle();
    EXPECT_EQ(clock_.now(), start) << "the main thread is not put to sleep";
    EXPECT_EQ(windows_->stepNames().back(), "activateIgnoringOtherApps");
    EXPECT_TRUE(windows_->alerts().empty());
    EXPECT_EQ(prompt_->status, std::nullopt);

    clock_.advance(999ms);
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(windows_->alerts().empty());
    clock_.advance(1ms);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(
        windows_->stepNames(),
        (std::vector<std::string>{"showMainWindow", "setActivationPolicy(regular)",
                                  "bringWindowsToFront(Corvane Agent)", "activateIgnoringOtherApps",
                                  "setActivationPolicy(regular)", "activateIgnoringOtherApps",
                                  "presentDeviceActivityAlert"}));
    EXPECT_EQ(windows_->steps().back().at, start + 1s);
    ASSERT_EQ(windows_->alerts().size(), 1u);
    EXPECT_FALSE(windows_->alerts()[0].autoDismiss);
    EXPECT_EQ(prompt_->status, RemoteSupportPromptDisplayStatus::Displaying);
}

TEST_F(NotificationsTest, AlertCountdownFollowsCounterAndAfterTen) {
    windows_->openWindow(std::string(kAgentWindowTitle));
    windows_->setMainTabAcceptsAlertResults(false);
    const auto start = clock_.now();
    utility_.showDeviceActivityAlert("Sleep", "m", std::nullopt, 3, true, std::nullopt);
    utility_.showDeviceActivityAlert("Sleep", "m", std::nullopt, -1, false, std::nullopt);
    utility_.showDeviceActivityAlert("Sleep", "m", std::nullopt, 7, false, std::nullopt);

    const auto alerts = windows_->alerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_TRUE(alerts[0].autoDismiss);
    EXPECT_EQ(alerts[0].counterDown, 10);
    EXPECT_FALSE(alerts[1].autoDismiss);
    EXPECT_TRUE(alerts[2].autoDismiss);
    EXPECT_EQ(alerts[2].counterDown, 7);
    EXPECT_FALSE(alerts[0].hasDelegate);
    EXPECT_EQ(alerts[0].alertTitle, std::nullopt);
    EXPECT_EQ(alerts[0].windowSize, std::nullopt);
    EXPECT_EQ(clock_.now(), start) << "an open agent window is not waited for";
    EXPECT_EQ(windows_->stepNames().front(), "setActivationPolicy(regular)");
}

TEST_F(NotificationsTest, DelayedNoticeWaitsOnlyForAFreshWindow) {
    FakeDeviceEventNotice handler;
    utility_.showDeviceActivityAlertAfterDelay(handler, "shutdown", 5);
    EXPECT_EQ(windows_->stepNames().front(), "showMainWindow");
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(handler.shown.empty());
    clock_.advance(1s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(handler.shown, (std::vector<std::pair<std::string, std::string>>{{"shutdown", "5"}}));

    utility_.showDeviceActivityAlertAfterDelay(handler, "reboot", 2);
    EXPECT_EQ(handler.shown.size(), 2u) << "shown at once over the open window";
    EXPECT_EQ(handler.shown.back(), (std::pair<std::string, std::string>{"reboot", "2"}));
}

}  // namespace
}  // namespace corvane
