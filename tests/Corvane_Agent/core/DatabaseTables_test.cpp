#include "Corvane_Agent/core/DatabaseTables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using store::Context;

class DatabaseTablesTest : public testing::CoreDataTest {
  protected:
    // One text column of a statement run on the task's connection.
    std::vector<std::string> query(const std::string& sql) {
        std::vector<std::string> out;
        run([&](Context& context) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(
                sqlite3_prepare_v2(context.connection(), sql.c_str(), -1, &statement, nullptr),
                SQLITE_OK)
                << sql;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            sqlite3_finalize(statement);
        });
        return out;
    }
};

TEST_F(DatabaseTablesTest, TablesAndColumnsAreNamedAsTheEntitiesAndAttributes) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"StaticJobTable",
         {"jobID", "jobQueueID", "jobStatus", "insertedTime", "resumeTime", "encodedJobXMLData",
          "compositeJobId", "compositeJobQueueId"}},
        {"StaticJobAckTable",
         {"jobID", "jobQueueID", "endPoint", "jobStatus", "retryCount", "nextRetryTime", "jobXml"}},
        {"JITJobTable",
         {"jitId", "status", "type", "reason", "reasonFromDevice", "userName", "requestedDateTime",
          "approvedDateTime", "from", "startTime", "startTimeInUtc", "endTime", "durationInMinutes",
          "disableJIT", "enforceInternet", "isADeviceRequest", "raisedAccounts", "groupStamp"}},
        {"LAPSUsersTable",
         {"uid", "username", "displayname", "password", "isConvertedFromLocal", "status",
          "createdAt", "updatedAt", "pendingPassword"}},
        {"CustomPropertiesTable",
         {"key", "dataType", "value", "groupPath", "isSynced", "isDerived", "sendToDevice",
          "retrieveValueFromScript", "script", "ruvuvuZuecutionContext", "timeInterval",
          "nextTimeToExecute"}},
        {"AppAnalyticsTable",
         {"appName", "bundleID", "userName", "cameInForeground", "goneToBackground",
          "sessionDuration", "cameInForeground_folded"}},
        {"MailboxMessagesTable",
         {"msgId", "title", "message", "date", "isRead", "notifyOnRead", "title_folded",
          "message_folded"}},
    };
    for (const auto& [table, columns] : expected) {
        auto withIdentity = columns;
        withIdentity.insert(withIdentity.begin(), "objectID");
        EXPECT_EQ(query("SELECT name FROM pragma_table_info('" + table + "')"), withIdentity)
            << table;
    }
    EXPECT_EQ(
        query("SELECT tbl_name || '.' || sql FROM sqlite_master WHERE type = 'index' "
              "ORDER BY name"),
        (std::vector<std::string>{
            R"(StaticJobAckTable.CREATE INDEX "StaticJobAckTable_nextRetryTime" ON "StaticJobAckTable" ("nextRetryTime"))",
            R"(StaticJobTable.CREATE INDEX "StaticJobTable_insertedTime" ON "StaticJobTable" ("insertedTime"))"}));
}

TEST_F(DatabaseTablesTest, JobRowKeepsCompositeIdsOnlyWhenBothAreGiven) {
    struct Case {
        std::optional<std::string> compositeJobId;
        std::optional<std::string> compositeJobQueueId;
        bool stored;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false},
        {"C1", std::nullopt, false},
        {std::nullopt, "CQ1", false},
        {"C1", "CQ1", true},
    };
    std::vector<StaticJobTable> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        rows.push_back(StaticJobTable::makeNew("J" + std::to_string(i), "R", "eA==", clock_,
                                               cases[i].compositeJobId,
                                               cases[i].compositeJobQueueId));
    }
    ASSERT_TRUE(insert(rows));

    const auto stored = fetch<StaticJobTable>();
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i].jobStatus, "Pending");
        EXPECT_EQ(stored[i].insertedTime, clock_.now());
        EXPECT_EQ(stored[i].compositeJobId,
                  cases[i].stored ? cases[i].compositeJobId : std::nullopt)
            << i;
        EXPECT_EQ(stored[i].compositeJobQueueId,
                  cases[i].stored ? cases[i].compositeJobQueueId : std::nullopt)
            << i;
    }
}

