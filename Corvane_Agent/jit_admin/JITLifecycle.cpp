// The service's housekeeping across the agent's life: its own network monitor, the hourly
// clean-up, sleep, and the end of every session when the Mac leaves management.
#include <utility>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/server/Reachability.h"

namespace corvane::jit {

namespace {

bool holdsRightsAtUnenrollment(const JITJobTable& row) {
    return row.status == rawValue(JITStatus::ACTIVE) || row.status == rawValue(JITStatus::PAUSED);
}

}  // namespace

void JITService::observe(NotificationCenter& center, std::string name,
                         std::function<void(JITService&, const Notification&)> handler,
                         bool onMain) {
    observers_.push_back(center.addObserver(
        std::move(name), onMain ? mainQueue_ : nullptr,
        [weak = weak_from_this(), handler = std::move(handler)](const Notification& note) {
            if (const auto self = weak.lock()) {
                handler(*self, note);
            }
        }));
}

void JITService::setUp(Lifecycle lifecycle) {
    observed_ = &lifecycle.notifications;
    // Monitors announce on the main queue; the state machine lives there whoever posts.
    observe(
        lifecycle.notifications, Reachability::kChangedNotification,
        [](JITService& self, const Notification& note) { self.reachabilityChanged(note); }, true);
    auto made = Reachability::make(mainQueue_, lifecycle.networkTargets, lifecycle.notifications);
    std::optional<Error> failure;
    if (made) {
        reachability_ = made.value();
        failure = reachability_->startMonitoring();
    } else {
        failure = made.error();
    }
    if (failure) {
        LOG_ERROR("JITService init Error occurred while starting reachability notifications: " +
                  failure->description);
    }
    store().cleanEntries();
    if (lifecycle.hourlyEvent) {
        observe(
            lifecycle.notifications, *lifecycle.hourlyEvent,
            [](JITService& self, const Notification&) { self.hourlyTriggerCall(); }, false);
    }
}

void JITService::hourlyTriggerCall() {
    store().cleanEntries();
    store().readAllRows([weak = weak_from_this()](const std::vector<JITJobTable>& rows) {
        if (const auto self = weak.lock()) {
            self->finishUnfinishedLowerings(rows);
        }
    });
}

void JITService::cancelTimersOnSleep() {
    cancelAllAutomaticDowngradeTimers();
}

void JITService::endAllJITSessions() {
    LOG_INFO("Ending all JIT sessions - Device unenrollment");
    closeSessionCountdown();
    store().readAllRows(
        [weak = weak_from_this()](const std::vector<JITJobTable>& rows) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            for (const auto& row : rows) {
                if (!row.jitId || !row.userName) {
                    LOG_ERROR("Missing required fields for JIT entity: " + describeRow(row));
                    continue;
                }
                const auto& jitId = *row.jitId;
                LOG_INFO("Ending JIT session " + jitId + " due to device unenrollment");
                self->updateJITStatus(jitId, std::string(rawValue(JITStatus::COMPLETED)));
                // Only what running and paused sessions raised is lowered: a denied, pending or
                // finished request holds no rights, and an administrator of before keeps hers.
                if (!holdsRightsAtUnenrollment(row)) {
                    continue;
                }
                if (self->userExistsUsingOpenDirectory(*row.userName).empty()) {
                    LOG_ERROR("No existing users found for JIT " + jitId);
                    continue;
                }
                self->cancelAutomaticDowngradeTimer(jitId);
                const auto lowered =
                    self->accountsToLower(row, rows, [](const JITJobTable&) { return false; });
                if (!lowered.empty()) {
                    self->revertUsersToStandard(lowered, "device unenrollment", jitId);
                }
            }
        },
        [](bool success) {
            LOG_INFO(std::string("All JIT sessions ended due to unenrollment - Success: ") +
                     (success ? "true" : "false"));
        });
}

}  // namespace corvane::jit
