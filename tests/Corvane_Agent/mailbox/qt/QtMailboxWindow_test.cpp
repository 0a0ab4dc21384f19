#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/mailbox/qt/QtMailboxWindow.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

// The mailbox window and its sheets on screen, over the real store file; sending has no device ID,
// so it fails at once without a server.
namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;
namespace mailbox_list = mailbox::mailbox_list;

class QtMailboxWindowTest : public testing::CoreDataTest {
  protected:
    QtMailboxWindowTest() { clock_.setNow(std::chrono::system_clock::from_time_t(1735567500)); }
    ~QtMailboxWindowTest() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MailboxWindowServices windowServices() {
        return MailboxWindowServices{
            mailbox::MailboxManager::Services{
                [](const std::string&, const std::string&,
                   mailbox::MailboxManager::PostCompletion completion) {
                    completion(Error{"test", 1, "no server"});
                },
                [] { return std::string(); }, [] { return std::string("Mac 1"); }, clock_, mailbox_,
                notifications_},
            DispatchQueue::main()};
    }
    void storeMessage(const std::string& id, const std::string& title, const std::string& body,
                      bool isRead) {
        clock_.advance(1h);
        ASSERT_TRUE(insert(std::vector<MailboxMessagesTable>{
            MailboxMessagesTable::makeNew(id, title, body, isRead, false, clock_)}));
    }
    QtMailboxWindow& open() {
        controller_ = std::make_unique<QtMailboxWindowController>(windowServices());
        controller_->showWindow();
        EXPECT_TRUE(controller_->hasWindow());
        QtMailboxWindow& window = *controller_->window();
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return !window.findChild<QLabel*>(mailbox_list::kTotalLabel)->text().isEmpty();
        }));
        return window;
    }
    QtMailboxSheet* topSheet(QWidget& parent) {
        QtMailboxSheet* top = nullptr;
        for (auto* sheet : parent.findChildren<QtMailboxSheet*>()) {
            if (sheet->isVisible()) {
                top = sheet;
            }
        }
        return top;
    }

    NotificationCenter notifications_;
    mailbox::MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    std::unique_ptr<QtMailboxWindowController> controller_;
};

TEST_F(QtMailboxWindowTest, ListWindowIsFixedCentredAndMadeOnce) {
    QtMailboxWindow& empty = open();
    EXPECT_EQ(empty.minimumSize(), empty.maximumSize());
    EXPECT_EQ(empty.findChild<QLabel*>(mailbox_list::kShowingLabel)->text(), "Showing 0 - 0");
    EXPECT_FALSE(empty.findChild<QWidget*>(mailbox_list::kSelectAllCheckbox)->isEnabled());
    testing::saveScreenshot(empty, "mailbox-list-empty");

    storeMessage("1", "Welcome to the fleet", "Your device is now managed.", true);
    storeMessage("2", "Maintenance tonight", "The VPN will be down from 22:00.\nSave your work.",
                 true);
    storeMessage("3", "Please update macOS", "A security update is waiting for you.", false);
    empty.findChild<QPushButton*>("refreshBtn")->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return empty.table().count() == 3; }));
    EXPECT_EQ(empty.findChild<QLabel*>(mailbox_list::kTotalLabel)->text(), "Total: 3");
    EXPECT_TRUE(empty.model().cellFor(0)->bold);
    empty.model().didToggleCheckbox(1, true);
    EXPECT_TRUE(empty.findChild<QPushButton*>(mailbox_list::kDeleteBtn)->isEnabled());
    testing::saveScreenshot(empty, "mailbox-list-three");

    // A later request only brings the same window to the front.
    QWidget* const first = controller_->window();
    controller_->makeKeyAndOrderFront();
    controller_->showWindow();
    EXPECT_EQ(controller_->window(), first);
}

TEST_F(QtMailboxWindowTest, SheetsReadReplyWriteAndKeepTheTextOfAFailedSend) {
    storeMessage("9", "Quarterly review",
                 "Dear user,\n\nplease book a slot for your device's quarterly review.", false);
    QtMailboxWindow& window = open();
    // The list loads from the store after the window shows its empty totals.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window.table().count() == 1; }));
    window.model().tableViewDoubleClick(0);
    QtMailboxSheet* reading = topSheet(window);
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(reading->isModal());
    // Marked read, then reloaded.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !window.model().cellFor(0)->bold; }));
    EXPECT_EQ(reading->findChild<QLabel*>("toLabel")->text(), "From: Adminstrator");
    EXPECT_TRUE(reading->findChild<QPlainTextEdit*>("detailsTextField")->isReadOnly());
    testing::saveScreenshot(*reading, "mailbox-sheet-read");

    reading->findChild<QPushButton*>("sendButton")->click();
    QtMailboxSheet* reply = topSheet(*reading);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->findChild<QLineEdit*>("subjectTextView")->text(), "Re: Quarterly review");
    EXPECT_TRUE(reply->findChild<QLineEdit*>("subjectTextView")->isReadOnly());
    reply->findChild<QPlainTextEdit*>("detailsTextField")
        ->setPlainText("Thursday at 10:00 works for me.");
    testing::saveScreenshot(*reply, "mailbox-sheet-reply");
    const QPointer<QtMailboxSheet> replyGone = reply;
    reply->findChild<QPushButton*>("backButton")->click();
    const QPointer<QtMailboxSheet> readingGone = reading;
    reading->findChild<QPushButton*>("backButton")->click();
    EXPECT_TRUE(testing::processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return replyGone.isNull() && readingGone.isNull();
    }));

    window.findChild<QPushButton*>("newMessageBtn")->click();
    QtMailboxSheet* compose = topSheet(window);
    ASSERT_NE(compose, nullptr);
    EXPECT_FALSE(compose->findChild<QLabel*>("dateLabel")->isVisible());
    testing::saveScreenshot(*compose, "mailbox-sheet-new");
    auto* subject = compose->findChild<QLineEdit*>("subjectTextView");
    subject->setText("Printer on floor 3");
    Q_EMIT subject->textEdited(subject->text());
    compose->findChild<QPlainTextEdit*>("detailsTextField")->setPlainText("It jams on A3 paper.");
    compose->findChild<QPushButton*>("sendButton")->click();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return compose->findChild<QLabel*>("failureLabel")->isVisible(); }));
    EXPECT_EQ(compose->findChild<QLabel*>("failureLabel")->text(), "Message sending failed");
    EXPECT_EQ(compose->findChild<QPlainTextEdit*>("detailsTextField")->toPlainText(),
              "It jams on A3 paper.");
    EXPECT_TRUE(compose->findChild<QPushButton*>("sendButton")->isEnabled());
    testing::saveScreenshot(*compose, "mailbox-sheet-send-failed");
}

}  // namespace
}  // namespace corvane::ui::qt
