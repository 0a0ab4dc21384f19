#include <gtest/gtest.h>

#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"

namespace corvane::remote_support::testing {
namespace {

using Status = RemoteSupportPromptDisplayStatus;

TEST_F(RemoteServiceTest, OptionsAreStoredByNameAndUnknownValuesRepaired) {
    const std::pair<int, const char*> numbers[] = {
        {0, "Allow"}, {1, "Deny"}, {2, "Prompt"}, {3, "AllowSilently"}};
    for (const auto& [number, name] : numbers) {
        UserDefaults::standard().set("CurrentRemoteSupportPromptOption", "DenyTillReboot");
        service_->setRemoteSupportOption(number);
        EXPECT_EQ(stored("CurrentRemoteSupportOption"), name);
        EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowThisTime") << name;
    }
    UserDefaults::standard().set("CurrentRemoteSupportPromptOption", "AllowTillReboot");
    service_->setRemoteSupportOption(3);
    EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowThisTime") << "same value too";

    for (const char* bad : {"", "allow", "Bogus"}) {
        UserDefaults::standard().set("CurrentRemoteSupportOption", std::string(bad));
        UserDefaults::standard().set("CurrentRemoteSupportPromptOption", std::string(bad));
        EXPECT_EQ(service_->getCurrentRemoteSupportOption(), RemoteSupportOption::Allow) << bad;
        EXPECT_EQ(service_->getCurrentPromptOption(), RemoteSupportPromptOptions::AllowThisTime);
        EXPECT_EQ(stored("CurrentRemoteSupportOption"), "Allow");
        EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowThisTime");
    }
    UserDefaults::standard().remove("CurrentRemoteSupportOption");
    UserDefaults::standard().remove("CurrentRemoteSupportPromptOption");
    EXPECT_EQ(service_->getCurrentRemoteSupportOption(), RemoteSupportOption::Allow);
    EXPECT_EQ(service_->getCurrentPromptOption(), RemoteSupportPromptOptions::AllowThisTime);
    EXPECT_EQ(stored("CurrentRemoteSupportOption"), "Allow");
    EXPECT_EQ(stored("CurrentRemoteSupportPromptOption"), "AllowThisTime");
}

TEST_F(RemoteServiceTest, RequestsByMake) {
    const std::size_t lines = log_->entries().size();
    request(std::nullopt, "s1");
    request("2", std::nullopt);
    EXPECT_TRUE(factory_->made.empty());
    EXPECT_EQ(log_->entries().size(), lines) << "ignored without a log line";

    service_->setRemoteSupportOption(0);
    request("3", "direct", "g3");
    EXPECT_EQ(factory_->made, std::vector<std::string>{"relay 3|direct|g3"});
    EXPECT_EQ(service_->directSessions().size(), 1u);
    EXPECT_TRUE(service_->promptRemoteSupportSocketObjects().empty());
    EXPECT_EQ(indicators_.count(), 0);
    EXPECT_EQ(notices(), 0);
    request("3", "noguid", std::nullopt);
    EXPECT_EQ(factory_->made.size(), 1u) << "a make 3 request without a guid starts nothing";
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Remote support request without a socket guid: noguid"));

    service_->setRemoteSupportOption(1);
    service_->setPromptStatusNow(Status::Displayed);
    request("4", "v1", std::nullopt, std::nullopt, "room", "wss://signal");
    EXPECT_EQ(service_->promptStatus(), Status::NotDisplayed);
    EXPECT_EQ(launcher_->launches, 1);
    EXPECT_EQ(journal(),
              std::vector<std::string>{"v2: handleNextGenRequest 4|wss://signal|v1|room|"});
    EXPECT_EQ(service_->arrayRemoteSupportWebSocketObjects().size(), 1u);

    service_->addPeerId("v1");
    service_->setPromptStatusNow(Status::Displayed);
    request("4", "v2x");
    EXPECT_EQ(service_->promptStatus(), Status::Displayed) << "a V2 session is running";

    request("2", "a");
    request("2", "a");
    ASSERT_EQ(service_->promptRemoteSupportSocketObjects().size(), 2u)
        << "both of a's waiters; the V2 object's id differs";
    request("1", "b");
    std::vector<std::string> waiters;
    for (const auto& waiter : service_->promptRemoteSupportSocketObjects()) {
        waiters.push_back(waiter->sessionId());
    }
    EXPECT_EQ(waiters, std::vector<std::string>{"b"});
    EXPECT_EQ(service_->arrayRemoteSupportWebSocketObjects().size(), 4u);
}

TEST_F(RemoteServiceTest, IndicatorAndNoticeByOptionAndTransport) {
    struct Case {
        int option;
        const char* make;
        bool raised;
    };
    const Case cases[] = {
        {0, "2", true},  {0, "4", true},  {3, "2", false}, {3, "4", false},
        {1, "2", false}, {1, "4", false}, {2, "2", false}, {2, "4", false},
    };
    int id = 0;
    for (const auto& c : cases) {
        service_->setRemoteSupportOption(c.option);
        const int before = indicators_.count();
        const int noticesBefore = notices();
        request(c.make, "s" + std::to_string(++id));
        const int expected = c.raised ? 1 : 0;
        EXPECT_EQ(indicators_.count() - before, expected) << c.option << " make " << c.make;
        EXPECT_EQ(notices() - noticesBefore, expected) << c.option << " make " << c.make;
    }

    service_->setRemoteSupportOption(0);
    service_->addPeerId("running");
    const int before = indicators_.count();
    request("4", "running");
    EXPECT_EQ(indicators_.count(), before) << "a V2 session id already among peerIds";
}

TEST_F(RemoteServiceTest, AllowRaisesOncePerRelaySessionAndClearsAStaleSilentMark) {
    service_->setRemoteSupportOption(0);
    UserDefaults::standard().set("RemoteSupportSilently", "RemoteSupportSilently");
    request("2", "first");
    request("2", "first");
    EXPECT_EQ(indicators_.count(), 1);
    EXPECT_EQ(notices(), 1);
    EXPECT_EQ(stored("RemoteSupportSilently"), "");
    request("2", "second");
    EXPECT_EQ(indicators_.count(), 2);
    EXPECT_EQ(notices(), 2);
    ASSERT_EQ(service_->promptRemoteSupportSocketObjects().size(), 1u);
    EXPECT_EQ(service_->promptRemoteSupportSocketObjects()[0]->sessionId(), "second");

    const auto notice = center_->added().back();
    EXPECT_EQ(notice.identifier, "remote_notification");
    EXPECT_EQ(notice.content.title, "Your administrator has taken remote control of your device");
    EXPECT_TRUE(notice.content.body.empty());
    EXPECT_EQ(notice.delay, std::chrono::milliseconds(1000));
}

TEST_F(RemoteServiceTest, NoNoticeAndNoLogWithoutAuthorisation) {
    center_->setAuthorizationStatus(ui::NotificationAuthorizationStatus::denied);
    service_->setRemoteSupportOption(0);
    const std::size_t lines = log_->entries().size();
    request("2", "s1");
    service_->startRemoteSupportSession();
    showRemoteSessionNotification(*service_, false);
    settle();
    EXPECT_EQ(indicators_.count(), 2);
    EXPECT_TRUE(center_->added().empty());
    EXPECT_EQ(log_->entries().size(), lines);

    center_->setAuthorizationStatus(ui::NotificationAuthorizationStatus::authorized);
    showRemoteSessionNotification(*service_, false);
    settle();
    ASSERT_EQ(center_->added().size(), 1u);
    EXPECT_EQ(center_->added()[0].identifier, "remote_notification_close");
}

TEST_F(RemoteServiceTest, ConsentAnswersReachTheSessionsWithSockets) {
    service_->setRemoteSupportOption(2);
    request("2", "relay");
    request("2", "relay");
    request("4", "v2x");
    auto* withoutSocket =
        dynamic_cast<RecordingSession*>(service_->arrayRemoteSupportWebSocketObjects()[1].get());
    withoutSocket->socket = false;
    journal().clear();
    UserDefaults::standard().set("RemoteSupportSilently", "RemoteSupportSilently");

    service_->startRemoteSupportSession();
    settle();
    EXPECT_EQ(stored("RemoteSupportSilently"), "");
    EXPECT_EQ(indicators_.count(), 1);
    EXPECT_EQ(notices(), 1);
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"relay: startRemoteNow true", "v2: startRemoteNow true"}));

    journal().clear();
    service_->sendPromptResponse("RS:PD");
    drain();
    EXPECT_EQ(stored("RemoteSupportSilently"), "RemoteSupportSilently");
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "relay: sendMessage peer-relay RS:PD", "relay: startRemoteNow false",
                             "v2: startRemoteNow false", "v2: sendMessage v2-peer FI-RS:PD"}));
    journal().clear();
    service_->sendPromptResponse("RS:PT");
    drain();
    EXPECT_EQ(journal().back(), "v2: sendMessage v2-peer FI-RS:PT");
}

