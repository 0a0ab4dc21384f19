#include "platform/ui/qt/core/FreedesktopNotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QEvent>
#include <algorithm>
#include <regex>

#include "Corvane_Agent/core/NotificationCenterUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/ui/qt/FakeNotificationServer.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/bus/PrivateSessionBus.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationServer;
using testing::processEventsUntil;

constexpr const char* kDomain = "com.brimlow.Corvane.NotificationCenter";

// The agent's notification entry points over the real backend, on a private bus with a fake
// notification service.
class FreedesktopNotificationCenterTest : public ::testing::Test {
  protected:
    ~FreedesktopNotificationCenterTest() override {
        center_.reset();
        // The backend's Qt side goes on the loop's next turn; let it go before the bus does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server_.reset();
        log_->uninstall();
    }

    FakeNotificationServer& serve() {
        server_ = std::make_unique<FakeNotificationServer>(bus_.connect("service"));
        return *server_;
    }

    // Shows a notification through the agent's entry point and waits for its completion, which
    // must come once, on the main loop.
    std::optional<Error> show(const std::string& title, const std::optional<std::string>& body,
                              const std::optional<std::string>& identifier, double interval) {
        return show(util_, title, body, identifier, interval);
    }
    std::optional<Error> show(NotificationCenterUtil& util, const std::string& title,
                              const std::optional<std::string>& body,
                              const std::optional<std::string>& identifier, double interval) {
        int calls = 0;
        bool onMain = false;
        std::optional<Error> result;
        util.showNotificationWithBody(title, body, identifier, interval,
                                      [&](std::optional<Error> error) {
                                          ++calls;
                                          onMain = isMainThread();
                                          result = std::move(error);
                                      });
        EXPECT_TRUE(processEventsUntil([&] { return calls > 0; }));
        MainRunLoop::runPending();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        return result;
    }

    // Until the centre lists `identifier` as shown: the service's answer comes after the
    // service has seen the request.
    bool waitUntilDelivered(const std::string& identifier) {
        struct Query {
            bool asking = false;
            bool found = false;
        };
        const auto query = std::make_shared<Query>();
        return processEventsUntil([&] {
            if (!query->asking) {
                query->asking = true;
                center_->getDeliveredNotifications(
                    [query, identifier](std::vector<ui::NotificationRequest> delivered) {
                        const bool found = std::any_of(
                            delivered.begin(), delivered.end(),
                            [&](const auto& request) { return request.identifier == identifier; });
                        DispatchQueue::main().async([query, found] {
                            query->found = found;
                            query->asking = false;
                        });
                    });
            }
            return query->found;
        });
    }

    bool waitForRequests(std::size_t count) {
        return processEventsUntil([&] { return server_->requests().size() >= count; });
    }

    testing::PrivateSessionBus bus_;
    ManualClock clock_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::unique_ptr<FakeNotificationServer> server_;
    std::shared_ptr<ui::qt::FreedesktopNotificationCenter> center_ =
        std::make_shared<ui::qt::FreedesktopNotificationCenter>(bus_.connect("agent"), clock_);
    NotificationCenterUtil util_{{center_, [this] { return clock_.now() + 250ms; }}};
};

TEST_F(FreedesktopNotificationCenterTest, RefusedInputLeavesTheServiceUnasked) {
    serve();
    const std::pair<std::string, double> cases[] = {
        {" \t\r\n", 0},
        {"Rights granted", -1},
    };
    const std::string descriptions[] = {
        "Invalid input: Title cannot be empty",
        "Invalid input: Time interval cannot be negative",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(show(cases[i].first, "body", "jit", cases[i].second),
                  (Error{kDomain, 1003, descriptions[i]}))
            << i;
    }
    EXPECT_EQ(server_->informationRequests(), 0);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(FreedesktopNotificationCenterTest, WithoutServiceNotificationsAreNotPermitted) {
    EXPECT_EQ(show("Rights granted", std::nullopt, "jit", 0),
              (Error{kDomain, 1001, "Notification permission not granted"}));

    serve();
    EXPECT_EQ(show("Rights granted", std::nullopt, "jit", 0), std::nullopt);
    EXPECT_EQ(server_->informationRequests(), 1);

    // Nor without a bus at all, as on a desktop session without one.
    const QString noBus = QStringLiteral("no bus");
    auto unconnected = std::make_shared<ui::qt::FreedesktopNotificationCenter>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), noBus), clock_);
    NotificationCenterUtil util{{unconnected, [this] { return clock_.now(); }}};
    EXPECT_EQ(show(util, "Rights granted", std::nullopt, "jit", 0),
              (Error{kDomain, 1001, "Notification permission not granted"}));
    unconnected.reset();
    QDBusConnection::disconnectFromBus(noBus);
}

