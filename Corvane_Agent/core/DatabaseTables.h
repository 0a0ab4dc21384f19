#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/store/Entity.h"
#include "platform/store/Predicate.h"
#include "platform/store/Store.h"

// The seven tables of the agent's database, one row type each. Column names are the member names;
// texts and dates may be absent, whole numbers and Booleans are 0 when unset. Dates are kept as
// seconds since 1970. Rows are plain values: a task fetches them, changes them and writes them back
// with store::Context::update; they are never shared between threads by the store.
//
// The `make…` functions apply the rules a new row follows; they read "now" from the clock given.
namespace corvane {

// The schema version of this build; each later version only adds tables, columns and indexes.
// 2: LAPSUsersTable.pendingPassword. 3: JITJobTable.raisedAccounts. 4: folded copies of
// MailboxMessagesTable.title and .message. 5: the folded copy of
// AppAnalyticsTable.cameInForeground. 6: JITJobTable.groupStamp.
inline constexpr int kCoreDataSchemaVersion = 6;

store::Schema coreDataSchema();

// States of job and acknowledgement rows.
inline constexpr std::string_view kJobStatusPending = "Pending";
inline constexpr std::string_view kJobStatusInProgress = "InProgress";
inline constexpr std::string_view kJobStatusCompleted = "Completed";

// A static job waiting for or under execution.
struct StaticJobTable {
    static constexpr std::string_view entityName = "StaticJobTable";
    static std::span<const store::Column<StaticJobTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> jobID;
    std::optional<std::string> jobQueueID;
    std::optional<std::string> jobStatus;
    std::optional<Clock::TimePoint> insertedTime;
    std::optional<Clock::TimePoint> resumeTime;
    std::optional<std::string> encodedJobXMLData;
    std::optional<std::string> compositeJobId;
    std::optional<std::string> compositeJobQueueId;

    // "Pending", stored now; the composite IDs are kept only when both are given.
    static StaticJobTable makeNew(std::string jobID, std::string jobQueueID,
                                  std::string encodedJobXMLData, const Clock& clock,
                                  std::optional<std::string> compositeJobId = std::nullopt,
                                  std::optional<std::string> compositeJobQueueId = std::nullopt);

    // "jobID == %@ AND jobQueueID == %@"
    static store::Predicate byJob(const std::string& jobID, const std::string& jobQueueID);
    // "jobStatus == %@"
    static store::Predicate withStatus(std::string_view status);
    // The next job: every row, "insertedTime" ascending, limit 1.
    static store::FetchRequest oldest();
};

// Where acknowledgements are posted, appended to the server's base address.
inline constexpr std::string_view kAckEndPointDeviceServices = "/deviceservices.ashx";
inline constexpr std::string_view kAckEndPointVornService = "/vornservice";

// A job acknowledgement waiting to be sent.
struct StaticJobAckTable {
    static constexpr std::string_view entityName = "StaticJobAckTable";
    static std::span<const store::Column<StaticJobAckTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> jobID;
    std::optional<std::string> jobQueueID;
    std::optional<std::string> endPoint;
    std::optional<std::string> jobStatus;
    std::int32_t retryCount = 0;
    std::optional<Clock::TimePoint> nextRetryTime;
    std::optional<std::string> jobXml;

    // "Pending", no failed send yet, due from now on.
    static StaticJobAckTable makeNew(std::string jobID, std::string jobQueueID,
                                     std::string endPoint, std::string jobXml, const Clock& clock);

    // "nextRetryTime < %@" with `now`
    static store::Predicate dueBefore(Clock::TimePoint now);
    // "jobID == %@ AND jobQueueID == %@"
    static store::Predicate byJob(const std::string& jobID, const std::string& jobQueueID);
    // "jobStatus == %@"
    static store::Predicate withStatus(std::string_view status);
};

// A just-in-time administrator request, field for field as the request record holds it.
struct JITJobTable {
    static constexpr std::string_view entityName = "JITJobTable";
    static std::span<const store::Column<JITJobTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> jitId;
    std::optional<std::string> status;
    std::optional<std::string> type;
    std::optional<std::string> reason;
    std::optional<std::string> reasonFromDevice;
    std::optional<std::string> userName;
    std::optional<Clock::TimePoint> requestedDateTime;
    std::optional<Clock::TimePoint> approvedDateTime;
    std::optional<Clock::TimePoint> from;
    std::optional<Clock::TimePoint> startTime;
    std::optional<Clock::TimePoint> startTimeInUtc;
    std::optional<Clock::TimePoint> endTime;
    std::int32_t durationInMinutes = 0;
    bool disableJIT = false;
    bool enforceInternet = false;
    bool isADeviceRequest = false;
    // The accounts a grant made administrators and that are still to be lowered, separated by ",".
    std::optional<std::string> raisedAccounts;
    // A change stamp of the administrators' group that files of schema 6 may hold. Kept so that
    // the schema only grows; nothing reads or writes it, as only membership decides what is owed.
    std::optional<std::string> groupStamp;

