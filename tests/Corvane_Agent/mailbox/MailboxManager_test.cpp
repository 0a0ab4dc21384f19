#include "Corvane_Agent/mailbox/MailboxManager.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::mailbox {
namespace {

using namespace std::chrono_literals;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

// 5 January 2026 14:03:09 UTC (the tests run in UTC).
const Clock::TimePoint kSendTime = std::chrono::system_clock::from_time_t(1767621789);

// The sender over the real device-service post in plain mode, against the fake server; the
// mailbox over the core tests' store.
class MailboxManagerTest : public testing::CoreDataTest {
  protected:
    MailboxManagerTest() {
        clock_.setNow(kSendTime);
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::custemerID, "CUST-1");
        notifications_.addObserver(kRefreshMessages, nullptr,
                                   [this](const Notification&) { ++refreshes_; });
    }
    // Replies are checked with the fixture's keys: it goes only once every post is answered.
    ~MailboxManagerTest() override {
        EXPECT_TRUE(testing::pumpMainUntil([&] { return postsInFlight_ == 0; }));
        testing::pumpMainUntilIdle();
    }

    MailboxManager::Services services() {
        return MailboxManager::Services{
            [this](const std::string& xml, const std::string& source,
                   MailboxManager::PostCompletion completion) {
                postsInFlight_ += 1;
                mdm_.post(MDMService::kDeviceServicesEndpoint, xml, source,
                          [this, completion = std::move(completion)](Result<std::string> reply) {
                              completion(std::move(reply));
                              postsInFlight_ -= 1;
                          });
            },
            [this] { return deviceId_; },
            [] { return std::string("Mac 1"); },
            clock_,
            mailbox_,
            notifications_};
    }
    Result<std::string> send(const std::string& subject, const std::string& text) {
        testing::Outcome<Result<std::string>> outcome;
        MailboxManager::sendNewMessage(services(), subject, text,
                                       [&](Result<std::string> reply) { outcome.set(reply); });
        return outcome.get();
    }
    std::vector<FakeManagementServer::ReceivedRequest> sent() const {
        return server_.requests(FakeManagementServer::kDeviceServicesPath);
    }
    // An element's text under the inner document's root, as an XML reader gets it.
    static std::optional<std::string> vornField(const std::string& inner, const char* name) {
        pugi::xml_document document;
        const auto element = document.load_string(inner.c_str())
                                 ? document.child("VornMessage").child(name)
                                 : pugi::xml_node();
        return element ? std::optional<std::string>(element.text().get()) : std::nullopt;
    }
    // The inner document of a sent request.
    static std::string innerOf(const FakeManagementServer::ReceivedRequest& request) {
        const auto bytes =
            base64Decode(testing::requestField(request.body, "ApplicationDataXml").value_or(""));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    FakeManagementServer server_;
    testing::FakeSettings settings_;
    std::shared_ptr<testing::FakeKeychain> keychain_ = std::make_shared<testing::FakeKeychain>();
    HMACService hmac_{
        keychain_, [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {},
        clock_};
    MDMService mdm_{hmac_, http::Session::shared(), settings_.reader(), UuidSource::random()};
    NotificationCenter notifications_;
    MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    std::string deviceId_ = "D1";
    std::atomic<int> refreshes_{0};
    std::atomic<int> postsInFlight_{0};
};

TEST_F(MailboxManagerTest, SendsOneApplicationDataRequestAndHandsOnTheReply) {
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, Reply::with(200, "<Ok/>"));
    const auto reply = send("S", "B");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value(), "<Ok/>");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].body,
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>ApplicationData</MsgType>"
              "<SubMsgType>PutApplicationData</SubMsgType><ApplicationDataType>VORNMESSAGE"
              "</ApplicationDataType><ApplicationDataXml>" +
                  base64Encode(std::string_view(
                      "<VornMessage><Subject>S</Subject><Body>B</Body><SentTimeOnDevice>01/05/26 "
                      "14:03:09</SentTimeOnDevice><SentBy>Mac 1</SentBy><DeviceID>D1</DeviceID>"
                      "<Param1>Unread</Param1></VornMessage>")) +
                  "</ApplicationDataXml><DeviceID>D1</DeviceID><Param1>Unread</Param1></Request>");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "sending a message"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "MessageSent: <Ok/>"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[sendNewMessage] Response: <Ok/>"));
}

