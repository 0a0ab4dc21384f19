#include "Corvane_Agent/jit_admin/JITHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::jit {

namespace {

constexpr const char* kHiddenKey = "IsJITAccesHidden";
constexpr const char* kDateParsingError = "Date Parsing Error";
constexpr const char* kUpdateFailed = "Failed to update JIT request properties";

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// A minute count whose seconds fit the 32 bits that durations are kept in.
bool fitsInSeconds(std::int64_t minutes) {
    const std::int64_t seconds = minutes * 60;
    return seconds >= std::numeric_limits<std::int32_t>::min() &&
           seconds <= std::numeric_limits<std::int32_t>::max();
}

Clock::Duration minutes(std::int64_t count) {
    return std::chrono::minutes(count);
}

// A continuation that runs with the service's handler while the service lives.
template <typename Step>
auto whileAlive(JITService& service, Step step) {
    return [weak = service.ownerWeak(), step = std::move(step)](auto&&... arguments) {
        if (const auto alive = weak.lock()) {
            step(alive->handler(), std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

// The same on the service's queue, for the store's reads, which answer on the store's own queue.
template <typename Step>
auto onServiceQueue(JITService& service, Step step) {
    return [weak = service.ownerWeak(), step = std::move(step)](auto... arguments) {
        if (const auto alive = weak.lock()) {
            alive->onQueue([step, ... arguments = std::move(arguments)](JITService& self) {
                step(self.handler(), arguments...);
            });
        }
    };
}

}  // namespace

JITHandler::JITHandler(JITService& service) : service_(service) {}

void JITHandler::acknowledge(const JobIds& ids, bool success,
                             const std::optional<std::string>& message) const {
    auto* acknowledger = service_.acknowledger();
    if (!acknowledger) {
        LOG_ERROR("JIT job " + ids.jobId + " has nobody to acknowledge it");
        return;
    }
    acknowledger->scheduleJobAckToDeviceService(ids.rowId, ids.jobId, success, message,
                                                {{"jitId", ids.jitId}});
}

void JITHandler::invoke(const JJITRequestModel& param, const JobModel& jobModel) {
    const bool idsPresent =
        present(jobModel.rowId) && present(jobModel.jobId) && present(param.jitId);
    if (!idsPresent || !present(param.type)) {
        LOG_ERROR("Data incorrect");
        if (idsPresent) {
            acknowledge({*jobModel.rowId, *jobModel.jobId, *param.jitId}, false, "Data incorrect");
        }
        return;
    }
    const JobIds ids{*jobModel.rowId, *jobModel.jobId, *param.jitId};
    const auto hidden = service_.preferences().string(kHiddenKey);
    if (hidden && *hidden != "False") {
        acknowledge(ids, false, "JIT is Disabled");
        return;
    }
    if (*param.type == "ScheduleJit") {
        handleScheduleJitRequest(param, ids);
    } else if (*param.type == "JitResponse") {
        handleJITResponses(param, ids);
    } else {
        LOG_ERROR("type => " + *param.type + " not expected");
        acknowledge(ids, false, "Unsupported JIT type: " + *param.type);
    }
}

void JITHandler::handleScheduleJitRequest(JJITRequestModel param, const JobIds& ids) {
    if (!param.from || !param.durationInMinutes || !fitsInSeconds(*param.durationInMinutes)) {
        acknowledge(ids, false, kDateParsingError);
        return;
    }
    const auto from = *param.from;
    param.status = std::string(rawValue(
        from <= service_.now().getCurrentDate() ? JITStatus::ACTIVE : JITStatus::SCHEDULED));
    param.approvedDateTime = from;
    param.requestedDateTime = from;
    param.startTime = from;
    param.endTime = from + minutes(*param.durationInMinutes);
    service_.store().addJITRequestInDB(
        param, whileAlive(service_, [ids](JITHandler& self, bool saved,
                                          const std::optional<JJITRequestModel>& record) {
            if (!saved || !record) {
                LOG_ERROR("Data not saved in db");
                self.acknowledge(ids, false, "Failed to save JIT request to database");
                return;
            }
            self.handleScheduleJit(*record, ids);
        }));
}

void JITHandler::handleScheduleJit(const JJITRequestModel& record, const JobIds& ids) {
    const auto from = record.from.value_or(Clock::TimePoint{});
    if (from <= service_.now().getCurrentDate()) {
        service_.startJIT(record, false, "approve",
                          whileAlive(service_, [ids](JITHandler& self, bool success,
                                                     const std::optional<std::string>& message) {
                              self.acknowledge(ids, success, success ? std::nullopt : message);
                          }));
        return;
    }
    scheduleDelayedJIT(record, from, "schedule", ids, true);
}

void JITHandler::scheduleDelayedJIT(const JJITRequestModel& record, Clock::TimePoint start,
                                    const std::string& reqType, const JobIds& ids,
                                    bool acknowledging) {
    LOG_INFO("UTC " + plistDescription(PlistValue(start)) + " is in the future.");
    const auto delay =
        std::chrono::duration_cast<std::chrono::seconds>(start - service_.now().getCurrentDate());
    if (delay.count() < 1) {
        if (acknowledging) {
            acknowledge(ids, false, "Invalid or negative seconds difference");
        }
        LOG_ERROR("Unable to schedule asyncAfter: Invalid or negative seconds difference.");
        return;
    }
    std::uint64_t startId = 0;
    {
        std::lock_guard lock(mutex_);
        startId = ++delayedStartCount_;
    }
    auto fire =
        whileAlive(service_, [record, reqType, ids, acknowledging, startId](JITHandler& self) {
            self.forgetDelayedStart(startId);
            self.service_.startJIT(
                record, false, reqType,
                whileAlive(
                    self.service_, [ids, acknowledging](JITHandler& handler, bool success,
                                                        const std::optional<std::string>& message) {
                        if (acknowledging) {
                            LOG_INFO("Scheduled JIT " + ids.jitId + " granted: " +
                                     (success ? "true" : "false, " + message.value_or("")));
                        } else {
                            handler.acknowledge(ids, success, success ? std::nullopt : message);
                        }
                    }));
        });
    {
        std::lock_guard lock(mutex_);
        delayedStarts_[startId] =
            DispatchTimer::oneShot(service_.timerClock(), service_.queue(), delay, std::move(fire));
    }
    if (acknowledging) {
        acknowledge(ids, true, std::nullopt);
    }
}

void JITHandler::forgetDelayedStart(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    delayedStarts_.erase(id);
}

void JITHandler::handleJITResponses(JJITRequestModel param, const JobIds& ids) {
    if (!present(param.status)) {
        LOG_ERROR("Data incorrect or status missing");
        acknowledge(ids, false, "Data incorrect or status missing");
        return;
    }
    const auto& status = *param.status;
    if (status == std::string(rawValue(JITStatus::DENIED))) {
        handleDeniedStatus(std::move(param), ids);
    } else if (status == std::string(rawValue(JITStatus::REVOKED))) {
        handleRevokedStatus(param, ids);
    } else if (status == std::string(rawValue(JITStatus::ACTIVE))) {
        handleActiveStatus(std::move(param), ids);
    } else {
        LOG_ERROR("status is not known: " + status);
        acknowledge(ids, false, "Unknown JIT status: " + status);
    }
}

void JITHandler::handleDeniedStatus(JJITRequestModel param, const JobIds& ids) {
    param.approvedDateTime = service_.now().getCurrentDate();
    service_.store().getRequestStatus(
        ids.jitId,
        onServiceQueue(service_, [param = std::move(param), ids](
                                     JITHandler& self, const std::optional<std::string>& status) {
            // A refusal for a session that runs refuses its extension: the session keeps its
            // status and end, or the next pass would end it before its time.
            if (status == rawValue(JITStatus::ACTIVE) || status == rawValue(JITStatus::PAUSED)) {
                LOG_INFO("Extension of JIT " + ids.jitId + " denied; the session runs to its end");
                self.service_.showNotificationInNotificationCentre(
                    std::string(rawValue(JITStatus::DENIED)), 0, param.reason.value_or(""), 0);
                self.acknowledge(ids, true, std::nullopt);
                return;
            }
            self.storeDenial(param, ids);
        }));
}

void JITHandler::storeDenial(const JJITRequestModel& param, const JobIds& ids) {
    const std::string reason = param.reason.value_or("");
    service_.store().updateProperties(
        param, whileAlive(service_, [ids, reason](JITHandler& self, bool success,
                                                  const std::optional<JJITRequestModel>&) {
            if (!success) {
                LOG_INFO("unable to mark denied in db");
                self.acknowledge(ids, false, kUpdateFailed);
                return;
            }
            self.service_.showNotificationInNotificationCentre(
                std::string(rawValue(JITStatus::DENIED)), 0, reason, 0);
            self.acknowledge(ids, true, std::nullopt);
        }));
}

// The downgrade is cancelled and only what the request raised is lowered; the job is answered
// with the outcome of that change.
void JITHandler::handleRevokedStatus(const JJITRequestModel& param, const JobIds& ids) {
    service_.store().updateProperties(
        param, whileAlive(service_, [ids](JITHandler& self, bool success,
                                          const std::optional<JJITRequestModel>& record) {
            if (!success || !record) {
                LOG_INFO("unable to mark revoked in db");
                self.acknowledge(ids, false, kUpdateFailed);
                return;
            }
            auto& service = self.service_;
            service.showNotificationInNotificationCentre(std::string(rawValue(JITStatus::REVOKED)),
                                                         0, "Access revoked by admin", 0);
            service.closeSessionCountdown();
            service.cancelAutomaticDowngradeTimer(ids.jitId);
            const std::string userName = record->userName.value_or("");
            service.lowerRaisedAccounts(
                ids.jitId,
                whileAlive(service, [ids, userName](JITHandler& handler,
                                                    const std::optional<std::string>& error) {
                    handler.updateDBStatusAndNotify(
                        ids.jitId, error, userName,
                        whileAlive(handler.service_, [ids, error](JITHandler& last) {
                            last.acknowledge(ids, !error, error);
                        }));
                }));
        }));
}

void JITHandler::updateDBStatusAndNotify(const std::string& jitId,
                                         const std::optional<std::string>& error,
                                         const std::string& userName, std::function<void()> then) {
    service_.updateJITStatus(jitId, std::string(rawValue(JITStatus::REVOKED)), std::move(then));
    if (error) {
        LOG_ERROR("Revert-to-standard error: " + *error);
    } else {
        LOG_INFO("Reverted to standard for user: " + userName);
    }
}

void JITHandler::handleActiveStatus(JJITRequestModel param, const JobIds& ids) {
    const auto now = service_.now().getCurrentDate();
    param.approvedDateTime = now;
    service_.store().isExtension(
        ids.jitId, onServiceQueue(service_, [job = std::move(param), ids, now](
                                                JITHandler& self, bool isActive,
                                                std::optional<std::int32_t> storedMinutes,
                                                std::optional<Clock::TimePoint> storedEnd) {
            auto param = job;
            std::string reqType;
            if (isActive) {
                reqType = "extension";
                if (!storedMinutes || !storedEnd || !param.durationInMinutes) {
                    LOG_ERROR(
                        "handleActiveStatus: Missing duration or end time data for extension");
                    self.acknowledge(ids, false, "Missing duration or end time data for extension");
                    return;
                }
                const std::int64_t difference =
                    std::int64_t{*param.durationInMinutes} - *storedMinutes;
                if (!fitsInSeconds(difference) || !fitsInSeconds(*param.durationInMinutes)) {
                    self.acknowledge(ids, false, kDateParsingError);
                    return;
                }
                param.endTime = *storedEnd + minutes(difference);
            } else {
                reqType = "approve";
                if (!param.durationInMinutes) {
                    LOG_ERROR(
                        "handleActiveStatus: Missing start time or duration for new approval");
                    self.acknowledge(ids, false, "Missing start time or duration for new approval");
                    return;
                }
                if (!fitsInSeconds(*param.durationInMinutes)) {
                    self.acknowledge(ids, false, kDateParsingError);
                    return;
                }
                param.endTime = now + minutes(*param.durationInMinutes);
            }
            param.startTime = now;
            self.persistAndKickoffJITFlow(param, reqType, ids);
        }));
}

void JITHandler::persistAndKickoffJITFlow(const JJITRequestModel& param, const std::string& reqType,
                                          const JobIds& ids) {
    service_.store().updateProperties(
        param, whileAlive(service_, [reqType, ids](JITHandler& self, bool success,
                                                   const std::optional<JJITRequestModel>& record) {
            if (!success || !record) {
                LOG_ERROR(
                    "handleActiveStatus: Failed to update JIT request properties for jitId: " +
                    ids.jitId);
                self.acknowledge(ids, false, kUpdateFailed);
                return;
            }
            self.acknowledge(ids, true, std::nullopt);
            if (!record->startTime) {
                self.acknowledge(ids, false, kDateParsingError);
                return;
            }
            if (*record->startTime > self.service_.now().getCurrentDate()) {
                self.scheduleDelayedJIT(*record, *record->startTime, reqType, ids, false);
                return;
            }
            self.service_.startJIT(
                *record, reqType == "extension", reqType,
                whileAlive(self.service_, [ids](JITHandler& handler, bool granted,
                                                const std::optional<std::string>& message) {
                    handler.acknowledge(ids, granted, granted ? std::nullopt : message);
                }));
        }));
}

}  // namespace corvane::jit
