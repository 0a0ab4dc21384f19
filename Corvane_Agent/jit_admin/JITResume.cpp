// The resume pass: after a restart, a wake or the network's return, every stored request is
// brought back in line with now, since armed work items and windows live only in memory.
#include <algorithm>
#include <chrono>
#include <utility>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/AccountNames.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::jit {

namespace {

bool statusIs(const JITJobTable& row, JITStatus status) {
    return row.status == rawValue(status);
}

// A session still running at `now` (or paused before its end): the accounts it holds stay raised.
bool runningAt(const JITJobTable& row, Clock::TimePoint now) {
    return (statusIs(row, JITStatus::ACTIVE) || statusIs(row, JITStatus::PAUSED)) && row.endTime &&
           *row.endTime >= now;
}

}  // namespace

void JITService::resumeJitRequestsInBackground(const std::string& event) {
    store().cleanEntries();
    store().readAllRows(
        [weak = ownerWeak(), event](const std::vector<JITJobTable>& rows) {
            if (const auto self = weak.lock()) {
                self->resumeJitRequests(rows, event);
            }
        },
        [weak = ownerWeak()](bool success) {
            LOG_INFO(success ? "Resume JIT requests completed" : "Resume JIT requests failed");
            // Still offline (a wake without network): sessions that need the internet get their
            // grace period again instead of keeping their rights until the network comes and
            // goes.
            const auto self = weak.lock();
            if (self && self->lastInternetStatus() == InternetStatus::unavailable) {
                self->onQueue([](JITService& service) { service.handleInternetDisconnection(); });
            }
        });
}

void JITService::resumeJitRequests(const std::vector<JITJobTable>& rows, const std::string& event) {
    for (const auto& row : rows) {
        processJITEntity(row, rows, event);
    }
    // Paused sessions are granted again by this pass: their lowering is the hourly pass's.
    finishUnfinishedLowerings(rows, false);
}

void JITService::finishUnfinishedLowerings(const std::vector<JITJobTable>& rows, bool pausedToo) {
    const auto now = now_->getCurrentDate();
    const auto holding = [now](const JITJobTable& row) {
        return statusIs(row, JITStatus::ACTIVE) && row.endTime && *row.endTime >= now;
    };
    const auto running = [now, pausedToo, &holding](const JITJobTable& row) {
        return pausedToo ? holding(row) : runningAt(row, now);
    };
    for (const auto& row : rows) {
        if (!row.jitId || !row.status || statusIs(row, JITStatus::ACTIVE) ||
            (statusIs(row, JITStatus::PAUSED) && !pausedToo) ||
            statusIs(row, JITStatus::SCHEDULED) || row.raisedAccounts.value_or("").empty()) {
            continue;
        }
        const auto owed = splitAccountNames(accountsToLower(row, rows, running));
        if (!owed.empty()) {
            retryLowering(*row.jitId, *row.status, owed);
        }
    }
}

// The agent's last change left every owed account in the administrators' group: one that is out
// of it now was lowered by someone, and one that is gone holds no rights. Either leaves the record
// without a call; whatever else writes the group file, the others are lowered again.
void JITService::retryLowering(const std::string& jitId, const std::string& status,
                               const std::vector<std::string>& owed) {
    std::vector<std::string> settled;
    std::vector<std::string> stillOwed;
    for (const auto& name : owed) {
        const auto standing = accounts().standing(name);
        if (standing == directory::AdminStanding::standard) {
            LOG_INFO("JIT " + jitId + ": " + name +
                     " has left the administrators' group: no longer to be lowered");
            settled.push_back(name);
        } else if (standing == directory::AdminStanding::missing) {
            LOG_INFO("JIT " + jitId + ": " + name + " does not exist any more: nothing to lower");
            settled.push_back(name);
        } else {
            stillOwed.push_back(name);
        }
    }
    if (!settled.empty()) {
        store().forgetRaisedAccounts(jitId, settled, nullptr);
    }
    if (stillOwed.empty()) {
        return;
    }
    const auto names = joinAccountNames(stillOwed);
    LOG_INFO("JIT " + jitId + " (" + status + ") still records raised accounts: lowering " + names +
             " again");
    lowerAndForget(jitId, names, [jitId, names](const std::optional<std::string>& error) {
        if (error) {
            LOG_ERROR("JIT " + jitId + ": lowering " + names + " failed again: " + *error);
        } else {
            LOG_INFO("JIT " + jitId + ": raised accounts lowered");
        }
    });
}

void JITService::processJITEntity(const JITJobTable& row, const std::vector<JITJobTable>& rows,
                                  const std::string& event) {
    if (!row.jitId) {
        return;
    }
    const auto& jitId = *row.jitId;
    if (!row.status) {
        LOG_ERROR("Resume JIT: No status found for jitId " + jitId + ", skipping");
        return;
    }
    const auto& status = *row.status;
    if (!statusIs(row, JITStatus::ACTIVE) && !statusIs(row, JITStatus::SCHEDULED) &&
        !statusIs(row, JITStatus::PAUSED)) {
        LOG_ERROR("Resume JIT: Status is '" + status +
                  "' (not ACTIVE, SCHEDULED, or PAUSED) for jitId " + jitId + ", skipping resume");
        return;
    }
    if (statusIs(row, JITStatus::SCHEDULED) && !isScheduledRequestReady(row, jitId)) {
        return;
    }
    const auto now = now_->getCurrentDate();
    if (!row.endTime || *row.endTime < now) {
        handleExpiredJITSession(row, rows, jitId);
        return;
    }
    // Paused for lack of internet and still offline: the session stays paused and its expiry
    // is armed again (the wake cancelled it).
    if (statusIs(row, JITStatus::PAUSED) && row.enforceInternet &&
        lastInternetStatus() == InternetStatus::unavailable) {
        LOG_INFO("Resume JIT: JIT session " + jitId + " stays paused while offline");
        scheduleOfflineExpirationTimer(jitId, *row.endTime, row.reason.value_or(""));
        return;
    }
    resumeActiveJITSession(row, jitId, status, event);
}

