#include "Corvane_Agent/wiring/AgentMailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::wiring {
namespace {

struct SentReceipt {
    std::string xml;
    std::string sourceFunction;
};

// The adapter over a real mailbox on the core tests' store; the device-service post records what
// it is handed and answers at once.
class AgentMailboxTest : public corvane::testing::CoreDataTest {
  protected:
    AgentMailboxTest() {
        notifications_.addObserver(mailbox::kRefreshMessages, nullptr,
                                   [this](const Notification&) { refreshed_.set(true); });
    }

    mailbox::MailboxManager::Services services() {
        return mailbox::MailboxManager::Services{
            [this](const std::string& xml, const std::string& source,
                   mailbox::MailboxManager::PostCompletion completion) {
                receipt_.set({xml, source});
                completion(std::string("<Ok/>"));
            },
            [] { return std::string("D1"); },
            [] { return std::string("Mac 1"); },
            clock_,
            mailbox_,
            notifications_};
    }
    void store(const std::string& msgId, const std::string& title, bool notifyOnRead) {
        ASSERT_TRUE(run([&](store::Context& context) {
            auto row = MailboxMessagesTable::makeNew(msgId, title, "Body of " + title, false,
                                                     notifyOnRead, clock_);
            context.insert(row);
        }));
    }
    std::vector<shell::MailboxMessage> fetched(const std::string& msgId) {
        corvane::testing::Outcome<std::vector<shell::MailboxMessage>> outcome;
        adapter_.fetchMailboxMessage(msgId, [&](std::vector<shell::MailboxMessage> messages) {
            outcome.set(std::move(messages));
        });
        return outcome.get();
    }
    int unread() {
        corvane::testing::Outcome<int> outcome;
        adapter_.countMessages(true, [&](int count) { outcome.set(count); });
        return outcome.get();
    }

    NotificationCenter notifications_;
    mailbox::MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    AgentMailbox adapter_{services()};
    corvane::testing::Outcome<bool> refreshed_;
    corvane::testing::Outcome<SentReceipt> receipt_;
};

// What the notice click does with an unread message that asks for a receipt.
TEST_F(AgentMailboxTest, ClickedMessageIsMarkedReadAnnouncedAndAnsweredWithItsReceipt) {
    store("m1", "Hello", true);
    store("m2", "Other", false);
    EXPECT_EQ(unread(), 2);

    const auto messages = fetched("m1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().messageId, "m1");
    EXPECT_FALSE(messages.front().isRead);
    EXPECT_TRUE(messages.front().notifyOnRead);
    EXPECT_TRUE(fetched("unknown").empty());

    adapter_.markMessageAsRead("m1");
    EXPECT_TRUE(refreshed_.get());
    adapter_.sendMessageReadReceipt("m1");
    const SentReceipt sent = receipt_.get();

    EXPECT_EQ(unread(), 1);
    EXPECT_TRUE(fetched("m1").front().isRead);
    EXPECT_EQ(sent.sourceFunction, mailbox::kSendSourceFunction);
    const auto inner =
        base64Decode(corvane::testing::requestField(sent.xml, "ApplicationDataXml").value_or(""));
    ASSERT_TRUE(inner.has_value());
    EXPECT_NE(std::string(inner->begin(), inner->end()).find("<Subject>Read: Hello</Subject>"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::wiring