TEST_F(MailboxManagerTest, EveryFailureReachesTheCompletionAsTheSendFailure) {
    std::string closedServer;
    {
        const FakeManagementServer gone;
        closedServer = gone.serverPath();
    }
    struct Case {
        const char* name;
        std::string serverPath;
        std::string deviceId;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"server error", server_.serverPath(), "D1", true},
        {"connection refused", closedServer, "D1", true},
        {"no device ID", server_.serverPath(), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                             Reply::with(500, "failure"));
        settings_.set(EncryptedSettingKey::serverPath, c.serverPath);
        deviceId_ = c.deviceId;
        const auto errorsBefore = log_->entries().size();
        const auto reply = send("S", "B");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().domain, kSendFailedDomain);
        EXPECT_EQ(reply.error().code, 0);
        bool logged = false;
        const auto entries = log_->entries();
        for (auto i = errorsBefore; i < entries.size(); ++i) {
            logged = logged || (entries[i].level == LogLevel::ERROR &&
                                entries[i].message == "Message sending failed");
        }
        EXPECT_EQ(logged, c.logged);
    }
    EXPECT_EQ(sent().size(), 1u);  // only the server error reached the server
}

TEST_F(MailboxManagerTest, ReadReceiptNamesTheMessageAndEscapesTheAdministratorsText) {
    const MailboxMessage read{"M1", "a<b & c", "Body & <more>", kSendTime - 28h - 3min - 9s, false,
                              true, false};
    MailboxManager::sendMessageReadReceipt(services(), read);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return sent().size() == 1; }));
    const std::string inner = innerOf(sent()[0]);
    EXPECT_EQ(vornField(inner, "Subject"), "Read: a<b & c");
    EXPECT_EQ(vornField(inner, "Body"),
              "    Body & <more>\n    \n    To: Mac 1\n    Subject: a<b & c\n    Sent: 01/04/26 "
              "10:00:00\n    \n    was read on 01/05/26 14:03:09");
    EXPECT_NE(inner.find("<Subject>Read: a&lt;b &amp; c</Subject>"), std::string::npos);
}

TEST_F(MailboxManagerTest, OpeningAMessageMarksItReadAndSendsOnlyTheReceiptsAskedFor) {
    struct Case {
        const char* title;
        bool isRead;
        bool notifyOnRead;
        bool receipt;
    };
    const std::vector<Case> cases = {
        {"Already read", true, true, false},
        {"Quiet", false, false, false},
        {"Hello", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto row =
            MailboxMessagesTable::makeNew(c.title, c.title, "B", c.isRead, c.notifyOnRead, clock_);
        ASSERT_TRUE(insert(std::vector{row}));
        const auto sentBefore = sent().size();
        const int refreshesBefore = refreshes_.load();
        MailboxManager(services(), MailboxMessage{c.title, c.title, "B", clock_.now(), c.isRead,
                                                  c.notifyOnRead, false})
            .markAsReadAndSendReceipt();
        const bool changes = !c.isRead;
        if (changes) {
            ASSERT_TRUE(testing::pumpMainUntil(
                [&] { return refreshes_.load() == refreshesBefore + 1; }, 10s));
        }
        if (c.receipt) {
            ASSERT_TRUE(testing::pumpMainUntil([&] { return sent().size() == sentBefore + 1; }));
            EXPECT_EQ(vornField(innerOf(sent().back()), "Subject"), "Read: Hello");
        }
        testing::pumpMainUntilIdle();
        EXPECT_EQ(sent().size(), sentBefore + (c.receipt ? 1 : 0));
        EXPECT_EQ(refreshes_.load(), refreshesBefore + (changes ? 1 : 0));
        const auto stored = fetch<MailboxMessagesTable>(MailboxMessagesTable::byMsgId(c.title));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(stored[0].isRead);
    }
}

TEST_F(MailboxManagerTest, CleaningInATaskEmptiesTheMailboxAndAnnouncesItOnce) {
    ASSERT_TRUE(
        insert(std::vector{MailboxMessagesTable::makeNew("A", "t", "m", false, false, clock_),
                           MailboxMessagesTable::makeNew("B", "t", "m", true, false, clock_)}));
    MailboxManager::cleanMailboxMessagesInTask(mailbox_, notifications_);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return refreshes_.load() == 1; }));
    EXPECT_TRUE(fetch<MailboxMessagesTable>().empty());
    testing::pumpMainUntilIdle();
    EXPECT_EQ(refreshes_.load(), 1);
}

}  // namespace
}  // namespace corvane::mailbox
