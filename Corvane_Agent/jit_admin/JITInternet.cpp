// Sessions that require the internet: the network's state, the five-minute grace after a loss,
// the pause of those sessions and their expiry while still offline.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/AccountNames.h"
#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/dispatch/DispatchTimer.h"

namespace corvane::jit {

namespace {

constexpr const char* kLossTitle = "Internet Connection Lost";
constexpr const char* kLossMessage =
    "Internet connection lost. JIT access will be revoked in 5 minutes if you are not reconnected "
    "to the internet. Once connectivity is restored, JIT access will automatically resume as long "
    "as the session remains active.";
constexpr const char* kPauseMessage = "JIT session paused due to internet connectivity requirement";

bool isStatus(const JITJobTable& row, JITStatus status) {
    return row.status == rawValue(status);
}

// Whole seconds, cut toward zero. An end beyond what the clock can count is clamped to the
// largest delay it can still add to now (half the room left, for the time until arming).
Clock::Duration wholeSecondsDelay(double interval, Clock::TimePoint now) {
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>((Clock::TimePoint::max() - now) / 2);
    if (interval >= static_cast<double>(room.count())) {
        return room;
    }
    return std::chrono::seconds(static_cast<std::int64_t>(interval));
}

std::string decimalSeconds(double interval) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", interval);
    return text;
}

}  // namespace

std::string JITService::describeRow(const JITJobTable& row) {
    return "JITJobTable(jitId: " + row.jitId.value_or("nil") +
           ", status: " + row.status.value_or("nil") +
           ", userName: " + row.userName.value_or("nil") + ")";
}

std::string JITService::accountsToLower(
    const JITJobTable& row, const std::vector<JITJobTable>& rows,
    const std::function<bool(const JITJobTable&)>& keepsRights) const {
    std::vector<std::string> heldElsewhere;
    for (const auto& other : rows) {
        if (other.objectID != row.objectID && keepsRights(other)) {
            for (auto& name : splitAccountNames(other.raisedAccounts.value_or(""))) {
                heldElsewhere.push_back(std::move(name));
            }
        }
    }
    // Accounts that are gone are handed on too: the lowering takes them out of the record.
    return joinAccountNames(
        accountNamesWithout(splitAccountNames(row.raisedAccounts.value_or("")), heldElsewhere));
}

void JITService::reachabilityChanged(const Notification& note) {
    const auto monitor = Reachability::sender(note);
    if (!monitor) {
        LOG_ERROR("Error: Invalid reachability object in notification");
        return;
    }
    if (monitor->isReachable()) {
        if (lastInternetStatus_.exchange(InternetStatus::available) != InternetStatus::available) {
            LOG_INFO("Internet came");
            stopDisconnectionCountdown();
            resumeJitRequestsInBackground(kInternetCameEvent);
        }
        return;
    }
    if (lastInternetStatus_.exchange(InternetStatus::unavailable) != InternetStatus::unavailable) {
        LOG_INFO("Internet gone");
        handleInternetDisconnection();
    }
}

void JITService::cancelDisconnectionCountdown() {
    onQueue([](JITService& self) { self.stopDisconnectionCountdown(); });
}

void JITService::stopDisconnectionCountdown() {
    LOG_INFO("Canceling disconnection countdown - internet connection restored");
    if (disconnectionTimer_) {
        disconnectionTimer_->cancel();
        disconnectionTimer_.reset();
    }
    countdownStartTime_.reset();
    cancelAllOfflineExpirationTimers();
}

void JITService::handleInternetDisconnection() {
    LOG_INFO("Checking if any active JIT sessions require internet enforcement");
    store().readAllRows(
        [weak = ownerWeak()](const std::vector<JITJobTable>& rows) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const auto now = self->now().getCurrentDate();
            bool found = false;
            for (const auto& row : rows) {
                if (row.jitId && row.endTime && *row.endTime >= now && row.enforceInternet) {
                    LOG_INFO("Found active JIT session " + *row.jitId +
                             " that requires internet enforcement");
                    found = true;
                    break;
                }
            }
            self->onQueue([found](JITService& service) {
                if (found) {
                    service.startDisconnectionCountdown();
                } else {
                    LOG_INFO(
                        "No active JIT sessions require internet enforcement - no countdown "
                        "needed");
                }
            });
        },
        [](bool) { LOG_INFO("Completed checking for internet-required JIT sessions"); });
}

