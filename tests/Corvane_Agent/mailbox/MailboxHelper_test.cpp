#include "Corvane_Agent/mailbox/MailboxHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::mailbox {
namespace {

using namespace std::chrono_literals;

// The store of the core tests, a notification center that records each "REFRESH_MESSAGES" post
// (and whether it came on the main thread) into the same trace as the completions.
class MailboxHelperTest : public testing::CoreDataTest {
  protected:
    MailboxHelperTest() {
        notifications_.addObserver(kRefreshMessages, nullptr, [this](const Notification&) {
            sawMainThread_ = sawMainThread_ || isMainThread();
            add("refresh");
        });
    }

    void add(std::string event) {
        std::lock_guard lock(mutex_);
        trace_.push_back(std::move(event));
    }
    std::vector<std::string> trace() {
        std::lock_guard lock(mutex_);
        return trace_;
    }

    MailboxMessage message(const std::string& msgId, const std::string& title = "T",
                           const std::string& body = "B") {
        return MailboxMessage{msgId, title, body, Clock::TimePoint{}, false, false, false};
    }
    // Rows stored one second apart, oldest first.
    void store(const std::vector<MailboxMessage>& messages) {
        std::vector<MailboxMessagesTable> rows;
        for (const auto& m : messages) {
            clock_.advance(1s);
            rows.push_back(MailboxMessagesTable::makeNew(m.msgId, m.title, m.message, m.isRead,
                                                         m.notifyOnRead, clock_));
        }
        ASSERT_TRUE(insert(rows));
    }

    template <typename T>
    static T await(std::future<T> future) {
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }
    std::vector<MailboxMessage> fetched(const std::string& msgId) {
        std::promise<std::vector<MailboxMessage>> done;
        mailbox_.fetchMailboxMessage(msgId, [&](auto found) { done.set_value(std::move(found)); });
        return await(done.get_future());
    }
    bool markedRead(const std::string& msgId) {
        std::promise<bool> done;
        mailbox_.markMessageAsRead(message(msgId), [&](bool ok) { done.set_value(ok); });
        return await(done.get_future());
    }
    int counted(bool unreadOnly) {
        std::promise<int> done;
        mailbox_.countMessages(unreadOnly, [&](int count) { done.set_value(count); });
        return await(done.get_future());
    }
    std::pair<std::vector<std::string>, bool> page(std::optional<std::string> text, long long index,
                                                   long long size) {
        std::promise<std::pair<std::vector<std::string>, bool>> done;
        mailbox_.searchMailboxMessages(text, index, size, [&](auto messages, bool hasMore) {
            std::vector<std::string> ids;
            for (const auto& m : messages) {
                ids.push_back(m.msgId);
            }
            done.set_value({ids, hasMore});
        });
        return await(done.get_future());
    }
    bool deleted(const std::vector<MailboxMessage>& messages) {
        std::promise<bool> done;
        mailbox_.deleteMailboxMessages(messages, [&](bool ok) {
            add("completion");
            done.set_value(ok);
        });
        return await(done.get_future());
    }
    bool logged(const std::string& line) {
        return testing::pumpMainUntil([&] { return log_->has(LogLevel::INFO, line); }, 30s);
    }

    NotificationCenter notifications_;
    MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    std::mutex mutex_;
    std::vector<std::string> trace_;  // guarded by mutex_
    std::atomic<bool> sawMainThread_{false};
};

TEST_F(MailboxHelperTest, InsertStampsTheStoreTimeLogsAndAnnouncesOffTheMainThread) {
    auto incoming = message("1700000000.0", "Hello", "Body");
    incoming.notifyOnRead = true;
    incoming.date = Clock::TimePoint{} + 5s;
    clock_.advance(90s);
    mailbox_.createMailboxMessage(incoming);
    ASSERT_TRUE(
        logged("added new message: MailboxMessage(msgId: \"1700000000.0\", title: "
               "\"Hello\", message: \"Body\", date: 2024-01-01 00:01:30 +0000, isRead: "
               "false, notifyOnRead: true, isSelected: false)"));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return trace().size() == 1; }));
    EXPECT_FALSE(sawMainThread_.load());
    const auto rows = fetch<MailboxMessagesTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].date, clock_.now());
    EXPECT_TRUE(rows[0].notifyOnRead);

    // A refused commit keeps nothing and announces nothing.
    static std::atomic<bool> vetoMailboxCommit{false};
    run([](store::Context& context) {
        sqlite3_commit_hook(
            context.connection(), [](void*) { return vetoMailboxCommit.exchange(false) ? 1 : 0; },
            nullptr);
    });
    vetoMailboxCommit = true;
    mailbox_.createMailboxMessage(message("M2"));
    ASSERT_TRUE(logged("addNewItem Could not save-> error"));
    EXPECT_EQ(fetch<MailboxMessagesTable>().size(), 1u);
    EXPECT_EQ(trace().size(), 1u);
}