TEST_F(FreedesktopNotificationCenterTest, RefusedRequestCarriesTheBusMessage) {
    serve().refuseNext("org.freedesktop.Notifications.Error.Refused", "Do not disturb is on");
    EXPECT_EQ(show("Rights granted", std::nullopt, "jit", 0),
              (Error{kDomain, 1004, "Failed to schedule notification: Do not disturb is on"}));
    EXPECT_TRUE(server_->onScreen().empty());
}

TEST_F(FreedesktopNotificationCenterTest, RequestReachesTheServiceAsTheAgentsNotification) {
    serve();
    EXPECT_EQ(show(" Rights granted ", " \n ", std::nullopt, 0), std::nullopt);

    ASSERT_EQ(server_->requests().size(), 1u);
    const auto& request = server_->requests()[0];
    EXPECT_EQ(request.appName, "Corvane Agent");
    EXPECT_EQ(request.replacesId, 0u);
    EXPECT_EQ(request.appIcon, "");
    EXPECT_EQ(request.summary, " Rights granted ");
    EXPECT_EQ(request.body, "") << "a body of blanks is left out";
    EXPECT_EQ(request.actions, (QStringList{"default", "Open"}));
    EXPECT_TRUE(request.hints.isEmpty());
    EXPECT_EQ(request.expireTimeout, -1);

    const auto entries = log_->entries();
    const auto scheduled = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
        return entry.message.starts_with("Successfully scheduled notification");
    });
    ASSERT_NE(scheduled, entries.end());
    EXPECT_TRUE(std::regex_match(scheduled->message,
                                 std::regex("Successfully scheduled notification ' Rights "
                                            "granted ' with ID 'Notification-1704067200\\.25-"
                                            "[0-9A-F]{8}'")))
        << scheduled->message;
}

TEST_F(FreedesktopNotificationCenterTest, DelayedRequestArrivesOnTheClockAndSameIdReplacesIt) {
    serve();
    EXPECT_EQ(show("First", "Rights end in 5 minutes", "jit_notice", 5), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully scheduled notification 'First' with ID "
                          "'jit_notice' (delayed by 5.0s)"));
    EXPECT_TRUE(server_->requests().empty());

    clock_.advance(4999ms);
    EXPECT_EQ(clock_.pendingCount(), 1u) << "not due yet";
    clock_.advance(1ms);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server_->requests()[0].summary, "First");
    EXPECT_EQ(server_->requests()[0].body, "Rights end in 5 minutes");

    EXPECT_EQ(show("Second", std::nullopt, "jit_notice", 0), std::nullopt);
    ASSERT_EQ(server_->requests().size(), 2u);
    EXPECT_EQ(server_->requests()[1].replacesId, server_->requests()[0].id);
    EXPECT_EQ(server_->onScreen().size(), 1u);

    EXPECT_EQ(show("Other", std::nullopt, "other", 0), std::nullopt);
    EXPECT_EQ(server_->requests()[2].replacesId, 0u);
    EXPECT_EQ(server_->onScreen().size(), 2u);
}

