#include "Corvane_Agent/jit_admin/JITDBHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

// The store over a real database file, the main queue pumped by the test, and every
// "jitTableReload" counted with whether it came on the main thread.
class JITDBHelperTest : public corvane::testing::CoreDataTest {
  protected:
    JITDBHelperTest() {
        notifications_.addObserver(kJITTableReload, nullptr, [this](const Notification& posted) {
            offMain_ = offMain_ || !isMainThread() || !posted.userInfo.is_null();
            ++reloads_;
        });
    }
    ~JITDBHelperTest() override { corvane::testing::pumpMainUntilIdle(); }

    template <typename T>
    static T awaited(std::future<T> future) {
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
    std::pair<bool, std::optional<JJITRequestModel>> added(const JJITRequestModel& job) {
        std::promise<std::pair<bool, std::optional<JJITRequestModel>>> done;
        store_.addJITRequestInDB(job, [&](bool ok, auto record) { done.set_value({ok, record}); });
        return awaited(done.get_future());
    }
    std::pair<bool, std::optional<JJITRequestModel>> updated(const JJITRequestModel& job) {
        std::promise<std::pair<bool, std::optional<JJITRequestModel>>> done;
        store_.updateProperties(job, [&](bool ok, auto record) { done.set_value({ok, record}); });
        return awaited(done.get_future());
    }
    bool statusSet(const std::string& jitId, const std::string& status) {
        std::promise<bool> done;
        store_.updateStatusInDB(jitId, status, [&](bool ok) { done.set_value(ok); });
        return awaited(done.get_future());
    }
    bool reasonSet(const std::string& jitId, const std::string& reason) {
        std::promise<bool> done;
        store_.updateKeysForExtensionByDeviceSide(jitId, reason,
                                                  [&](bool ok) { done.set_value(ok); });
        return awaited(done.get_future());
    }
    // Answers come on the store's queue; the test never pumps the main queue for them.
    std::tuple<bool, std::optional<std::int32_t>, std::optional<TimePoint>> extension(
        const std::string& jitId) {
        std::promise<std::tuple<bool, std::optional<std::int32_t>, std::optional<TimePoint>>>
            answer;
        store_.isExtension(jitId, [&](bool active, auto minutes, auto end) {
            answeredOnMain_ = answeredOnMain_ || isMainThread();
            answer.set_value({active, minutes, end});
        });
        return awaited(answer.get_future());
    }
    std::optional<std::string> requestStatus(const std::string& jitId) {
        std::promise<std::optional<std::string>> answer;
        store_.getRequestStatus(jitId, [&](auto status) {
            answeredOnMain_ = answeredOnMain_ || isMainThread();
            answer.set_value(status);
        });
        return awaited(answer.get_future());
    }
    void cleaned() {
        const auto before = reloads();
        store_.cleanEntries();
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return reloads_ > before; }));
    }
    // Every pending post delivered; the number of reloads so far.
    int reloads() {
        corvane::testing::pumpMainUntilIdle();
        return reloads_;
    }
    void breakTheTable() {
        run([](store::Context& context) {
            sqlite3_exec(context.connection(), "DROP TABLE JITJobTable", nullptr, nullptr, nullptr);
        });
    }
    std::vector<JITJobTable> rows() { return fetch<JITJobTable>(); }

    static JJITRequestModel request(const std::string& jitId, const std::string& status) {
        JJITRequestModel job;
        job.jitId = jitId;
        job.status = status;
        return job;
    }

    NotificationCenter notifications_;
    ClockWallTime networkClock_{clock_};
    JITDBHelper store_{{helper(), notifications_, DispatchQueue::main(), networkClock_}};
    std::atomic<int> reloads_{0};
    std::atomic<bool> offMain_{false};
    std::atomic<bool> answeredOnMain_{false};
};

TEST_F(JITDBHelperTest, AddStoresEveryFieldAndAnswersWithTheStoredRow) {
    JJITRequestModel job;
    job.approvedDateTime = TimePoint(1709634000s);
    job.disableJIT = true;
    job.durationInMinutes = 45;
    job.enforceInternet = true;
    job.from = TimePoint(1709634010s);
    job.isADeviceRequest = true;
    job.jitId = "J1";
    job.reason = "maintenance";
    job.reasonFromDevice = "printer";
    job.requestedDateTime = TimePoint(1709634020s);
    job.startTimeInUtc = TimePoint(1709634030s);
    job.status = "PENDING";
    job.type = "ScheduleJit";
    job.userName = "alice,bob";
    job.endTime = TimePoint(1709636730s);
    job.startTime = TimePoint(1709634040s);
    job.raisedAccounts = "alice";

    const auto [ok, saved] = added(job);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Successfully saved JIT request."));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(saved, JJITRequestModel::fromRow(rows()[0]));
    EXPECT_EQ(saved, job);

    JJITRequestModel withoutDuration = request("J1", "ACTIVE");
    ASSERT_TRUE(added(withoutDuration).first);
    const auto both = rows();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].durationInMinutes, 0);

    // Lookups by a repeated jitId act on the row inserted first.
    EXPECT_TRUE(statusSet("J1", "COMPLETED"));
    EXPECT_EQ(rows()[0].status, "COMPLETED");
    EXPECT_EQ(rows()[1].status, "ACTIVE");
    EXPECT_EQ(requestStatus("J1"), "COMPLETED");
    EXPECT_FALSE(answeredOnMain_);
}