TEST_F(MailboxHelperTest, IdentifiersAreNotUniqueSoEveryRowWithOneIsFetchedMarkedAndDeleted) {
    store({message("M"), message("M"), message("N")});
    EXPECT_EQ(fetched("M").size(), 2u);
    EXPECT_TRUE(fetched("none").empty());
    EXPECT_EQ(counted(true), 3);

    EXPECT_TRUE(markedRead("M"));
    EXPECT_TRUE(markedRead("unknown"));
    for (const auto& m : fetched("M")) {
        EXPECT_TRUE(m.isRead);
        EXPECT_FALSE(m.isSelected);
    }
    EXPECT_EQ(counted(true), 1);
    EXPECT_EQ(counted(false), 3);
    EXPECT_TRUE(trace().empty());  // marking read announces nothing itself

    EXPECT_TRUE(deleted({message("M")}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleting 2 messages"));
    EXPECT_EQ(trace(), (std::vector<std::string>{"refresh", "completion"}));
    EXPECT_TRUE(deleted({}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleting 0 messages"));
    EXPECT_EQ(trace().size(), 4u);
    ASSERT_EQ(fetch<MailboxMessagesTable>().size(), 1u);
    EXPECT_EQ(fetch<MailboxMessagesTable>()[0].msgId, "N");

    EXPECT_TRUE(mailbox_.cleanMailboxMessages());
    EXPECT_TRUE(fetch<MailboxMessagesTable>().empty());
}

TEST_F(MailboxHelperTest, FailedCountGivesZeroAndPrintsTheError) {
    run([](store::Context& context) {
        sqlite3_exec(context.connection(), "DROP TABLE MailboxMessagesTable", nullptr, nullptr,
                     nullptr);
    });
    ::testing::internal::CaptureStdout();
    const int count = counted(false);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(printed,
              "Error counting records for: MailboxMessagesTable: no such table: "
              "MailboxMessagesTable\n");
}

TEST_F(MailboxHelperTest, PagesComeNewestFirstWithWhetherMoreFollow) {
    std::vector<MailboxMessage> sixty;
    for (int i = 0; i < 60; ++i) {
        sixty.push_back(message("m" + std::to_string(i)));
    }
    store(sixty);
    const auto ids = [](int newest, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            out.push_back("m" + std::to_string(newest - i));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::optional<std::string> text;
        long long index;
        long long size;
        std::vector<std::string> page;
        bool hasMore;
    };
    const std::vector<Case> cases = {
        {"first page", std::nullopt, 0, 25, ids(59, 25), true},
        {"last page", std::nullopt, 2, 25, ids(9, 10), false},
        {"beyond the last", std::nullopt, 3, 25, {}, false},
        {"exactly a page left", std::nullopt, 1, 30, ids(29, 30), false},
        {"one row more", std::nullopt, 0, 59, ids(59, 59), true},
        {"page size 0", std::nullopt, 0, 0, {}, true},
        {"empty text is no text", std::string(), 0, 60, ids(59, 60), false},
        {"negative index", std::nullopt, -1, 25, {}, false},
        {"page beyond the store's count", std::nullopt, 1LL << 40, 25, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [found, hasMore] = page(c.text, c.index, c.size);
        EXPECT_EQ(found, c.page);
        EXPECT_EQ(hasMore, c.hasMore);
    }
}

TEST_F(MailboxHelperTest, SearchFoldsCaseAndDiacriticsAndTakesItsTextLiterally) {
    store({message("cafe", "Café au lait"), message("body", "Plain", "a zebra crossing"),
           message("percent", "100% sure"), message("underscore", "a_b"),
           message("other", "abc", "nothing")});
    struct Case {
        std::string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"cafe", {"cafe"}},    {"ZEBRA", {"body"}}, {"%", {"percent"}},
        {"_", {"underscore"}}, {"' OR 1=1 --", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(page(c.text, 0, 25).first, c.found);
    }
}

TEST_F(MailboxHelperTest, MessagesOfAFileFromBeforeTheFoldedCopiesAreFoundAfterItOpens) {
    std::filesystem::create_directories(databaseFolder());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(storeFile().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE MailboxMessagesTable (objectID INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, msgId TEXT, title TEXT, message TEXT, date REAL, isRead "
                           "INTEGER NOT NULL DEFAULT 0, notifyOnRead INTEGER NOT NULL DEFAULT 0);"
                           "INSERT INTO MailboxMessagesTable (msgId, title, message, date) VALUES "
                           "('old', 'Café', 'Über alles', 1700000000.0);"
                           "PRAGMA user_version=3;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    EXPECT_EQ(page("CAFE", 0, 25).first, std::vector<std::string>{"old"});
    EXPECT_EQ(page("uber", 0, 25).first, std::vector<std::string>{"old"});
    EXPECT_EQ(page("xyz", 0, 25).first, std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::mailbox
