#include "Corvane_Agent/core/CoreDataHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/FileReads.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::modeOf;

using namespace std::chrono_literals;
using store::Context;
using store::Predicate;

struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Statements against the file through a connection of the test's own.
class RawDatabase {
  public:
    explicit RawDatabase(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        sqlite3_finalize(statement);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

class CoreDataHelperTest : public testing::CoreDataTest {
  protected:
    StaticJobTable job(const std::string& jobID, const std::string& jobQueueID) {
        return StaticJobTable::makeNew(jobID, jobQueueID, "PEpvYi8+", clock_);
    }
};

TEST_F(CoreDataHelperTest, FirstUseCreatesOwnerOnlyFolderAndFilesHoldingTheSevenTables) {
    ASSERT_TRUE(insert(std::vector{job("J1", "R1")}));

    EXPECT_EQ(modeOf(databaseFolder()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(modeOf(storeFile().string() + suffix), 0600u) << suffix;
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO, storeFile().string()));
    RawDatabase raw(storeFile());
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"AppAnalyticsTable", "CustomPropertiesTable", "JITJobTable",
                                        "LAPSUsersTable", "MailboxMessagesTable",
                                        "StaticJobAckTable", "StaticJobTable"}));
}

TEST_F(CoreDataHelperTest, WiderModesLeftOnTheFolderAndFilesAreNarrowed) {
    std::filesystem::create_directory(databaseFolder());
    std::filesystem::permissions(databaseFolder(), std::filesystem::perms::all);
    root_.writeFile(std::filesystem::relative(storeFile(), root_.path()), "");
    std::filesystem::permissions(storeFile(), std::filesystem::perms::all);

    helper().persistentContainer();

    EXPECT_EQ(modeOf(databaseFolder()), 0700u);
    EXPECT_EQ(modeOf(storeFile()), 0600u);
}

TEST_F(CoreDataHelperTest, SecondUseOpensTheSameStoreAndRowsSurviveReopening) {
    store::Store& first = helper().persistentContainer();
    EXPECT_EQ(&helper().persistentContainer(), &first);
    ASSERT_TRUE(insert(std::vector{job("J1", "R1")}));
    const auto folderInode = statOf(databaseFolder()).st_ino;
    const auto fileInode = statOf(storeFile()).st_ino;
    closeHelper();

    const auto rows = fetch<StaticJobTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobID, "J1");
    EXPECT_EQ(statOf(databaseFolder()).st_ino, folderInode);
    EXPECT_EQ(statOf(storeFile()).st_ino, fileInode);
    EXPECT_FALSE(log_->contains("e__"));
}

// A file written before the composite-job columns and the mailbox existed.
TEST_F(CoreDataHelperTest, OlderSchemaFileGainsTheNewColumnsAndKeepsItsRows) {
    std::filesystem::create_directory(databaseFolder());
    {
        RawDatabase raw(storeFile());
        raw.exec(
            "CREATE TABLE StaticJobTable (objectID INTEGER PRIMARY KEY AUTOINCREMENT, jobID TEXT, "
            "jobQueueID TEXT, jobStatus TEXT, insertedTime REAL, resumeTime REAL, "
            "encodedJobXMLData TEXT);"
            "INSERT INTO StaticJobTable (jobID, jobQueueID, jobStatus, insertedTime) "
            "VALUES ('OLD', 'R0', 'Pending', 1704067200.0);");
    }

    const auto rows = fetch<StaticJobTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobID, "OLD");
    EXPECT_EQ(rows[0].insertedTime, ManualClock::defaultStart());
    EXPECT_EQ(rows[0].compositeJobId, std::nullopt);

    auto composite = StaticJobTable::makeNew("J2", "R2", "", clock_, "C", "CQ");
    EXPECT_TRUE(insert(std::vector{composite}));
    EXPECT_TRUE(
        insert(std::vector{MailboxMessagesTable::makeNew("M", "t", "m", false, false, clock_)}));
    EXPECT_EQ(fetch<StaticJobTable>(StaticJobTable::byJob("J2", "R2")).at(0).compositeJobId, "C");
    EXPECT_EQ(RawDatabase(storeFile()).column("PRAGMA user_version"),
              std::vector<std::string>{std::to_string(kCoreDataSchemaVersion)});
}

TEST_F(CoreDataHelperTest, StopsWhenTheDataFolderCannotBeObtained) {
    // A forked child dies before it touches any other thread's state, and shares this test's root,
    // which the parent then removes; a re-executed child would leave a root of its own behind.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::filesystem::remove_all(root_.path() / "Library");
    root_.writeFile("Library", "a file where the folder belongs");
    EXPECT_DEATH(helper().persistentContainer(), "e__1 Couldn't obtain service directory path");
}