TEST_F(RemoteServiceTest, NextGenSocketIsMadeOnceAndEnteredOnce) {
    request("2", "relay");
    service_->createNextGenRemoteSocket(true);
    EXPECT_EQ(factory_->made.back(), "v2 startNow=true forPermission=true");
    const auto v2 = service_->nexGenRemoteSupportSocket();
    service_->createNextGenRemoteSocket(false);
    EXPECT_EQ(service_->nexGenRemoteSupportSocket(), v2) << "reused";
    EXPECT_FALSE(dynamic_cast<RecordingSession&>(*v2).forPermission);
    EXPECT_EQ(journal().back(), "v2: initNextGenRemote");
    for (const auto* list : {&service_->arrayRemoteSupportWebSocketObjects(),
                             &service_->promptRemoteSupportSocketObjects()}) {
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0]->sessionId(), "relay") << "others keep their order";
        EXPECT_EQ((*list)[1], v2);
    }
}

TEST_F(RemoteServiceTest, IndicatorTurnsNormalOnlyWhenNoSessionRemains) {
    service_->setRemoteSupportOption(0);
    request("2", "relay");
    service_->addPeerId("peer");
    postStatusBarIconChange(*service_, false);
    service_->removeRelaySessionId("relay");
    postStatusBarIconChange(*service_, false);
    EXPECT_EQ(normals_.count(), 0);
    service_->removePeerId("peer");
    postStatusBarIconChange(*service_, false);
    EXPECT_EQ(normals_.count(), 1);
}

TEST_F(RemoteServiceTest, AnEndedSessionLeavesEveryList) {
    request("2", "relay");
    request("3", "direct", "g");
    const auto relay = service_->arrayRemoteSupportWebSocketObjects().front();
    service_->sessionEnded(relay);
    service_->sessionEnded(service_->directSessions().front());
    EXPECT_TRUE(service_->arrayRemoteSupportWebSocketObjects().empty());
    EXPECT_TRUE(service_->promptRemoteSupportSocketObjects().empty());
    EXPECT_TRUE(service_->directSessions().empty());
    journal().clear();
    service_->sendPromptResponse("RS:PD");
    drain();
    EXPECT_TRUE(journal().empty()) << "no answer goes to an ended session";
}

}  // namespace
}  // namespace corvane::remote_support::testing