TEST_F(JITDBHelperTest, UpdatePropertiesFollowsTheCopyRules) {
    JJITRequestModel stored = request("J1", "ACTIVE");
    stored.reason = "stored reason";
    stored.durationInMinutes = 60;
    stored.isADeviceRequest = true;
    stored.enforceInternet = true;
    stored.endTime = TimePoint(1709637630s);
    ASSERT_TRUE(added(stored).first);

    struct Case {
        const char* name;
        std::function<void(JJITRequestModel&)> change;
        std::function<void(const JITJobTable&)> check;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty texts and duration 0 keep what is stored; the flags are always copied",
         [](auto& job) {
             job.status = "";
             job.reason = "";
             job.durationInMinutes = 0;
             job.isADeviceRequest = false;
             job.enforceInternet = false;
         },
         [](const auto& row) {
             EXPECT_EQ(row.status, "ACTIVE");
             EXPECT_EQ(row.reason, "stored reason");
             EXPECT_EQ(row.durationInMinutes, 60);
             EXPECT_TRUE(row.isADeviceRequest);
             EXPECT_FALSE(row.enforceInternet);
         },
         {}},
        {"present values are written and logged one line each",
         [](auto& job) {
             job.status = "REVOKED";
             job.userName = "bob";
             job.durationInMinutes = 90;
             job.approvedDateTime = TimePoint(1709634030s);
             job.raisedAccounts = "";
             job.disableJIT = true;
         },
         [](const auto& row) {
             EXPECT_EQ(row.status, "REVOKED");
             EXPECT_EQ(row.userName, "bob");
             EXPECT_EQ(row.durationInMinutes, 90);
             EXPECT_EQ(row.approvedDateTime, TimePoint(1709634030s));
             EXPECT_EQ(row.raisedAccounts, "");
             EXPECT_TRUE(row.disableJIT);
             EXPECT_EQ(row.endTime, TimePoint(1709637630s));
         },
         {"Updated status to: REVOKED", "Updated userName to: bob",
          "Updated approvedDateTime to: 2024-03-05 10:20:30 +0000",
          "Updated durationInMinutes to: 90", "Updated raisedAccounts to: "}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto before = log_->entries().size();
        JJITRequestModel job = request("J1", "");
        test.change(job);
        const auto [ok, record] = updated(job);
        EXPECT_TRUE(ok);
        const auto row = rows().at(0);
        EXPECT_EQ(record, JJITRequestModel::fromRow(row));
        EXPECT_EQ(row.jitId, "J1");
        test.check(row);
        std::vector<std::string> lines;
        const auto entries = log_->entries();
        for (auto i = before; i < entries.size(); ++i) {
            if (entries[i].message.rfind("Updated ", 0) == 0) {
                lines.push_back(entries[i].message);
            }
        }
        EXPECT_EQ(lines, test.lines);
        EXPECT_TRUE(log_->has(LogLevel::INFO,
                              "updateJobEntityWithNonNilProperties: Updated entity for jitId J1"));
        EXPECT_TRUE(log_->has(LogLevel::INFO,
                              "updateProperties: successfully updated properties for jitId J1"));
    }
}

TEST_F(JITDBHelperTest, UnknownOrMissingJitIdIsNoFailure) {
    const auto [ok, record] = updated(request("J9", "DENIED"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(record, std::nullopt);
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "updateProperties: no JITJobTable entry found for jitId J9"));

    EXPECT_TRUE(statusSet("J9", "DENIED"));
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "updateStatusInDB: no JITJobTable entry found for jitId J9"));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "updateStatusInDB: successfully updated J9 status to DENIED"));
    EXPECT_TRUE(reasonSet("J9", "why"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "no JITJobTable entry found for jitId J9"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "successfully updated "));

    EXPECT_EQ(extension("J9"), std::tuple(false, std::nullopt, std::nullopt));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "isExtension: no JITJobTable entry found for jitId J9"));
    EXPECT_EQ(requestStatus("J9"), std::nullopt);
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "getRequestStatus: no JITJobTable entry found for jitId J9"));
    EXPECT_TRUE(rows().empty());

    JJITRequestModel withoutId;
    std::optional<bool> answered;
    store_.updateProperties(withoutId, [&](bool done, auto record) {
        EXPECT_EQ(record, std::nullopt);
        answered = done;
    });
    EXPECT_EQ(answered, false);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "updateProperties: missing jitId in job"));
    EXPECT_EQ(reloads(), 3);  // the three writes that ran, none for the refused one or the reads
    EXPECT_FALSE(offMain_.load());
}

