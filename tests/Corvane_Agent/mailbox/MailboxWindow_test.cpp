#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/mailbox/MailboxDetailViewController.h"
#include "Corvane_Agent/mailbox/MailboxViewController.h"
#include "tests/Corvane_Agent/mailbox/MailboxSendingTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::mailbox {
namespace {

using namespace std::chrono_literals;
using namespace mailbox_list;
using testing::FakeManagementServer;

// 30 December 2024 14:05:00 UTC (the tests run in UTC).
const Clock::TimePoint kWindowTestDate = std::chrono::system_clock::from_time_t(1735567500);

class RecordingListPresenter : public MailboxListPresenter {
  public:
    bool presentDetailSheet(const std::optional<MailboxMessage>& message,
                            MessageType type) override {
        opened.emplace_back(message ? message->msgId : "(none)", type);
        return canPresent;
    }
    std::vector<std::pair<std::string, MessageType>> opened;
    bool canPresent = true;
};

class RecordingDetailPresenter : public MailboxDetailPresenter {
  public:
    bool presentReplySheet(const MailboxMessage& message) override {
        replies.push_back(message.msgId);
        return canPresent;
    }
    void closeSheet() override { ++closed; }
    std::vector<std::string> replies;
    int closed = 0;
    bool canPresent = true;
};

// The list and the sheet over the mailbox of the sending tests. The test's thread runs the main
// queue.
class MailboxWindowTest : public testing::MailboxSendingTest {
  protected:
    MailboxWindowTest() {
        clock_.setNow(kWindowTestDate);
        list_->setChangeObserver([this](const std::string& name) {
            if (name == kMessages) {
                ++listLoads_;
            }
        });
        list_->viewDidLoad();
    }
    ~MailboxWindowTest() override {
        list_.reset();
        testing::pumpMainUntilIdle();
    }

    // `count` unread messages "M0"… stored one second apart, oldest first; bodies "Body i".
    void storeMailboxMessages(int count, int firstIndex = 0) {
        std::vector<MailboxMessagesTable> rows;
        for (int i = firstIndex; i < firstIndex + count; ++i) {
            clock_.advance(1s);
            rows.push_back(
                MailboxMessagesTable::makeNew("M" + std::to_string(i), "Title " + std::to_string(i),
                                              "Body " + std::to_string(i), false, false, clock_));
        }
        ASSERT_TRUE(insert(rows));
    }
    // Runs `action` and the main queue until the list has shown `loads` more pages.
    void awaitLoads(const std::function<void()>& action, int loads = 1) {
        const int wanted = listLoads_ + loads;
        action();
        ASSERT_TRUE(testing::pumpMainUntil([&] { return listLoads_ >= wanted; }, 30s));
        testing::pumpMainUntilIdle();
    }
    std::string text(const char* name) { return list_->control(name)->text; }
    bool enabled(const char* name) { return list_->control(name)->enabled; }
    std::vector<std::string> shownIds() {
        std::vector<std::string> ids;
        for (const auto& m : list_->messages()) {
            ids.push_back(m.msgId);
        }
        return ids;
    }
    std::vector<MailboxMessagesTable> storedRows() { return fetch<MailboxMessagesTable>(); }

