#include "Corvane_Agent/core/DatabaseTables.h"

#include <array>
#include <chrono>
#include <limits>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

using store::Column;
using store::Predicate;

namespace {

// "%XX" escapes undone; nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = StringUtil::hexDigitValue(text[i + 1]);
        const int low = StringUtil::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

store::Schema coreDataSchema() {
    return store::Schema{kCoreDataSchemaVersion,
                         {
                             store::tableDefinition<StaticJobTable>({"insertedTime"}),
                             store::tableDefinition<StaticJobAckTable>({"nextRetryTime"}),
                             store::tableDefinition<JITJobTable>(),
                             store::tableDefinition<LAPSUsersTable>(),
                             store::tableDefinition<CustomPropertiesTable>(),
                             store::tableDefinition<AppAnalyticsTable>({}, {"cameInForeground"}),
                             store::tableDefinition<MailboxMessagesTable>({}, {"title", "message"}),
                         }};
}

// StaticJobTable

std::span<const Column<StaticJobTable>> StaticJobTable::columns() {
    using T = StaticJobTable;
    static constexpr std::array<Column<T>, 8> kColumns{{
        {"jobID", &T::jobID},
        {"jobQueueID", &T::jobQueueID},
        {"jobStatus", &T::jobStatus},
        {"insertedTime", &T::insertedTime},
        {"resumeTime", &T::resumeTime},
        {"encodedJobXMLData", &T::encodedJobXMLData},
        {"compositeJobId", &T::compositeJobId},
        {"compositeJobQueueId", &T::compositeJobQueueId},
    }};
    return kColumns;
}

StaticJobTable StaticJobTable::makeNew(std::string jobID, std::string jobQueueID,
                                       std::string encodedJobXMLData, const Clock& clock,
                                       std::optional<std::string> compositeJobId,
                                       std::optional<std::string> compositeJobQueueId) {
    StaticJobTable row;
    row.jobID = std::move(jobID);
    row.jobQueueID = std::move(jobQueueID);
    row.jobStatus = std::string(kJobStatusPending);
    row.insertedTime = clock.now();
    row.encodedJobXMLData = std::move(encodedJobXMLData);
    if (compositeJobId && compositeJobQueueId) {
        row.compositeJobId = std::move(compositeJobId);
        row.compositeJobQueueId = std::move(compositeJobQueueId);
    }
    return row;
}

Predicate StaticJobTable::byJob(const std::string& jobID, const std::string& jobQueueID) {
    return Predicate::equal("jobID", jobID) && Predicate::equal("jobQueueID", jobQueueID);
}

Predicate StaticJobTable::withStatus(std::string_view status) {
    return Predicate::equal("jobStatus", status);
}

store::FetchRequest StaticJobTable::oldest() {
    return store::FetchRequest{std::nullopt, {{"insertedTime", true}}, 1, std::nullopt};
}

// StaticJobAckTable

std::span<const Column<StaticJobAckTable>> StaticJobAckTable::columns() {
    using T = StaticJobAckTable;
    static constexpr std::array<Column<T>, 7> kColumns{{
        {"jobID", &T::jobID},
        {"jobQueueID", &T::jobQueueID},
        {"endPoint", &T::endPoint},
        {"jobStatus", &T::jobStatus},
        {"retryCount", &T::retryCount},
        {"nextRetryTime", &T::nextRetryTime},
        {"jobXml", &T::jobXml},
    }};
    return kColumns;
}

StaticJobAckTable StaticJobAckTable::makeNew(std::string jobID, std::string jobQueueID,
                                             std::string endPoint, std::string jobXml,
                                             const Clock& clock) {
    StaticJobAckTable row;
    row.jobID = std::move(jobID);
    row.jobQueueID = std::move(jobQueueID);
    row.endPoint = std::move(endPoint);
    row.jobStatus = std::string(kJobStatusPending);
    row.retryCount = 0;
    row.nextRetryTime = clock.now();
    row.jobXml = std::move(jobXml);
    return row;
}

Predicate StaticJobAckTable::dueBefore(Clock::TimePoint now) {
    return Predicate::less("nextRetryTime", now);
}

Predicate StaticJobAckTable::byJob(const std::string& jobID, const std::string& jobQueueID) {
    return Predicate::equal("jobID", jobID) && Predicate::equal("jobQueueID", jobQueueID);
}

Predicate StaticJobAckTable::withStatus(std::string_view status) {
    return Predicate::equal("jobStatus", status);
}

// JITJobTable

std::span<const Column<JITJobTable>> JITJobTable::columns() {
    using T = JITJobTable;
    static constexpr std::array<Column<T>, 18> kColumns{{
        {"jitId", &T::jitId},
        {"status", &T::status},
        {"type", &T::type},
        {"reason", &T::reason},
        {"reasonFromDevice", &T::reasonFromDevice},
        {"userName", &T::userName},
        {"requestedDateTime", &T::requestedDateTime},
        {"approvedDateTime", &T::approvedDateTime},
        {"from", &T::from},
        {"startTime", &T::startTime},
        {"startTimeInUtc", &T::startTimeInUtc},
        {"endTime", &T::endTime},
        {"durationInMinutes", &T::durationInMinutes},
        {"disableJIT", &T::disableJIT},
        {"enforceInternet", &T::enforceInternet},
        {"isADeviceRequest", &T::isADeviceRequest},
        {"raisedAccounts", &T::raisedAccounts},
        {"groupStamp", &T::groupStamp},
    }};
    return kColumns;
}

Predicate JITJobTable::byJitId(const std::string& jitId) {
    return Predicate::equal("jitId", jitId);
}

Predicate JITJobTable::deviceRequests() {
    return Predicate::equal("isADeviceRequest", 1);
}

Predicate JITJobTable::withStatusIn(const std::vector<std::string>& statuses) {
    return Predicate::in("status", std::vector<store::Operand>(statuses.begin(), statuses.end()));
}

// LAPSUsersTable

std::span<const Column<LAPSUsersTable>> LAPSUsersTable::columns() {
    using T = LAPSUsersTable;
    static constexpr std::array<Column<T>, 9> kColumns{{
        {"uid", &T::uid},
        {"username", &T::username},
        {"displayname", &T::displayname},
        {"password", &T::password, true},
        {"isConvertedFromLocal", &T::isConvertedFromLocal},
        {"status", &T::status},
        {"createdAt", &T::createdAt},
        {"updatedAt", &T::updatedAt},
        {"pendingPassword", &T::pendingPassword, true},
    }};
    return kColumns;
}

LAPSUsersTable LAPSUsersTable::makeNew(std::string uid, std::string username,
                                       std::string displayname, std::string password,
                                       bool isConvertedFromLocal, std::string status,
                                       const Clock& clock) {
    LAPSUsersTable row;
    row.uid = std::move(uid);
    row.username = std::move(username);
    row.displayname = std::move(displayname);
    row.password = std::move(password);
    row.isConvertedFromLocal = isConvertedFromLocal;
    row.status = std::move(status);
    row.createdAt = clock.now();
    row.updatedAt = row.createdAt;
    return row;
}

void LAPSUsersTable::setPassword(std::string newPassword, std::string newStatus,
                                 const Clock& clock) {
    password = std::move(newPassword);
    setStatus(std::move(newStatus), clock);
}

void LAPSUsersTable::setStatus(std::string newStatus, const Clock& clock) {
    status = std::move(newStatus);
    updatedAt = clock.now();
}

Predicate LAPSUsersTable::byUids(const std::vector<std::string>& uids) {
    if (uids.empty()) {
        return Predicate::in("uid", {});
    }
    Predicate predicate = Predicate::equal("uid", uids.front());
    for (std::size_t i = 1; i < uids.size(); ++i) {
        predicate = std::move(predicate) || Predicate::equal("uid", uids[i]);
    }
    return predicate;
}

// CustomPropertiesTable

std::span<const Column<CustomPropertiesTable>> CustomPropertiesTable::columns() {
    using T = CustomPropertiesTable;
    static constexpr std::array<Column<T>, 12> kColumns{{
        {"key", &T::key},
        {"dataType", &T::dataType},
        {"value", &T::value},
        {"groupPath", &T::groupPath},
        {"isSynced", &T::isSynced},
        {"isDerived", &T::isDerived},
        {"sendToDevice", &T::sendToDevice},
        {"retrieveValueFromScript", &T::retrieveValueFromScript},
        {"script", &T::script},
        {"ruvuvuZuecutionContext", &T::ruvuvuZuecutionContext},
        {"timeInterval", &T::timeInterval},
        {"nextTimeToExecute", &T::nextTimeToExecute},
    }};
    return kColumns;
}

CustomPropertiesTable CustomPropertiesTable::makeNew(CustomPropertiesTable fromServer,
                                                     const Clock& clock) {
    CustomPropertiesTable row = std::move(fromServer);
    row.objectID = 0;
    if (row.value) {
        if (auto decoded = removingPercentEncoding(*row.value)) {
            row.value = std::move(decoded);
        }
    }
    row.nextTimeToExecute.reset();
    row.scheduleNextRun(clock);
    return row;
}

void CustomPropertiesTable::recordScriptResult(const std::string& newValue, const Clock& clock) {
    if (value && *value != newValue) {
        value = newValue;
    }
    scheduleNextRun(clock);
}

// Minutes whose seconds leave the 32-bit range cannot be scheduled; the property then keeps no
// next run rather than one at a wrapped-around time.
void CustomPropertiesTable::scheduleNextRun(const Clock& clock) {
    if (timeInterval < 1) {
        return;
    }
    const std::int64_t seconds = std::chrono::seconds(std::chrono::minutes(timeInterval)).count();
    if (seconds > std::numeric_limits<std::int32_t>::max()) {
        LOG_INFO("CustomPropertiesTable: timeInterval", timeInterval, "of", key.value_or(""),
                 "is too large to schedule; no next run is set");
        nextTimeToExecute.reset();
        return;
    }
    nextTimeToExecute = clock.now() + std::chrono::seconds(seconds);
}

Predicate CustomPropertiesTable::byKey(const std::string& key) {
    return Predicate::equal("key", key);
}

// AppAnalyticsTable

std::span<const Column<AppAnalyticsTable>> AppAnalyticsTable::columns() {
    using T = AppAnalyticsTable;
    static constexpr std::array<Column<T>, 6> kColumns{{
        {"appName", &T::appName},
        {"bundleID", &T::bundleID},
        {"userName", &T::userName},
        {"cameInForeground", &T::cameInForeground},
        {"goneToBackground", &T::goneToBackground},
        {"sessionDuration", &T::sessionDuration},
    }};
    return kColumns;
}

AppAnalyticsTable AppAnalyticsTable::makeOpen(std::string appName, std::string bundleID,
                                              std::string userName, std::string cameInForeground) {
    AppAnalyticsTable row;
    row.appName = std::move(appName);
    row.bundleID = std::move(bundleID);
    row.userName = std::move(userName);
    row.cameInForeground = std::move(cameInForeground);
    row.goneToBackground = std::string(kAnalyticsDataUnavailable);
    row.sessionDuration = -1;
    return row;
}

Predicate AppAnalyticsTable::openRowsOf(const std::string& appName) {
    return Predicate::equal("appName", appName) &&
           Predicate::equal("goneToBackground", kAnalyticsDataUnavailable);
}

Predicate AppAnalyticsTable::openRows() {
    return Predicate::equal("goneToBackground", kAnalyticsDataUnavailable);
}

Predicate AppAnalyticsTable::closedRowsOfDay(const std::string& day) {
    return Predicate::containsFolded("cameInForeground", day) &&
           Predicate::notEqual("goneToBackground", kAnalyticsDataUnavailable);
}

// MailboxMessagesTable

std::span<const Column<MailboxMessagesTable>> MailboxMessagesTable::columns() {
    using T = MailboxMessagesTable;
    static constexpr std::array<Column<T>, 6> kColumns{{
        {"msgId", &T::msgId},
        {"title", &T::title},
        {"message", &T::message},
        {"date", &T::date},
        {"isRead", &T::isRead},
        {"notifyOnRead", &T::notifyOnRead},
    }};
    return kColumns;
}

MailboxMessagesTable MailboxMessagesTable::makeNew(std::string msgId, std::string title,
                                                   std::string message, bool isRead,
                                                   bool notifyOnRead, const Clock& clock) {
    MailboxMessagesTable row;
    row.msgId = std::move(msgId);
    row.title = std::move(title);
    row.message = std::move(message);
    row.date = clock.now();
    row.isRead = isRead;
    row.notifyOnRead = notifyOnRead;
    return row;
}

Predicate MailboxMessagesTable::byMsgId(const std::string& msgId) {
    return Predicate::equal("msgId", msgId);
}

Predicate MailboxMessagesTable::withRead(bool isRead) {
    return Predicate::equal("isRead", isRead);
}

Predicate MailboxMessagesTable::search(std::string_view text) {
    return Predicate::containsFolded("title", text) || Predicate::containsFolded("message", text);
}

std::vector<store::SortDescriptor> MailboxMessagesTable::newestFirst() {
    return {{"date", false}};
}

}  // namespace corvane