TEST_F(CoreDataHelperTest, StoreThatCannotBeOpenedIsLoggedAndItsWritesFail) {
    root_.writeFile(std::filesystem::relative(databaseFolder(), root_.path()), "not a folder");

    EXPECT_FALSE(insert(std::vector{job("J1", "R1")}));
    EXPECT_TRUE(log_->contains("e__3 Unresolved error "));
    EXPECT_TRUE(log_->contains("Erro performBackgroundTask: "));
}

TEST_F(CoreDataHelperTest, TaskThatChangesNothingCompletesTrueWithoutSaving) {
    EXPECT_TRUE(run([](Context&) {}));
    EXPECT_TRUE(run([](Context& context) {
        auto none = StaticJobTable::makeNew("J", "R", "", ManualClock());
        context.update(none);
    }));
    EXPECT_FALSE(log_->contains("saving background task context"));
}

TEST_F(CoreDataHelperTest, InsertingTaskSavesAndItsRowsAreVisibleToTheNextTask) {
    EXPECT_TRUE(insert(std::vector{job("J1", "R1")}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "CoreDataHelper performBackgroundTask: saving background task context"));
    EXPECT_EQ(fetch<StaticJobTable>().size(), 1u);
}

TEST_F(CoreDataHelperTest, FailedCommitLogsCompletesFalseAndKeepsNothing) {
    static std::atomic<bool> vetoNext{false};
    const bool saved = run([this](Context& context) {
        sqlite3_commit_hook(
            context.connection(), [](void*) { return vetoNext.exchange(false) ? 1 : 0; }, nullptr);
        vetoNext = true;
        auto row = job("J1", "R1");
        context.insert(row);
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log_->contains("Erro performBackgroundTask: constraint failed"));
    EXPECT_TRUE(fetch<StaticJobTable>().empty());
}

TEST_F(CoreDataHelperTest, CompletionsNeverRunOnTheMainThread) {
    std::atomic<int> done{0};
    std::atomic<bool> sawMainThread{false};
    const auto check = [&](bool) {
        sawMainThread = sawMainThread || isMainThread();
        ++done;
    };
    helper().performBackgroundTask([](Context&) {}, check);
    helper().deleteAllEntities<StaticJobTable>(check);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return done == 2; }));
    EXPECT_FALSE(sawMainThread);
}