    std::shared_ptr<MailboxDetailViewController> sheet(std::optional<MailboxMessage> message,
                                                       MessageType type) {
        auto controller = MailboxDetailViewController::make(
            {services(), DispatchQueue::main(), detailPresenter_}, std::move(message), type);
        controller->viewDidLoad();
        return controller;
    }
    RecordingListPresenter listPresenter_;
    RecordingDetailPresenter detailPresenter_;
    std::shared_ptr<MailboxViewController> list_ = MailboxViewController::make(
        {mailbox_, notifications_, DispatchQueue::main(), listPresenter_});
    int listLoads_ = 0;
};

TEST_F(MailboxWindowTest, LabelsAndButtonsFollowThePage) {
    struct Case {
        int stored;
        int nextPresses;
        const char* showing;
        bool next;
        bool previous;
        bool selectAll;
    };
    const std::vector<Case> cases = {
        {0, 0, "Showing 0 - 0", false, false, false},
        {25, 0, "Showing 1 - 25", false, false, true},
        {26, 0, "Showing 1 - 25", true, false, true},
        {26, 1, "Showing 26 - 26", false, true, true},
        {32, 1, "Showing 26 - 32", false, true, true},
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.showing + std::string(" of ") + std::to_string(c.stored));
        storeMailboxMessages(c.stored - stored, stored);
        stored = c.stored;
        awaitLoads([&] { list_->comboBoxSelectionDidChange("25"); });
        for (int i = 0; i < c.nextPresses; ++i) {
            awaitLoads([&] { list_->onNextButtonPressed(); });
        }
        EXPECT_EQ(text(kTotalLabel), "Total: " + std::to_string(c.stored));
        EXPECT_EQ(text(kShowingLabel), c.showing);
        EXPECT_EQ(enabled(kNextBtn), c.next);
        EXPECT_EQ(enabled(kPreviousBtn), c.previous);
        EXPECT_EQ(enabled(kSelectAllCheckbox), c.selectAll);
        EXPECT_FALSE(enabled(kDeleteBtn));
    }
    // Newest first.
    awaitLoads([&] { list_->onPreviousButtonPressed(); });
    EXPECT_EQ(shownIds().front(), "M31");
}

TEST_F(MailboxWindowTest, SearchListsBodyMatchesKeepsThePageAndCountsEverything) {
    storeMailboxMessages(30);
    awaitLoads([&] { list_->loadData(); });
    awaitLoads([&] { list_->onNextButtonPressed(); });
    // Page 1 of a single match is empty, with previous still on.
    list_->setSearchText("Body 7");
    awaitLoads([&] { list_->onSearchEnterKeyPressed(); });
    EXPECT_TRUE(shownIds().empty());
    EXPECT_EQ(list_->currentPage(), 1);
    EXPECT_TRUE(enabled(kPreviousBtn));
    EXPECT_EQ(text(kTotalLabel), "Total: 30");

    awaitLoads([&] { list_->onPreviousButtonPressed(); });
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"M7"}));
    EXPECT_EQ(text(kTotalLabel), "Total: 30");
    storeMailboxMessages(1, 70);  // "Body 70" matches as well
    awaitLoads([&] { list_->onRefreshButtonPressed(); });
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"M70", "M7"}));
    EXPECT_EQ(list_->currentPage(), 0);
}

TEST_F(MailboxWindowTest, PageSizeTextIsReadAsAWholeNumberOfAtLeastOne) {
    storeMailboxMessages(3);
    EXPECT_EQ(list_->pageSize(), 25);
    EXPECT_STREQ(kPageSizeEntries[kInitialPageSizeEntry], "25");
    const std::vector<std::pair<std::string, long long>> cases = {
        {"50", 50}, {"abc", 10}, {"0", 10}, {"-3", 10}, {"+2", 2}, {"", 10}, {"5x", 10}};
    for (const auto& [entry, size] : cases) {
        SCOPED_TRACE(entry);
        awaitLoads([&] { list_->onNextButtonPressed(); });
        awaitLoads([&, &entry = entry] { list_->comboBoxSelectionDidChange(entry); });
        EXPECT_EQ(list_->pageSize(), size);
        EXPECT_EQ(list_->currentPage(), 0);
    }
    EXPECT_EQ(text(kShowingLabel), "Showing 1 - 3");
}