bool JITService::isScheduledRequestReady(const JITJobTable& row, const std::string& jitId) const {
    if (!row.startTimeInUtc) {
        LOG_ERROR("Resume JIT: Scheduled request " + jitId +
                  " missing startTimeInUtc, skipping resume");
        return false;
    }
    if (now_->getCurrentDate() < *row.startTimeInUtc) {
        LOG_INFO("Resume JIT: Scheduled request " + jitId +
                 " start time not yet reached, skipping resume");
        return false;
    }
    return true;
}

void JITService::resumeActiveJITSession(const JITJobTable& row, const std::string& jitId,
                                        const std::string& status, const std::string& event) {
    LOG_INFO("Resume JIT: Resuming JIT session " + jitId + " with status " + status);
    if (status == rawValue(JITStatus::PAUSED)) {
        handlePausedSessionResume(row, jitId, *row.endTime);
        return;
    }
    // A session whose downgrade is armed, or whose grant another pass is making, runs in this
    // process already: a second pass (two network reports at start, a short loss of the network)
    // grants nothing again.
    onTimerQueue([model = JJITRequestModel::fromRow(row), jitId, event](JITService& self) {
        if (self.table(TableKind::downgrade).contains(jitId) ||
            !self.resumingGrants_.insert(jitId).second) {
            LOG_INFO("Resume JIT: JIT session " + jitId + " is running already");
            return;
        }
        DispatchQueue::global().async([weak = self.ownerWeak(), model, jitId, event] {
            const auto service = weak.lock();
            if (!service) {
                return;
            }
            service->startJIT(
                model, true, event,
                [weak, jitId](bool success, const std::optional<std::string>& message) {
                    if (success) {
                        LOG_INFO("Successfully resumed JIT " + jitId);
                    } else {
                        LOG_INFO("Failed to resume JIT " + jitId + ": " +
                                 message.value_or("Unknown error"));
                    }
                    // Queued after the downgrade's arming, which the grant queued first.
                    if (const auto alive = weak.lock()) {
                        alive->onTimerQueue(
                            [jitId](JITService& owner) { owner.resumingGrants_.erase(jitId); });
                    }
                });
        });
    });
}

// Granted again like an active session, downgrade included, so that the rights end with the
// session and not at some later pass.
void JITService::handlePausedSessionResume(const JITJobTable& row, const std::string& jitId,
                                           Clock::TimePoint endTime) {
    const auto secondsLeft = std::max<std::int64_t>(
        0,
        std::chrono::duration_cast<std::chrono::seconds>(endTime - now_->getCurrentDate()).count());
    showNotificationInNotificationCentre(std::string(rawValue(JITStatus::RESUMED)),
                                         row.durationInMinutes, row.reason.value_or(""),
                                         secondsLeft);
    if (!row.userName) {
        updateJITStatus(jitId, std::string(rawValue(JITStatus::ACTIVE)));
        return;
    }
    const auto userName = *row.userName;
    const auto existing = userExistsUsingOpenDirectory(userName);
    if (existing.empty()) {
        updateJITStatus(jitId, std::string(rawValue(JITStatus::ACTIVE)));
        LOG_ERROR("Resume JIT: Failed to re-grant admin privileges to user " + userName +
                  ": User not present.");
        return;
    }
    elevateUserToAdmin(
        JJITRequestModel::fromRow(row), jitId, existing, secondsLeft, true,
        [userName](bool success, const std::optional<std::string>& message) {
            if (success) {
                LOG_INFO("Resume JIT: Successfully re-granted admin privileges to user " +
                         userName);
            } else {
                LOG_ERROR("Resume JIT: Failed to re-grant admin privileges to user " + userName +
                          ": " + message.value_or("Unknown error"));
            }
        });
}

void JITService::handleExpiredJITSession(const JITJobTable& row,
                                         const std::vector<JITJobTable>& rows,
                                         const std::string& jitId) {
    LOG_INFO("Resume JIT: JIT session " + jitId +
             " has expired during resume - completing and reverting user privileges");
    showNotificationInNotificationCentre(std::string(rawValue(JITStatus::EXPIRED)), 0,
                                         row.reason.value_or(""), 0);
    updateJITStatus(jitId, std::string(rawValue(JITStatus::EXPIRED)));
    if (!row.userName) {
        LOG_ERROR("Resume JIT: Missing userName for expired JIT entity: " + jitId);
        return;
    }
    if (userExistsUsingOpenDirectory(*row.userName).empty()) {
        LOG_ERROR("Resume JIT: No existing users found for expired JIT " + jitId);
        return;
    }
    const auto now = now_->getCurrentDate();
    // Accounts that a session still running, or about to be granted again, holds stay raised.
    const auto lowered = accountsToLower(
        row, rows, [now](const JITJobTable& other) { return runningAt(other, now); });
    auto reported = [weak = ownerWeak(), jitId, lowered](std::optional<std::string> error) {
        if (error) {
            LOG_ERROR("Resume JIT: Error reverting users to standard for expired JIT " + jitId +
                      ": " + *error);
        } else {
            LOG_INFO("Resume JIT: Successfully reverted users to standard for expired JIT " +
                     jitId + ": " + lowered);
        }
        if (const auto self = weak.lock()) {
            self->closeSessionCountdown();
        }
    };
    lowerAndForget(jitId, lowered, std::move(reported));
}

}  // namespace corvane::jit
