#include "Corvane_Agent/jit_admin/JITDBHelper.h"

#include <memory>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/jit_admin/AccountNames.h"
#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"

namespace corvane::jit {

namespace {

// What a task found, for its completion on the same queue.
struct TaskFindings {
    bool fetchFailed = false;
    bool rowFound = false;
    std::optional<JITJobTable> row;
};

// The first row inserted with the jitId, or none; false when the fetch failed.
bool lookUp(store::Context& context, const std::string& jitId, TaskFindings& findings) {
    auto rows = fetchEntities<JITJobTable>(JITJobTable::byJitId(jitId), std::nullopt, std::nullopt,
                                           std::nullopt, context);
    if (!rows) {
        findings.fetchFailed = true;
        return false;
    }
    if (!rows->empty()) {
        findings.rowFound = true;
        findings.row = std::move(rows->front());
    }
    return true;
}

std::optional<JJITRequestModel> recordOf(const TaskFindings& findings) {
    if (!findings.row) {
        return std::nullopt;
    }
    return JJITRequestModel::fromRow(*findings.row);
}

void copyAllFields(const JJITRequestModel& job, JITJobTable& row) {
    row.approvedDateTime = job.approvedDateTime;
    row.disableJIT = job.disableJIT;
    row.durationInMinutes = job.durationInMinutes.value_or(0);
    row.enforceInternet = job.enforceInternet;
    row.from = job.from;
    row.isADeviceRequest = job.isADeviceRequest;
    row.jitId = job.jitId;
    row.reason = job.reason;
    row.reasonFromDevice = job.reasonFromDevice;
    row.requestedDateTime = job.requestedDateTime;
    row.startTimeInUtc = job.startTimeInUtc;
    row.status = job.status;
    row.type = job.type;
    row.userName = job.userName;
    row.endTime = job.endTime;
    row.startTime = job.startTime;
    row.raisedAccounts = job.raisedAccounts;
}

void logUpdated(const char* field, const std::string& value) {
    LOG_INFO(std::string("Updated ") + field + " to: " + value);
}

void copyText(const char* field, const std::optional<std::string>& from,
              std::optional<std::string>& to) {
    if (from && !from->empty()) {
        to = from;
        logUpdated(field, *from);
    }
}

void copyDate(const char* field, const std::optional<Clock::TimePoint>& from,
              std::optional<Clock::TimePoint>& to) {
    if (from) {
        to = from;
        logUpdated(field, plistDescription(PlistValue(*from)));
    }
}

// The copy rules of updateProperties, in their logged order.
void updateJobEntityWithNonNilProperties(JITJobTable& row, const JJITRequestModel& job) {
    copyText("status", job.status, row.status);
    copyText("reason", job.reason, row.reason);
    copyText("reasonFromDevice", job.reasonFromDevice, row.reasonFromDevice);
    copyText("type", job.type, row.type);
    copyText("userName", job.userName, row.userName);
    copyDate("approvedDateTime", job.approvedDateTime, row.approvedDateTime);
    copyDate("requestedDateTime", job.requestedDateTime, row.requestedDateTime);
    copyDate("from", job.from, row.from);
    copyDate("startTimeInUtc", job.startTimeInUtc, row.startTimeInUtc);
    copyDate("endTime", job.endTime, row.endTime);
    copyDate("startTime", job.startTime, row.startTime);
    if (job.durationInMinutes && *job.durationInMinutes != 0) {
        row.durationInMinutes = *job.durationInMinutes;
        logUpdated("durationInMinutes", std::to_string(*job.durationInMinutes));
    }
    // An empty list is a grant that raised nobody, which later reverts rely on.
    if (job.raisedAccounts) {
        row.raisedAccounts = job.raisedAccounts;
        logUpdated("raisedAccounts", *job.raisedAccounts);
    }
    row.disableJIT = job.disableJIT;
    row.enforceInternet = job.enforceInternet;
    LOG_INFO("updateJobEntityWithNonNilProperties: Updated entity for jitId " +
             job.jitId.value_or("unknown"));
}

const std::vector<std::string>& cleanableStatuses() {
    static const std::vector<std::string> kStatuses = {
        std::string(rawValue(JITStatus::COMPLETED)), std::string(rawValue(JITStatus::EXPIRED)),
        std::string(rawValue(JITStatus::REVOKED)),   std::string(rawValue(JITStatus::DENIED)),
        std::string(rawValue(JITStatus::PENDING)),   std::string(rawValue(JITStatus::FAILED))};
    return kStatuses;
}

}  // namespace

void JITDBHelper::announce(const Services& services) {
    services.mainQueue.async(
        [&notifications = services.notifications] { notifications.post(kJITTableReload); });
}

JITDBHelper::JITDBHelper(Services services) : services_(services) {}

void JITDBHelper::addJITRequestInDB(const JJITRequestModel& job, RecordCompletion completion) {
    auto saved = std::make_shared<std::optional<JJITRequestModel>>();
    services_.store.performBackgroundTask(
        [job, saved](store::Context& context) {
            JITJobTable row;
            copyAllFields(job, row);
            if (context.insert(row)) {
                *saved = JJITRequestModel::fromRow(row);
            }
        },
        [services = services_, saved, completion = std::move(completion)](bool success) {
            announce(services);
            if (success) {
                LOG_INFO("Successfully saved JIT request.");
                completion(true, *saved);
            } else {
                LOG_ERROR("Failed to save JIT request.");
                completion(false, std::nullopt);
            }
        });
}

void JITDBHelper::updateRow(const std::string& jitId, std::function<void(JITJobTable&)> change,
                            RowUpdateLines lines, SaveCompletion completion) {
    auto findings = std::make_shared<TaskFindings>();
    services_.store.performBackgroundTask(
        [jitId, change = std::move(change), missing = lines.missing,
         findings](store::Context& context) {
            if (!lookUp(context, jitId, *findings)) {
                return;
            }
            if (!findings->row) {
                LOG_ERROR(missing);
                return;
            }
            change(*findings->row);
            context.update(*findings->row);
        },
        [services = services_, lines, findings, completion = std::move(completion)](bool saved) {
            const bool success = saved && !findings->fetchFailed;
            announce(services);
            if (success) {
                LOG_INFO(lines.updated);
            } else {
                LOG_ERROR(lines.failed);
            }
            if (completion) {
                completion(success);
            }
        });
}

void JITDBHelper::updateKeysForExtensionByDeviceSide(const std::string& jitId,
                                                     const std::string& reasonFromDevice,
                                                     SaveCompletion completion) {
    updateRow(
        jitId, [reasonFromDevice](JITJobTable& row) { row.reasonFromDevice = reasonFromDevice; },
        {"no JITJobTable entry found for jitId " + jitId, "successfully updated ",
         "failed to update status for " + jitId},
        std::move(completion));
}

void JITDBHelper::updateStatusInDB(const std::string& jitId, const std::string& status,
                                   SaveCompletion completion) {
    updateRow(
        jitId, [status](JITJobTable& row) { row.status = status; },
        {"updateStatusInDB: no JITJobTable entry found for jitId " + jitId,
         "updateStatusInDB: successfully updated " + jitId + " status to " + status,
         "updateStatusInDB: failed to update status for " + jitId},
        std::move(completion));
}

void JITDBHelper::isExtension(
    const std::string& jitId,
    std::function<void(bool, std::optional<std::int32_t>, std::optional<TimePoint>)> completion) {
    auto findings = std::make_shared<TaskFindings>();
    services_.store.performBackgroundTask(
        [jitId, findings](store::Context& context) { lookUp(context, jitId, *findings); },
        [jitId, findings, completion = std::move(completion)](bool success) {
            bool isActive = false;
            std::optional<std::int32_t> minutes;
            std::optional<TimePoint> endTime;
            if (!success || findings->fetchFailed) {
                LOG_ERROR("isExtension: failed to fetch data for " + jitId);
            } else if (!findings->row) {
                LOG_ERROR("isExtension: no JITJobTable entry found for jitId " + jitId);
            } else {
                const auto& row = *findings->row;
                isActive = row.status == rawValue(JITStatus::ACTIVE);
                if (row.durationInMinutes >= 1) {
                    minutes = row.durationInMinutes;
                }
                endTime = row.endTime;
            }
            completion(isActive, minutes, endTime);
        });
}

void JITDBHelper::getRequestStatus(const std::string& jitId,
                                   std::function<void(std::optional<std::string>)> completion) {
    auto findings = std::make_shared<TaskFindings>();
    services_.store.performBackgroundTask(
        [jitId, findings](store::Context& context) { lookUp(context, jitId, *findings); },
        [jitId, findings, completion = std::move(completion)](bool success) {
            std::optional<std::string> status;
            if (!success || findings->fetchFailed) {
                LOG_ERROR("getRequestStatus: failed to fetch status for " + jitId);
            } else if (!findings->row) {
                LOG_ERROR("getRequestStatus: no JITJobTable entry found for jitId " + jitId);
            } else {
                status = findings->row->status;
            }
            completion(status);
        });
}

void JITDBHelper::updateProperties(const JJITRequestModel& job, RecordCompletion completion) {
    if (!job.jitId) {
        LOG_ERROR("updateProperties: missing jitId in job");
        completion(false, std::nullopt);
        return;
    }
    const std::string jitId = *job.jitId;
    auto findings = std::make_shared<TaskFindings>();
    services_.store.performBackgroundTask(
        [job, jitId, findings](store::Context& context) {
            if (!lookUp(context, jitId, *findings)) {
                return;
            }
            if (!findings->row) {
                LOG_ERROR("updateProperties: no JITJobTable entry found for jitId " + jitId);
                return;
            }
            updateJobEntityWithNonNilProperties(*findings->row, job);
            context.update(*findings->row);
        },
        [services = services_, jitId, findings, completion = std::move(completion)](bool saved) {
            const bool success = saved && !findings->fetchFailed;
            announce(services);
            if (success) {
                LOG_INFO("updateProperties: successfully updated properties for jitId " + jitId);
                completion(true, recordOf(*findings));
            } else {
                LOG_ERROR("updateProperties: failed to update properties for jitId " + jitId);
                completion(false, std::nullopt);
            }
        });
}

void JITDBHelper::updateRaisedAccounts(const std::string& jitId, const std::string& accounts,
                                       SaveCompletion completion) {
    updateRow(
        jitId, [accounts](JITJobTable& row) { row.raisedAccounts = accounts; },
        {"updateRaisedAccounts: no JITJobTable entry found for jitId " + jitId,
         "updateRaisedAccounts: " + jitId + " raised " + accounts,
         "updateRaisedAccounts: failed to update " + jitId},
        std::move(completion));
}

void JITDBHelper::forgetRaisedAccounts(const std::string& jitId,
                                       const std::vector<std::string>& settled,
                                       SaveCompletion completion) {
    updateRow(
        jitId,
        [settled](JITJobTable& row) {
            row.raisedAccounts = joinAccountNames(
                accountNamesWithout(splitAccountNames(row.raisedAccounts.value_or("")), settled));
        },
        {"forgetRaisedAccounts: no JITJobTable entry found for jitId " + jitId,
         "forgetRaisedAccounts: " + jitId + " no longer owes " + joinAccountNames(settled),
         "forgetRaisedAccounts: failed to update " + jitId},
        std::move(completion));
}

void JITDBHelper::deleteRowsWithoutRaisedAccounts(SaveCompletion completion) {
    services_.store.performBackgroundTask(
        [](store::Context& context) {
            auto rows = fetchEntities<JITJobTable>(std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, context);
            if (!rows) {
                LOG_ERROR("deleteRowsWithoutRaisedAccounts: " + rows.error().description);
                return;
            }
            for (const auto& row : *rows) {
                if (row.raisedAccounts.value_or("").empty()) {
                    context.remove(row);
                }
            }
        },
        [services = services_, completion = std::move(completion)](bool success) {
            announce(services);
            if (completion) {
                completion(success);
            }
        });
}

void JITDBHelper::markGrantFailed(const std::string& jitId, SaveCompletion completion) {
    updateRow(
        jitId, [](JITJobTable& row) { row.status = std::string(rawValue(JITStatus::FAILED)); },
        {"markGrantFailed: no JITJobTable entry found for jitId " + jitId,
         "markGrantFailed: " + jitId + " failed", "markGrantFailed: failed to update " + jitId},
        std::move(completion));
}

void JITDBHelper::raisedAccounts(const std::string& jitId,
                                 std::function<void(Result<RaisedAccountHolders>)> completion) {
    auto found = std::make_shared<Result<RaisedAccountHolders>>(RaisedAccountHolders{});
    services_.store.performBackgroundTask(
        [jitId, found](store::Context& context) {
            auto own = fetchEntities<JITJobTable>(JITJobTable::byJitId(jitId), std::nullopt,
                                                  std::nullopt, std::nullopt, context);
            auto active = fetchEntities<JITJobTable>(
                JITJobTable::withStatusIn({std::string(rawValue(JITStatus::ACTIVE))}), std::nullopt,
                std::nullopt, std::nullopt, context);
            if (!own || !active) {
                *found = own ? active.error() : own.error();
                return;
            }
            auto& holders = found->value();
            if (!own->empty() && own->front().raisedAccounts) {
                holders.own = splitAccountNames(*own->front().raisedAccounts);
            }
            for (const auto& row : *active) {
                if (row.jitId != jitId && row.raisedAccounts) {
                    for (auto& name : splitAccountNames(*row.raisedAccounts)) {
                        holders.heldByOtherActiveRequests.push_back(std::move(name));
                    }
                }
            }
        },
        [found, completion = std::move(completion)](bool) { completion(std::move(*found)); });
}

void JITDBHelper::countDeviceRequests(std::function<void(Result<std::size_t>)> completion) {
    auto count = std::make_shared<Result<std::size_t>>(std::size_t{0});
    services_.store.performBackgroundTask(
        [count](store::Context& context) {
            auto rows = fetchEntities<JITJobTable>(JITJobTable::deviceRequests(), std::nullopt,
                                                   std::nullopt, std::nullopt, context);
            if (rows) {
                *count = rows->size();
            } else {
                *count = rows.error();
            }
        },
        [count, completion = std::move(completion)](bool) { completion(std::move(*count)); });
}

void JITDBHelper::readAllRows(std::function<void(const std::vector<JITJobTable>&)> body,
                              SaveCompletion completion) {
    services_.store.performBackgroundTask(
        [body = std::move(body)](store::Context& context) {
            auto rows = fetchEntities<JITJobTable>(std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, context);
            body(rows ? *rows : std::vector<JITJobTable>{});
        },
        [completion = std::move(completion)](bool success) {
            if (completion) {
                completion(success);
            }
        });
}

void JITDBHelper::cleanEntries() {
    services_.store.performBackgroundTask(
        [&clock = services_.clock](store::Context& context) {
            auto rows =
                fetchEntities<JITJobTable>(JITJobTable::withStatusIn(cleanableStatuses()),
                                           std::nullopt, std::nullopt, std::nullopt, context);
            if (!rows) {
                LOG_ERROR("Error cleaning up old JIT entries: " + rows.error().description);
                return;
            }
            LOG_INFO("Found " + std::to_string(rows->size()) + " old JIT entries to clean up");
            for (const auto& row : *rows) {
                const auto cutOff = clock.getCurrentDate() - limits::kFinishedRequestKeptFor;
                const auto reference = row.startTime ? row.startTime : row.requestedDateTime;
                // A request whose accounts are not all lowered yet is kept until they are.
                if (reference && *reference <= cutOff && row.raisedAccounts.value_or("").empty()) {
                    context.remove(row);
                }
            }
        },
        [services = services_](bool success) {
            LOG_INFO(success ? "Successfully cleaned up old JIT entries"
                             : "Failed to clean up old JIT entries");
            announce(services);
        });
}

}  // namespace corvane::jit