TEST_F(MailboxWindowTest, SelectionDrivesDeleteAndSelectAllAndEveryReloadClearsIt) {
    storeMailboxMessages(3);
    awaitLoads([&] { list_->loadData(); });
    list_->didToggleCheckbox(1, true);
    EXPECT_TRUE(enabled(kDeleteBtn));
    EXPECT_FALSE(list_->selectAllChecked());
    list_->didToggleCheckbox(0, true);
    list_->didToggleCheckbox(2, true);
    EXPECT_TRUE(list_->selectAllChecked());
    list_->didToggleCheckbox(0, false);
    EXPECT_FALSE(list_->selectAllChecked());
    list_->didToggleCheckbox(1, false);
    list_->didToggleCheckbox(2, false);
    EXPECT_FALSE(enabled(kDeleteBtn));
    EXPECT_EQ(list_->selectedMessageCount(), 0);

    list_->selectAllCheckboxToggled(true);
    EXPECT_EQ(list_->selectedMessageCount(), 3);
    EXPECT_TRUE(list_->cellFor(2)->selected);
    EXPECT_TRUE(enabled(kDeleteBtn));
    awaitLoads([&] { list_->onRefreshButtonPressed(); });
    EXPECT_EQ(list_->selectedMessageCount(), 0);
    EXPECT_FALSE(list_->selectAllChecked());
    EXPECT_FALSE(enabled(kDeleteBtn));

    // A row left over from before a reload is ignored by every row action.
    list_->didToggleCheckbox(3, true);
    list_->didToggleCheckbox(-1, true);
    list_->didPressButton(3);
    list_->tableViewDoubleClick(7);
    EXPECT_EQ(list_->selectedMessageCount(), 0);
    EXPECT_TRUE(listPresenter_.opened.empty());
}

TEST_F(MailboxWindowTest, DeletingReloadsFromTheNoticeAndTheCompletionAndStepsBackFromAnEmptyPage) {
    storeMailboxMessages(27);
    awaitLoads([&] { list_->loadData(); });
    list_->didToggleCheckbox(0, true);
    list_->didToggleCheckbox(4, true);
    awaitLoads([&] { list_->onDeleteBtnPressed(); }, 2);
    EXPECT_EQ(storedRows().size(), 25u);
    EXPECT_EQ(text(kTotalLabel), "Total: 25");
    EXPECT_EQ(shownIds().front(), "M25");

    // The whole last page goes: the list steps back.
    storeMailboxMessages(1, 40);
    awaitLoads([&] { list_->onNextButtonPressed(); });
    ASSERT_EQ(shownIds(), (std::vector<std::string>{"M0"}));
    list_->selectAllCheckboxToggled(true);
    awaitLoads([&] { list_->onDeleteBtnPressed(); }, 2);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return list_->currentPage() == 0; }, 30s));
    awaitLoads([] {}, 0);
    EXPECT_EQ(text(kShowingLabel), "Showing 1 - 25");

    // A refused deletion keeps the messages and still reloads once.
    static std::atomic<bool> vetoWindowDelete{false};
    run([](store::Context& context) {
        sqlite3_commit_hook(
            context.connection(), [](void*) { return vetoWindowDelete.exchange(false) ? 1 : 0; },
            nullptr);
    });
    list_->didToggleCheckbox(0, true);
    vetoWindowDelete = true;
    awaitLoads([&] { list_->onDeleteBtnPressed(); });
    EXPECT_EQ(storedRows().size(), 25u);
    EXPECT_EQ(list_->selectedMessageCount(), 0);
}

TEST_F(MailboxWindowTest, RefreshPostedFromAnotherThreadReloadsOnTheMainLoop) {
    awaitLoads([&] { list_->loadData(); });
    storeMailboxMessages(2);
    bool onMain = false;
    list_->setChangeObserver([&](const std::string& name) {
        if (name == kMessages) {
            onMain = isMainThread();
            ++listLoads_;
        }
    });
    awaitLoads([&] { std::thread([&] { notifications_.post(kRefreshMessages); }).join(); });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(shownIds().size(), 2u);
}