TEST_F(DatabaseTablesTest, AcknowledgementIsPendingAndDueOnceTheClockPassesItsStoringTime) {
    const auto storedAt = clock_.now();
    ASSERT_TRUE(insert(std::vector{StaticJobAckTable::makeNew(
        "J1", "R1", std::string(kAckEndPointVornService), "e30=", clock_)}));

    const auto rows = fetch<StaticJobAckTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobStatus, "Pending");
    EXPECT_EQ(rows[0].retryCount, 0);
    EXPECT_EQ(rows[0].nextRetryTime, storedAt);
    EXPECT_EQ(rows[0].endPoint, "/vornservice");

    EXPECT_TRUE(fetch<StaticJobAckTable>(StaticJobAckTable::dueBefore(clock_.now())).empty());
    clock_.advance(1ms);
    EXPECT_EQ(fetch<StaticJobAckTable>(StaticJobAckTable::dueBefore(clock_.now())).size(), 1u);
}

TEST_F(DatabaseTablesTest, CustomPropertyIsScheduledFromItsStoringTime) {
    struct Case {
        std::int32_t timeInterval;
        std::optional<std::chrono::seconds> nextRunIn;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt},
        {-3, std::nullopt},
        {1, 60s},
        {5, 300s},
        {std::numeric_limits<std::int32_t>::max() / 60,
         std::chrono::seconds(std::numeric_limits<std::int32_t>::max() / 60 * 60)},
        {std::numeric_limits<std::int32_t>::max() / 60 + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        CustomPropertiesTable fromServer;
        fromServer.key = "K";
        fromServer.timeInterval = c.timeInterval;
        fromServer.nextTimeToExecute = clock_.now();
        const auto row = CustomPropertiesTable::makeNew(fromServer, clock_);
        EXPECT_EQ(row.nextTimeToExecute,
                  c.nextRunIn ? std::optional(clock_.now() + *c.nextRunIn) : std::nullopt)
            << c.timeInterval;
    }
    EXPECT_TRUE(log_->contains("is too large to schedule"));
}

TEST_F(DatabaseTablesTest, CustomPropertyValueIsStoredDecodedAndUnescaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b%26c", "a b&c"}, {"Tom & Jerry", "Tom & Jerry"},
        {"caf%C3%A9", "café"},  {"100%", "100%"},
        {"%zz", "%zz"},         {"%FF", "%FF"},
        {"a+b", "a+b"},
    };
    for (const auto& [sent, stored] : cases) {
        CustomPropertiesTable fromServer;
        fromServer.value = sent;
        EXPECT_EQ(CustomPropertiesTable::makeNew(fromServer, clock_).value, stored) << sent;
    }
}

TEST_F(DatabaseTablesTest, ScriptResultReplacesAStoredValueAndReschedules) {
    CustomPropertiesTable fromServer;
    fromServer.value = "old";
    fromServer.timeInterval = 2;
    auto row = CustomPropertiesTable::makeNew(fromServer, clock_);
    clock_.advance(1000s);
    row.recordScriptResult("new", clock_);
    EXPECT_EQ(row.value, "new");
    EXPECT_EQ(row.nextTimeToExecute, clock_.now() + 120s);

    CustomPropertiesTable withoutValue;
    withoutValue.value.reset();
    auto unset = CustomPropertiesTable::makeNew(withoutValue, clock_);
    unset.recordScriptResult("new", clock_);
    EXPECT_EQ(unset.value, std::nullopt);
    EXPECT_EQ(unset.nextTimeToExecute, std::nullopt);
}

TEST_F(DatabaseTablesTest, OpenAnalyticsRowIsNeverPartOfADaysReport) {
    auto closed = AppAnalyticsTable::makeOpen("Safari", "com.example.safari", "alice",
                                              "2024-03-05 09:00:00+0000");
    closed.goneToBackground = "2024-03-05 09:10:00+0000";
    closed.sessionDuration = 600;
    auto otherDay = closed;
    otherDay.cameInForeground = "2024-03-04 09:00:00+0000";
    const auto open = AppAnalyticsTable::makeOpen("Safari", "com.example.safari", "alice",
                                                  "2024-03-05 11:00:00+0000");
    EXPECT_EQ(open.goneToBackground, "Data Unavailable");
    EXPECT_EQ(open.sessionDuration, -1);
    ASSERT_TRUE(insert(std::vector{closed, otherDay, open}));

    const auto report = fetch<AppAnalyticsTable>(AppAnalyticsTable::closedRowsOfDay("2024-03-05"));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].sessionDuration, 600);
    const auto stillOpen = fetch<AppAnalyticsTable>(AppAnalyticsTable::openRowsOf("Safari"));
    ASSERT_EQ(stillOpen.size(), 1u);
    EXPECT_EQ(stillOpen[0].cameInForeground, "2024-03-05 11:00:00+0000");
    EXPECT_EQ(fetch<AppAnalyticsTable>(AppAnalyticsTable::openRows()).size(), 1u);
}