TEST_F(CoreDataHelperTest, FetchEntitiesSortsLimitsAndOffsets) {
    const auto start = clock_.now();
    std::vector<StaticJobTable> rows;
    for (const auto& [id, offset] : {std::pair{"second", 2s}, {"first", 1s}, {"third", 3s}}) {
        clock_.setNow(start + offset);
        rows.push_back(job(id, "R"));
    }
    ASSERT_TRUE(insert(rows));
    const std::vector<store::SortDescriptor> byInsertedTime{{"insertedTime", true}};

    const auto jobIDs = [](const std::vector<StaticJobTable>& found) {
        std::vector<std::string> ids;
        for (const auto& row : found) {
            ids.push_back(*row.jobID);
        }
        return ids;
    };
    EXPECT_EQ(jobIDs(fetch<StaticJobTable>(std::nullopt, byInsertedTime, 1)),
              std::vector<std::string>{"first"});
    EXPECT_EQ(jobIDs(fetch<StaticJobTable>(std::nullopt, byInsertedTime)),
              (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(jobIDs(fetch<StaticJobTable>(std::nullopt, byInsertedTime, std::nullopt, 1)),
              (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(jobIDs(fetch<StaticJobTable>(std::nullopt, byInsertedTime, 1, 2)),
              std::vector<std::string>{"third"});
}

TEST_F(CoreDataHelperTest, LookupsMatchTheirValuesExactlyWhateverTheyHold) {
    const std::string crafted = "J1' OR '1'='1";
    auto inProgress = job("J1", "R2");
    inProgress.jobStatus = std::string(kJobStatusInProgress);
    ASSERT_TRUE(insert(std::vector{job("J1", "R1"), inProgress, job(crafted, "R1")}));

    EXPECT_EQ(fetch<StaticJobTable>(StaticJobTable::byJob("J1", "R1")).size(), 1u);
    EXPECT_EQ(fetch<StaticJobTable>(StaticJobTable::byJob(crafted, "R1")).at(0).jobID, crafted);
    EXPECT_TRUE(fetch<StaticJobTable>(StaticJobTable::byJob("J1' OR '1'='1' --", "R1")).empty());
    EXPECT_EQ(
        fetch<StaticJobTable>(StaticJobTable::withStatus(kJobStatusInProgress)).at(0).jobQueueID,
        "R2");

    ASSERT_TRUE(insert(std::vector{
        StaticJobAckTable::makeNew("J1", "R1", "/deviceservices.ashx", "eA==", clock_)}));
    EXPECT_TRUE(fetch<StaticJobAckTable>(StaticJobAckTable::dueBefore(clock_.now())).empty());
    clock_.advance(1ms);
    EXPECT_EQ(fetch<StaticJobAckTable>(StaticJobAckTable::dueBefore(clock_.now())).size(), 1u);
}

TEST_F(CoreDataHelperTest, FailingFetchIsAnErrorNotAnEmptyResult) {
    bool emptyTableFetched = false;
    run([&](Context& context) {
        auto rows = fetchEntities<MailboxMessagesTable>(std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, context);
        emptyTableFetched = rows && rows->empty();
        sqlite3_exec(context.connection(), "DROP TABLE MailboxMessagesTable", nullptr, nullptr,
                     nullptr);
    });
    EXPECT_TRUE(emptyTableFetched);

    ::testing::internal::CaptureStdout();
    std::optional<Error> error;
    run([&](Context& context) {
        auto rows = fetchEntities<MailboxMessagesTable>(std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, context);
        if (!rows) {
            error = rows.error();
        }
    });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "no such table: MailboxMessagesTable");
    EXPECT_EQ(printed, "Failed to fetch entities: no such table: MailboxMessagesTable\n");
}

TEST_F(CoreDataHelperTest, DeleteAllEntitiesEmptiesTheTableAndCompletesTrue) {
    ASSERT_TRUE(
        insert(std::vector{MailboxMessagesTable::makeNew("M1", "a", "b", false, false, clock_),
                           MailboxMessagesTable::makeNew("M2", "c", "d", true, false, clock_)}));
    ASSERT_TRUE(insert(std::vector{job("J1", "R1")}));

    std::promise<bool> done;
    helper().deleteAllEntities<MailboxMessagesTable>(
        [&](bool success) { done.set_value(success); });
    EXPECT_TRUE(done.get_future().get());

    EXPECT_TRUE(fetch<MailboxMessagesTable>().empty());
    EXPECT_EQ(fetch<StaticJobTable>().size(), 1u);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Successfully cleared all records from MailboxMessagesTable"));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO,
                  "Background task to clear table MailboxMessagesTable completed successfully."));
}

TEST_F(CoreDataHelperTest, FailedDeleteCompletesFalse) {
    run([](Context& context) {
        sqlite3_exec(context.connection(), "DROP TABLE JITJobTable", nullptr, nullptr, nullptr);
    });

    std::promise<bool> done;
    helper().deleteAllEntities<JITJobTable>([&](bool success) { done.set_value(success); });
    EXPECT_FALSE(done.get_future().get());
    EXPECT_TRUE(
        log_->contains("Failed to clear database for JITJobTable: no such table: JITJobTable"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Background task to clear table JITJobTable failed."));
}

TEST_F(CoreDataHelperTest, SaveContextMovesTheLogIntoTheMainFile) {
    ASSERT_TRUE(insert(std::vector{job("J1", "R1")}));
    ASSERT_GT(std::filesystem::file_size(storeFile().string() + "-wal"), 0u);
    helper().saveContext();
    EXPECT_EQ(std::filesystem::file_size(storeFile().string() + "-wal"), 0u);
    EXPECT_EQ(fetch<StaticJobTable>().size(), 1u);
}

TEST_F(CoreDataHelperTest, EightThreadsOfAHundredTasksLeaveEightHundredRows) {
    constexpr int kThreads = 8;
    constexpr int kTasksPerThread = 100;
    helper().persistentContainer();
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                helper().performBackgroundTask(
                    [this, t, i](Context& context) {
                        auto row = job("J" + std::to_string(t), std::to_string(i));
                        context.insert(row);
                    },
                    [&](bool success) { (success ? succeeded : failed)++; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return succeeded + failed == kThreads * kTasksPerThread; }, 30s));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(fetch<StaticJobTable>().size(), static_cast<std::size_t>(kThreads * kTasksPerThread));
    EXPECT_FALSE(log_->contains("database is locked"));
}

}  // namespace
}  // namespace corvane