TEST_F(MailboxWindowTest, CellsShowTheDateTimeAndBoldForUnread) {
    ASSERT_TRUE(insert(std::vector<MailboxMessagesTable>{MailboxMessagesTable::makeNew(
        "R", "Read one", "First line\nsecond", true, false, clock_)}));
    clock_.advance(1h);
    storeMailboxMessages(1);
    awaitLoads([&] { list_->loadData(); });
    const auto unread = list_->cellFor(0);
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->title, "Title 0");
    EXPECT_EQ(unread->date, "30 Dec");
    EXPECT_EQ(unread->dateToolTip, "2024-12-30 15:05:01");
    EXPECT_EQ(unread->time, "15:05");
    EXPECT_TRUE(unread->bold);
    const auto read = list_->cellFor(1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->subTitle, "First line");
    EXPECT_FALSE(read->bold);
    EXPECT_FALSE(list_->cellFor(2));
}

TEST_F(MailboxWindowTest, RowsOpenTheSheetAndAFailedSheetIsLogged) {
    storeMailboxMessages(2);
    awaitLoads([&] { list_->loadData(); });
    list_->tableViewDoubleClick(1);
    list_->tableViewDoubleClick(-1);
    list_->didPressButton(0);
    list_->onNewMessagePress();
    EXPECT_EQ(listPresenter_.opened, (std::vector<std::pair<std::string, MessageType>>{
                                         {"M0", MessageType::detail},
                                         {"M1", MessageType::detail},
                                         {"(none)", MessageType::newMessage}}));
    listPresenter_.canPresent = false;
    list_->didPressButton(0);
    EXPECT_TRUE(log_->has(LogLevel::INFO, kCannotOpenFromRow));
    list_->tableViewDoubleClick(0);
    EXPECT_TRUE(log_->has(LogLevel::INFO, kCannotInstantiate));
}

using namespace mailbox_detail;

TEST_F(MailboxWindowTest, ReadingAnUnreadMessageMarksItAndSendsTheReceiptAskedFor) {
    ASSERT_TRUE(insert(std::vector<MailboxMessagesTable>{
        MailboxMessagesTable::makeNew("U", "Hello", "Text", false, true, clock_)}));
    awaitLoads([&] { list_->loadData(); });
    ASSERT_TRUE(list_->cellFor(0)->bold);
    MailboxMessage message = list_->messages()[0];
    message.date = kWindowTestDate;
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(200, "<Ok/>"));

    awaitLoads([&] {
        const auto reading = sheet(message, MessageType::detail);
        EXPECT_EQ(reading->mode(), MessageType::detail);
        EXPECT_EQ(reading->control(kToLabel)->text, kFrom);
        EXPECT_EQ(reading->control(kSubjectLabel)->text, "Hello");
        EXPECT_EQ(reading->control(kSubjectLabel)->toolTip, "Hello");
        EXPECT_EQ(reading->control(kDetailsTextField)->text, "Text");
        EXPECT_FALSE(reading->control(kDetailsTextField)->enabled);
        EXPECT_EQ(reading->control(kDateLabel)->text, "30 Dec 2024 14:05");
        EXPECT_EQ(reading->control(kSendButton)->text, kReply);
        EXPECT_TRUE(reading->control(kSubjectTextView)->hidden);
        reading->sendButtonPressed();
        EXPECT_EQ(detailPresenter_.replies, std::vector<std::string>{"U"});
    });
    EXPECT_FALSE(list_->cellFor(0)->bold);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return sent().size() == 1; }, 30s));
    EXPECT_NE(innerOf(sent()[0]).find("Read: Hello"), std::string::npos);

    // Read now: opening it again sends and changes nothing.
    message.isRead = true;
    sheet(message, MessageType::detail);
    detailPresenter_.canPresent = false;
    sheet(message, MessageType::detail)->sendButtonPressed();
    EXPECT_TRUE(log_->has(LogLevel::INFO, kCannotInstantiate));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(storedRows().size(), 1u);
}