    // "jitId == %@"
    static store::Predicate byJitId(const std::string& jitId);
    // "isADeviceRequest == 1"
    static store::Predicate deviceRequests();
    // "status IN %@"
    static store::Predicate withStatusIn(const std::vector<std::string>& statuses);
};

// A local administrator account under password rotation. `password` and `pendingPassword` are
// handed over and read back in plain text; in the file they are kept enciphered with the
// stored-data cipher. `pendingPassword` is a password written before the account is changed to
// it: after a killed process it tells which of the two the account may have.
struct LAPSUsersTable {
    static constexpr std::string_view entityName = "LAPSUsersTable";
    static std::span<const store::Column<LAPSUsersTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> uid;
    std::optional<std::string> username;
    std::optional<std::string> displayname;
    std::optional<std::string> password;
    bool isConvertedFromLocal = false;
    std::optional<std::string> status;
    std::optional<Clock::TimePoint> createdAt;
    std::optional<Clock::TimePoint> updatedAt;
    std::optional<std::string> pendingPassword;

    // Created and last changed now.
    static LAPSUsersTable makeNew(std::string uid, std::string username, std::string displayname,
                                  std::string password, bool isConvertedFromLocal,
                                  std::string status, const Clock& clock);

    // A new password always comes with a status; both count as a change now.
    void setPassword(std::string newPassword, std::string newStatus, const Clock& clock);
    void setStatus(std::string newStatus, const Clock& clock);

    // "uid == %@ OR uid == %@ …"; no uid matches nothing.
    static store::Predicate byUids(const std::vector<std::string>& uids);
};

// A custom property of the device as the server sends it, plus its next run time.
struct CustomPropertiesTable {
    static constexpr std::string_view entityName = "CustomPropertiesTable";
    static std::span<const store::Column<CustomPropertiesTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> key;
    std::optional<std::string> dataType;
    std::optional<std::string> value;
    std::optional<std::string> groupPath;
    bool isSynced = false;
    bool isDerived = false;
    bool sendToDevice = false;
    bool retrieveValueFromScript = false;
    std::optional<std::string> script;
    std::optional<std::string> ruvuvuZuecutionContext;
    std::int32_t timeInterval = 0;
    std::optional<Clock::TimePoint> nextTimeToExecute;

    // The row for a property as the server sent it: the value with its percent-encoding removed
    // (kept as sent when that fails) and otherwise as it is, without XML escaping, which is added
    // when the value is sent; the next run `timeInterval` minutes from now when it is 1 or more.
    static CustomPropertiesTable makeNew(CustomPropertiesTable fromServer, const Clock& clock);

    // After a script run: the value changes when one was stored and it differs; the next run is
    // rescheduled from now.
    void recordScriptResult(const std::string& newValue, const Clock& clock);

    // "key == %@"
    static store::Predicate byKey(const std::string& key);

  private:
    void scheduleNextRun(const Clock& clock);
};

// Kept in `goneToBackground` while the application is still the active one.
inline constexpr std::string_view kAnalyticsDataUnavailable = "Data Unavailable";

// One period during which an application was the active one.
struct AppAnalyticsTable {
    static constexpr std::string_view entityName = "AppAnalyticsTable";
    static std::span<const store::Column<AppAnalyticsTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> userName;
    std::optional<std::string> cameInForeground;
    std::optional<std::string> goneToBackground;
    std::int32_t sessionDuration = 0;

    // An open period: "Data Unavailable" and -1 until it is closed. `cameInForeground` is the
    // date-time text of the moment the application became active.
    static AppAnalyticsTable makeOpen(std::string appName, std::string bundleID,
                                      std::string userName, std::string cameInForeground);

    // "appName == %@ AND goneToBackground == %@" with "Data Unavailable"
    static store::Predicate openRowsOf(const std::string& appName);
    // "goneToBackground == %@" with "Data Unavailable"
    static store::Predicate openRows();
    // "cameInForeground CONTAINS[cd] %@ AND goneToBackground != %@" with the day ("yyyy-MM-dd")
    // and "Data Unavailable"
    static store::Predicate closedRowsOfDay(const std::string& day);
};

// A message from the administrator.
struct MailboxMessagesTable {
    static constexpr std::string_view entityName = "MailboxMessagesTable";
    static std::span<const store::Column<MailboxMessagesTable>> columns();

    std::int64_t objectID = 0;
    std::optional<std::string> msgId;
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<Clock::TimePoint> date;
    bool isRead = false;
    bool notifyOnRead = false;

    // Stored now.
    static MailboxMessagesTable makeNew(std::string msgId, std::string title, std::string message,
                                        bool isRead, bool notifyOnRead, const Clock& clock);

    // "msgId == %@"
    static store::Predicate byMsgId(const std::string& msgId);
    // "isRead == %@"
    static store::Predicate withRead(bool isRead);
    // "title CONTAINS[cd] %@ OR message CONTAINS[cd] %@"
    static store::Predicate search(std::string_view text);
    // Newest first: "date" descending.
    static std::vector<store::SortDescriptor> newestFirst();
};

}  // namespace corvane
