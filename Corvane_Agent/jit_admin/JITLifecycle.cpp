// The service's housekeeping across the agent's life: its own network monitor, the hourly
// clean-up, sleep, and the end of every session when the Mac leaves management.
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/server/Reachability.h"

namespace corvane::jit {

void JITService::observe(NotificationCenter& center, std::string name,
                         std::function<void(JITService&, const Notification&)> handler) {
    observers_.push_back(center.addObserver(
        std::move(name), queue_.get(),
        [weak = ownerWeak(), handler = std::move(handler)](const Notification& note) {
            if (const auto self = weak.lock()) {
                handler(*self, note);
            }
        }));
}

void JITService::setUp(Lifecycle lifecycle) {
    observed_ = &lifecycle.notifications;
    // Queued before the monitor's first report can start a resume pass.
    store().cleanEntries();
    // The network's state machine and the hourly clean-up live on the service's queue, whoever
    // posts.
    observe(lifecycle.notifications, Reachability::kChangedNotification,
            [](JITService& self, const Notification& note) { self.reachabilityChanged(note); });
    auto made = Reachability::make(lifecycle.announcements ? lifecycle.announcements : queue_.get(),
                                   lifecycle.networkTargets, lifecycle.notifications);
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
    if (lifecycle.hourlyEvent) {
        observe(lifecycle.notifications, *lifecycle.hourlyEvent,
                [](JITService& self, const Notification&) { self.hourlyTriggerCall(); });
    }
}

void JITService::hourlyTriggerCall() {
    store().cleanEntries();
    store().readAllRows([weak = ownerWeak()](const std::vector<JITJobTable>& rows) {
        if (const auto self = weak.lock()) {
            self->finishUnfinishedLowerings(rows, true);
        }
    });
}

void JITService::cancelTimersOnSleep() {
    cancelAllAutomaticDowngradeTimers();
}

void JITService::endAllJITSessions() {
    LOG_INFO("Ending all JIT sessions - Device unenrollment");
    closeSessionCountdown();
    cancelAllAutomaticDowngradeTimers();
    cancelAllOfflineExpirationTimers();
    store().readAllRows(
        [weak = ownerWeak()](const std::vector<JITJobTable>& rows) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            std::vector<std::pair<std::string, std::string>> owing;
            for (const auto& row : rows) {
                if (!row.jitId) {
                    LOG_ERROR("Missing required fields for JIT entity: " + describeRow(row));
                    continue;
                }
                const auto& jitId = *row.jitId;
                LOG_INFO("Ending JIT session " + jitId + " due to device unenrollment");
                self->updateJITStatus(jitId, std::string(rawValue(JITStatus::COMPLETED)));
                // Whatever its status: a finished request whose lowering failed earlier owes it
                // as much as a running one.
                if (!row.raisedAccounts.value_or("").empty()) {
                    owing.emplace_back(jitId, *row.raisedAccounts);
                }
            }
            // The table goes once every lowering has answered; the rows whose lowering failed
            // stay with their record, for the next start or hourly pass.
            auto left = std::make_shared<std::atomic<std::size_t>>(owing.size() + 1);
            const auto leave = [weak, left] {
                const auto service = weak.lock();
                if (left->fetch_sub(1) != 1 || !service) {
                    return;
                }
                service->store().deleteRowsWithoutRaisedAccounts([](bool success) {
                    LOG_INFO(std::string("JIT requests without raised accounts deleted: ") +
                             (success ? "true" : "false"));
                });
            };
            for (const auto& [jitId, accounts] : owing) {
                self->revertUsersToStandard(accounts, "device unenrollment", jitId,
                                            [leave](bool) { leave(); });
            }
            leave();
        },
        [](bool success) {
            LOG_INFO(std::string("All JIT sessions ended due to unenrollment - Success: ") +
                     (success ? "true" : "false"));
        });
}

}  // namespace corvane::jit
