#include "Corvane_Agent/mailbox/MailboxHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::mailbox {
namespace {

using namespace std::chrono_literals;

// The handler over the core tests' store and a utility object whose notices and alerts are
// recorded.
class MailboxHandlerTest : public testing::CoreDataTest {
  protected:
    MailboxHandlerTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.notifications = center_;
        services.windows = windows_;
        utility_.setNeighbours(services);
        // An open agent window takes the alert at once.
        windows_->openWindow("Corvane Agent");
    }

    jMailboxModel job(bool forceOpen, bool closeAfter = false, std::int64_t interval = -1) {
        jMailboxModel model;
        model.subject = "Subject";
        model.body = "Body";
        model.notifyServerOnRead = true;
        model.forceOpen = forceOpen;
        model.closeAfterDurationEnable = closeAfter;
        model.closeAfterInterval = interval;
        return model;
    }
    // The stored message, once the store has it.
    MailboxMessagesTable storedOne() {
        std::vector<MailboxMessagesTable> rows;
        EXPECT_TRUE(testing::pumpMainUntil(
            [&] {
                rows = fetch<MailboxMessagesTable>();
                return !rows.empty();
            },
            10s));
        return rows.empty() ? MailboxMessagesTable{} : rows.back();
    }

    NotificationCenter notifications_;
    MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    std::shared_ptr<ui::RecordingNotificationCenter> center_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(clock_, "Corvane Agent");
    Utility utility_;
    MailboxHandler handler_{{mailbox_, utility_, clock_, DispatchQueue::main()}};
};

TEST(MessageIdentifierTest, ShortestDecimalWithAFractionAndNoExponent) {
    EXPECT_EQ(messageIdentifier(Clock::TimePoint(1700000000s)), "1700000000.0");
    EXPECT_EQ(messageIdentifier(Clock::TimePoint(1700000000s + 250ms)), "1700000000.25");
    EXPECT_EQ(messageIdentifier(Clock::TimePoint(1s + 500ms)), "1.5");
}

TEST_F(MailboxHandlerTest, ForcedOpenMessageIsStoredReadAndShownInTheAlertOnly) {
    struct Case {
        const char* name;
        bool closeAfter;
        std::int64_t interval;
        bool autoDismiss;
        int counter;
    };
    const std::vector<Case> cases = {
        {"closes after its interval", true, 30, true, 30},
        {"interval ignored", false, 30, false, 10},
        {"no readable interval", true, -1, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.advance(1s);
        handler_.handleMailboxMessageJob(job(true, c.closeAfter, c.interval));
        const auto row = storedOne();
        EXPECT_EQ(row.msgId, messageIdentifier(clock_.now()));
        EXPECT_TRUE(row.isRead);
        EXPECT_TRUE(row.notifyOnRead);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return !windows_->alerts().empty(); }));
        const auto alert = windows_->alerts().back();
        EXPECT_EQ(alert.alertTypeValue, "Subject");
        EXPECT_EQ(alert.alertMsgValue, "Body");
        EXPECT_EQ(alert.alertTitle, "Administrator");
        EXPECT_EQ(alert.autoDismiss, c.autoDismiss);
        EXPECT_EQ(alert.counterDown, c.counter);
        ASSERT_TRUE(
            run([](store::Context& context) { context.removeAll<MailboxMessagesTable>(); }));
    }
    EXPECT_TRUE(center_->added().empty());
}

TEST_F(MailboxHandlerTest, OtherMessagesAreStoredUnreadAndAnnouncedWhereNoticesAreAllowed) {
    handler_.handleMailboxMessageJob(job(false));
    const auto row = storedOne();
    EXPECT_FALSE(row.isRead);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !center_->added().empty(); }));
    const auto request = center_->added().back();
    EXPECT_EQ(request.identifier, "text_message_notification");
    EXPECT_EQ(request.delay, 1s);
    EXPECT_EQ(request.content.title, "Subject");
    EXPECT_EQ(request.content.body, "Body");
    EXPECT_EQ(request.content.userInfo, (nlohmann::json{{"msgId", *row.msgId}}));
    EXPECT_EQ(request.content.threadIdentifier, "importantNotifications");
    EXPECT_TRUE(request.content.defaultSound);
    EXPECT_TRUE(request.content.timeSensitive);
    EXPECT_TRUE(windows_->alerts().empty());

    center_->setAuthorizationStatus(ui::NotificationAuthorizationStatus::denied);
    clock_.advance(1s);
    handler_.handleMailboxMessageJob(job(false));
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            return log_->has(LogLevel::INFO,
                             "Notification Center is not available or not authorized.");
        },
        10s));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return fetch<MailboxMessagesTable>().size() == 2; }));
    EXPECT_EQ(center_->added().size(), 1u);
}

}  // namespace
}  // namespace corvane::mailbox