TEST_F(FreedesktopNotificationCenterTest, OnlyTheServicesAnswersComeBackWithTheRequest) {
    serve();
    std::vector<ui::NotificationResponse> responses;  // main thread only
    center_->setResponseHandler([&responses](const ui::NotificationResponse& response) {
        DispatchQueue::main().async([&responses, response] { responses.push_back(response); });
    });
    const nlohmann::json userInfo = {{"msgId", "42"}};
    center_->add({"message", {"From IT", "Please restart", userInfo}, 0s}, nullptr);
    center_->add({"notice", {"Notice", ""}, 0s}, nullptr);
    ASSERT_TRUE(waitForRequests(2));
    const uint messageId = server_->requests()[0].id;
    const uint noticeId = server_->requests()[1].id;

    // A peer that does not own the service's name claims a click.
    QDBusConnection agentSide = bus_.connect("probe");
    testing::ActionSignalProbe probe(agentSide);
    QDBusMessage forged = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    forged.setArguments({noticeId, QStringLiteral("default")});
    ASSERT_TRUE(bus_.connect("intruder").send(forged));
    ASSERT_TRUE(processEventsUntil([&] { return probe.count() == 1; }));

    server_->invokeDefaultAction(messageId);
    server_->dismiss(noticeId);
    ASSERT_TRUE(processEventsUntil([&] { return responses.size() >= 2; }));
    // Runs on the centre's queue after every answer handed over before it.
    bool listed = false;
    center_->getDeliveredNotifications([&listed](std::vector<ui::NotificationRequest> delivered) {
        EXPECT_TRUE(delivered.empty());
        DispatchQueue::main().async([&listed] { listed = true; });
    });
    ASSERT_TRUE(processEventsUntil([&] { return listed; }));

    ASSERT_EQ(responses.size(), 2u) << "the forged click is ignored";
    EXPECT_EQ(responses[0].identifier, "message");
    EXPECT_EQ(responses[0].action, ui::NotificationAction::clicked);
    EXPECT_EQ(responses[0].content.title, "From IT");
    EXPECT_EQ(responses[0].content.body, "Please restart");
    EXPECT_EQ(responses[0].content.userInfo, userInfo);
    EXPECT_EQ(responses[1].identifier, "notice");
    EXPECT_EQ(responses[1].action, ui::NotificationAction::closed);
}

// The utility object's notices, shown one second after they are posted.
TEST_F(FreedesktopNotificationCenterTest, UtilityNoticesReachTheService) {
    serve();
    Utility utility;
    UtilityNeighbours services;
    services.clock = &clock_;
    services.notifications = center_;
    utility.setNeighbours(services);

    struct Case {
        const char* name;
        std::function<void()> post;
        const char* summary;
        const char* body;
    };
    const Case cases[] = {
        {"usb allowed", [&] { utility.showUSBModeNotification("Allow"); },
         "USB storage devices are permitted for access or connection.", ""},
        {"usb blocked", [&] { utility.showUSBModeNotification("Block"); },
         "USB storage devices are blocked and cannot be accessed or connected.", ""},
        {"install", [&] { utility.showAppInstallNotification("Zoom,Slack"); },
         "Zoom, Slack application(s) has been deployed for installation on your device.", ""},
        {"message",
         [&] {
             utility.showNotification("mail", {"New message", "Hello"});
         },
         "New message", "Hello"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].post();
        ASSERT_TRUE(processEventsUntil([&] { return clock_.pendingCount() == 1; }))
            << cases[i].name;
        clock_.advance(1s);
        ASSERT_TRUE(waitForRequests(i + 1)) << cases[i].name;
        const auto& request = server_->requests()[i];
        EXPECT_EQ(request.appName, "Corvane Agent") << cases[i].name;
        EXPECT_EQ(request.summary, cases[i].summary) << cases[i].name;
        EXPECT_EQ(request.body, cases[i].body) << cases[i].name;
    }
    EXPECT_EQ(server_->requests()[1].replacesId, server_->requests()[0].id)
        << "one place on screen for the USB mode";

    // A remote session's notice gives way to the closing notice, which goes 20 s after.
    center_->add({"remote_notification", {"Remote session started", ""}, 0s}, nullptr);
    ASSERT_TRUE(waitUntilDelivered("remote_notification"));
    const uint sessionId = server_->requests()[4].id;
    utility.showRemoteSessionClosedNotice(center_);
    ASSERT_TRUE(processEventsUntil([&] {
        return server_->closed() == std::vector<uint>{sessionId} && clock_.pendingCount() == 2;
    }));
    clock_.advance(1s);
    ASSERT_TRUE(waitForRequests(6));
    EXPECT_EQ(server_->requests()[5].summary, "Your administrator has closed remote session");
    ASSERT_TRUE(waitUntilDelivered("remote_notification_close"));
    clock_.advance(19s);
    EXPECT_TRUE(processEventsUntil([&] {
        return server_->closed() == std::vector<uint>{sessionId, server_->requests()[5].id};
    }));
}

}  // namespace
}  // namespace corvane