void JITService::startDisconnectionCountdown() {
    LOG_INFO("Starting 5-minute countdown for JIT session revocation due to internet loss");
    // At most one countdown. The offline expirations stay: the sessions they end are paused
    // already, and a check after a wake while offline has just armed them again.
    LOG_INFO("Canceling disconnection countdown - internet connection restored");
    if (disconnectionTimer_) {
        disconnectionTimer_->cancel();
        disconnectionTimer_.reset();
    }
    countdownStartTime_ = timerClock().now();
    NSAlertUtil::showAlert(kLossTitle, kLossMessage, limits::kInternetLossAlertSeconds);
    disconnectionTimer_ = DispatchTimer::oneShot(
        timerClock(), *queue_, limits::kInternetLossGrace, [weak = ownerWeak()] {
            LOG_INFO("5-minute countdown completed - revoking JIT access");
            if (const auto self = weak.lock()) {
                self->endJITSessionForInternetRequiredRequests();
            }
        });
}

void JITService::endJITSessionForInternetRequiredRequests() {
    LOG_INFO("Handling JIT sessions that require internet - Internet connection lost");
    store().readAllRows(
        [weak = ownerWeak()](const std::vector<JITJobTable>& rows) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            for (const auto& row : rows) {
                if (isStatus(row, JITStatus::ACTIVE) || isStatus(row, JITStatus::SCHEDULED)) {
                    self->processJITEntityForInternetLoss(row, rows);
                }
            }
        },
        [](bool) { LOG_INFO("endJITSessionForInternetRequiredRequests completed"); });
}

void JITService::processJITEntityForInternetLoss(const JITJobTable& row,
                                                 const std::vector<JITJobTable>& rows) {
    if (!row.jitId || !row.userName) {
        LOG_ERROR("Missing required fields for JIT entity: " + describeRow(row));
        return;
    }
    const auto& jitId = *row.jitId;
    if (userExistsUsingOpenDirectory(*row.userName).empty()) {
        LOG_ERROR("No existing users found for JIT " + jitId);
        return;
    }
    const auto now = now_->getCurrentDate();
    // Rights that stay after this pass: sessions still running that need no internet.
    const auto keepsRights = [now](const JITJobTable& other) {
        return isStatus(other, JITStatus::ACTIVE) && !other.enforceInternet && other.endTime &&
               *other.endTime >= now;
    };
    if (!row.endTime || *row.endTime < now) {
        LOG_INFO("JIT session " + jitId + " has expired - marking as completed");
        updateJITStatus(jitId, std::string(rawValue(JITStatus::EXPIRED)));
        cancelAutomaticDowngradeTimer(jitId);
        const auto lowered = accountsToLower(row, rows, keepsRights);
        if (!lowered.empty()) {
            revertUsersToStandard(lowered, "expired JIT session", jitId);
        }
        return;
    }
    if (!row.enforceInternet) {
        LOG_INFO("JIT session " + jitId +
                 " does not require internet enforcement - no action needed");
        return;
    }
    LOG_INFO("Pausing JIT session " + jitId + " due to internet requirement");
    cancelAutomaticDowngradeTimer(jitId);
    auto paused = [weak = ownerWeak()](bool success) {
        if (!success) {
            return;
        }
        if (const auto self = weak.lock()) {
            self->onQueue([](JITService& service) {
                service.showNotificationInNotificationCentre(
                    std::string(rawValue(JITStatus::PAUSED)), 0, kPauseMessage, 0);
                service.closeSessionCountdown();
            });
        }
    };
    const auto lowered = accountsToLower(row, rows, keepsRights);
    if (lowered.empty()) {
        paused(true);
    } else {
        revertUsersToStandard(lowered, "internet connectivity requirement", jitId,
                              std::move(paused));
    }
    updateJITStatus(jitId, std::string(rawValue(JITStatus::PAUSED)));
    scheduleOfflineExpirationTimer(jitId, *row.endTime, row.reason.value_or(""));
}

void JITService::scheduleOfflineExpirationTimer(const std::string& jitId, Clock::TimePoint endTime,
                                                const std::string& reason) {
    cancelOfflineExpirationTimer(jitId);
    const double interval = std::chrono::duration<double>(endTime - now_->getCurrentDate()).count();
    if (interval <= 0) {
        LOG_INFO("JIT session " + jitId +
                 " already expired, not scheduling offline expiration timer");
        return;
    }
    LOG_INFO("Scheduling offline expiration timer for JIT " + jitId + " in " +
             decimalSeconds(interval) + " seconds");
    armOfflineExpirationTimer(
        jitId, wholeSecondsDelay(interval, timerClock().now()),
        [weak = ownerWeak(), jitId, reason](ForgetEntry forget) {
            const auto self = weak.lock();
            if (!self || self->lastInternetStatus() != InternetStatus::unavailable) {
                LOG_INFO("Internet is available, skipping offline expiration for JIT " + jitId);
                return;
            }
            LOG_INFO("Offline expiration timer triggered for JIT " + jitId);
            self->updateJITStatus(jitId, std::string(rawValue(JITStatus::EXPIRED)));
            self->showNotificationInNotificationCentre(std::string(rawValue(JITStatus::EXPIRED)), 0,
                                                       reason, 0);
            forget();
        });
}

}  // namespace corvane::jit