TEST_F(MailboxWindowTest, ReplyAndNewModesAndTheBytesSent) {
    const MailboxMessage message{"M", "Title", "Text", kWindowTestDate, true, false, false};
    const auto reply = sheet(message, MessageType::reply);
    EXPECT_EQ(reply->control(kToLabel)->text, kTo);
    EXPECT_EQ(reply->control(kSubjectLabel)->text, kReplyHeading);
    EXPECT_EQ(reply->control(kSubjectTextView)->text, "Re: Title");
    EXPECT_FALSE(reply->control(kSubjectTextView)->enabled);
    EXPECT_TRUE(reply->control(kDetailsTextField)->enabled);
    EXPECT_EQ(reply->control(kSendButton)->text, kSend);
    reply->setSubjectText("changed");
    EXPECT_EQ(reply->control(kSubjectTextView)->text, "Re: Title");

    const auto compose = sheet(std::nullopt, MessageType::reply);
    EXPECT_EQ(compose->mode(), MessageType::newMessage);
    EXPECT_EQ(compose->control(kToLabel)->text, kTo);
    EXPECT_EQ(compose->control(kSubjectLabel)->text, kNewHeading);
    EXPECT_TRUE(compose->control(kSubjectTextView)->enabled);
    EXPECT_TRUE(compose->control(kDateLabel)->hidden);

    // Nothing goes while the subject or the text is empty.
    compose->setDetailsText("a < b & c");
    compose->sendButtonPressed();
    EXPECT_FALSE(compose->control(kDetailsTextField)->hidden);
    EXPECT_EQ(postsInFlight_, 0);

    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(200, "<Ok/>"));
    compose->setSubjectText("It's \"x\"");
    compose->sendButtonPressed();
    EXPECT_TRUE(compose->control(kDetailsTextField)->hidden);
    EXPECT_FALSE(compose->control(kSendButton)->enabled);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return detailPresenter_.closed == 1; }, 30s));
    ASSERT_EQ(sent().size(), 1u);
    const std::string inner = innerOf(sent()[0]);
    EXPECT_NE(inner.find("a &amp;lt; b &amp; c"), std::string::npos) << inner;
    EXPECT_NE(inner.find("It&amp;#39;s &amp;quot;x&amp;quot;"), std::string::npos) << inner;

    // Blanks are text.
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(200, "<Ok/>"));
    reply->setDetailsText("   ");
    reply->sendButtonPressed();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return detailPresenter_.closed == 2; }, 30s));
    EXPECT_NE(innerOf(sent()[1]).find("Re: Title"), std::string::npos);
}

TEST_F(MailboxWindowTest, AFailedSendKeepsTheSheetAndTheText) {
    const std::string closedServer = closedServerPath();
    struct Case {
        const char* name;
        std::string serverPath;
        std::string deviceId;
    };
    const std::vector<Case> cases = {
        {"server error", server_.serverPath(), "D1"},
        {"connection refused", closedServer, "D1"},
        {"no device ID", server_.serverPath(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                             FakeManagementServer::Reply::with(500, "failure"));
        settings_.set(EncryptedSettingKey::serverPath, c.serverPath);
        deviceId_ = c.deviceId;
        const auto compose = sheet(std::nullopt, MessageType::newMessage);
        compose->setSubjectText("S");
        compose->setDetailsText("typed");
        compose->sendButtonPressed();
        ASSERT_TRUE(
            testing::pumpMainUntil([&] { return !compose->control(kFailureLabel)->hidden; }, 30s));
        EXPECT_EQ(compose->control(kFailureLabel)->text, "Message sending failed");
        EXPECT_FALSE(compose->control(kDetailsTextField)->hidden);
        EXPECT_EQ(compose->control(kDetailsTextField)->text, "typed");
        EXPECT_TRUE(compose->control(kSendButton)->enabled);
        EXPECT_EQ(detailPresenter_.closed, 0);
    }
}

}  // namespace
}  // namespace corvane::mailbox