TEST_F(JITDBHelperTest, ReadsAnswerFromTheRowOnTheStoresQueue) {
    JJITRequestModel active = request("J1", "ACTIVE");
    active.endTime = TimePoint(1709637630s);
    JJITRequestModel timed = request("J2", "Active");
    timed.durationInMinutes = 30;
    JJITRequestModel noStatus;
    noStatus.jitId = "J3";
    noStatus.durationInMinutes = 30;
    for (const auto& job : {active, timed, noStatus}) {
        ASSERT_TRUE(added(job).first);
    }
    const int afterWrites = reloads();

    EXPECT_EQ(extension("J1"), std::tuple(true, std::nullopt, TimePoint(1709637630s)));
    EXPECT_EQ(extension("J2"), std::tuple(false, 30, std::nullopt));  // "Active" is no status
    EXPECT_EQ(extension("J3"), std::tuple(false, 30, std::nullopt));
    EXPECT_EQ(requestStatus("J2"), "Active");
    EXPECT_EQ(requestStatus("J3"), std::nullopt);
    EXPECT_FALSE(answeredOnMain_);
    EXPECT_EQ(reloads(), afterWrites);
}

TEST_F(JITDBHelperTest, FailedLookupFailsTheWritesAndReadsAsNoRow) {
    breakTheTable();
    EXPECT_FALSE(statusSet("J1", "ACTIVE"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "updateStatusInDB: failed to update status for J1"));
    EXPECT_FALSE(reasonSet("J1", "why"));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "failed to update status for J1"));
    const auto [ok, record] = updated(request("J1", "DENIED"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(record, std::nullopt);
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "updateProperties: failed to update properties for jitId J1"));
    EXPECT_FALSE(added(request("J1", "PENDING")).first);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to save JIT request."));

    EXPECT_EQ(extension("J1"), std::tuple(false, std::nullopt, std::nullopt));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "isExtension: failed to fetch data for J1"));
    EXPECT_EQ(requestStatus("J1"), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "getRequestStatus: failed to fetch status for J1"));

    cleaned();
    EXPECT_TRUE(log_->contains("Error cleaning up old JIT entries: no such table: JITJobTable"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Successfully cleaned up old JIT entries"));
    EXPECT_EQ(reloads(), 5);  // every write posts, failed ones too
    EXPECT_FALSE(offMain_.load());
}

TEST_F(JITDBHelperTest, CleanUpDeletesFinishedRequestsADayOld) {
    const auto now = clock_.now();
    const auto row = [](const char* jitId, std::optional<std::string> status,
                        std::optional<TimePoint> start, std::optional<TimePoint> requested) {
        JITJobTable r;
        r.jitId = jitId;
        r.status = std::move(status);
        r.startTime = start;
        r.requestedDateTime = requested;
        return r;
    };
    ASSERT_TRUE(insert(std::vector<JITJobTable>{
        row("kept-young", "COMPLETED", now - 86399s, std::nullopt),
        row("deleted-day", "COMPLETED", now - 86400s, now),
        row("deleted-requested", "PENDING", std::nullopt, now - 90000s),
        row("kept-requested", "DENIED", std::nullopt, now - 100s),
        row("kept-active", "ACTIVE", now - 900000s, now - 900000s),
        row("kept-no-status", std::nullopt, now - 900000s, std::nullopt),
        row("kept-no-dates", "EXPIRED", std::nullopt, std::nullopt),
        row("deleted-revoked", "REVOKED", now - 200000s, std::nullopt),
        row("deleted-failed", "FAILED", now - 200000s, std::nullopt),
    }));
    cleaned();
    std::vector<std::string> left;
    for (const auto& r : rows()) {
        left.push_back(*r.jitId);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"kept-young", "kept-requested", "kept-active",
                                              "kept-no-status", "kept-no-dates"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Found 7 old JIT entries to clean up"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Successfully cleaned up old JIT entries"));
}

TEST_F(JITDBHelperTest, FileOfSchemaVersionOneKeepsItsRowsAndGainsTheRaisedAccounts) {
    std::filesystem::create_directories(databaseFolder());
    {
        std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/database/CoreDataBase-schema1.sql");
        std::stringstream sql;
        sql << in.rdbuf();
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(storeFile().c_str(), &database), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(database, sql.str().c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(database);
    }
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    const auto first = JJITRequestModel::fromRow(stored[0]);
    EXPECT_EQ(first.jitId, "J1");
    EXPECT_EQ(first.userName, "alice");
    EXPECT_EQ(first.durationInMinutes, 60);
    EXPECT_EQ(first.endTime, TimePoint(1709637630s));
    EXPECT_TRUE(first.enforceInternet);
    EXPECT_EQ(first.raisedAccounts, std::nullopt);
    EXPECT_TRUE(stored[1].isADeviceRequest);
    EXPECT_EQ(fetch<MailboxMessagesTable>().size(), 1u);

    JJITRequestModel grant = request("J1", "");
    grant.raisedAccounts = "alice";
    ASSERT_TRUE(updated(grant).first);
    EXPECT_EQ(JJITRequestModel::fromRow(rows()[0]).raisedAccounts, "alice");
}

}  // namespace
}  // namespace corvane::jit
