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
#include "tests/Corvane_Agent/mailbox/MailboxSendingTestSupport.h"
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
class MailboxManagerTest : public testing::MailboxSendingTest {
  protected:
    MailboxManagerTest() {
        clock_.setNow(kSendTime);
        notifications_.addObserver(kRefreshMessages, nullptr,
                                   [this](const Notification&) { ++refreshes_; });
    }

    Result<std::string> send(const std::string& subject, const std::string& text) {
        testing::Outcome<Result<std::string>> outcome;
        MailboxManager::sendNewMessage(services(), subject, text,
                                       [&](Result<std::string> reply) { outcome.set(reply); });
        return outcome.get();
    }
    // An element's text under the inner document's root, as an XML reader gets it.
    static std::optional<std::string> vornField(const std::string& inner, const char* name) {
        pugi::xml_document document;
        const auto element = document.load_string(inner.c_str())
                                 ? document.child("VornMessage").child(name)
                                 : pugi::xml_node();
        return element ? std::optional<std::string>(element.text().get()) : std::nullopt;
    }

    std::atomic<int> refreshes_{0};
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
    const std::string closedServer = closedServerPath();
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
                [&] { return refreshes_.load() == refreshesBefore + 1; }, 30s));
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