TEST_F(DatabaseTablesTest, MailboxSearchIgnoresCaseAndDiacriticsNewestFirst) {
    std::vector<MailboxMessagesTable> messages;
    for (const auto& [id, title, text] : {std::tuple{"M1", "École", "rentrée"},
                                          {"M2", "Update", "Visit the ECOLE site"},
                                          {"M3", "Other", "nothing here"}}) {
        messages.push_back(MailboxMessagesTable::makeNew(id, title, text, false, true, clock_));
        clock_.advance(1s);
    }
    ASSERT_TRUE(insert(messages));

    const auto found = fetch<MailboxMessagesTable>(MailboxMessagesTable::search("ecole"),
                                                   MailboxMessagesTable::newestFirst());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].msgId, "M2");
    EXPECT_EQ(found[1].title, "École");
    EXPECT_TRUE(found[1].notifyOnRead);
    EXPECT_EQ(fetch<MailboxMessagesTable>(MailboxMessagesTable::search("RENTREE")).size(), 1u);
    EXPECT_EQ(fetch<MailboxMessagesTable>(MailboxMessagesTable::withRead(false)).size(), 3u);
    EXPECT_EQ(fetch<MailboxMessagesTable>(MailboxMessagesTable::byMsgId("M3")).at(0).title,
              "Other");
}

TEST_F(DatabaseTablesTest, LapsPasswordReadsBackAsGivenButIsNotInTheFilesInPlainText) {
    const std::string password = "Plain-Secret-Passw0rd!";
    auto user = LAPSUsersTable::makeNew("U1", "admin", "Admin", password, false, "New", clock_);
    ASSERT_TRUE(insert(std::vector{user}));

    const auto rows = fetch<LAPSUsersTable>(LAPSUsersTable::byUids({"U0", "U1"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].password, password);
    EXPECT_EQ(rows[0].createdAt, clock_.now());
    const auto stored = query("SELECT password FROM LAPSUsersTable");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(cipher_.decryptFromBase64(stored[0]), password);

    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::ifstream in(storeFile().string() + suffix, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(password), std::string::npos) << suffix;
    }

    auto changed = rows[0];
    clock_.advance(60s);
    changed.setPassword("Next-Passw0rd", "Changed", clock_);
    ASSERT_TRUE(run([&](Context& context) { context.update(changed); }));
    const auto updated = fetch<LAPSUsersTable>(LAPSUsersTable::byUids({"U1"})).at(0);
    EXPECT_EQ(updated.password, "Next-Passw0rd");
    EXPECT_EQ(updated.status, "Changed");
    EXPECT_EQ(updated.updatedAt, clock_.now());
    EXPECT_EQ(updated.createdAt, clock_.now() - 60s);
}

TEST_F(DatabaseTablesTest, JitLookupsFindRequestsByIdOriginAndState) {
    std::vector<JITJobTable> requests;
    for (const auto& [id, status, fromDevice] :
         {std::tuple{"A", "ACTIVE", true}, {"B", "EXPIRED", false}, {"C", "DENIED", true}}) {
        JITJobTable row;
        row.jitId = id;
        row.status = status;
        row.isADeviceRequest = fromDevice;
        row.durationInMinutes = 30;
        row.startTimeInUtc = clock_.now();
        requests.push_back(row);
    }
    ASSERT_TRUE(insert(requests));

    const auto byId = fetch<JITJobTable>(JITJobTable::byJitId("B"));
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0].durationInMinutes, 30);
    EXPECT_EQ(byId[0].startTimeInUtc, clock_.now());
    EXPECT_EQ(fetch<JITJobTable>(JITJobTable::deviceRequests()).size(), 2u);
    EXPECT_EQ(fetch<JITJobTable>(JITJobTable::withStatusIn({"EXPIRED", "DENIED"})).size(), 2u);
    EXPECT_TRUE(fetch<JITJobTable>(JITJobTable::withStatusIn({})).empty());
}

}  // namespace
}  // namespace corvane
