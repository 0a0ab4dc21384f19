#include "Corvane_Agent/wiring/AgentJustInTime.h"

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/NetworkTimeManager.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"
#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentJITAdminTab.h"
#include "Corvane_Agent/wiring/AgentPasswordRotation.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Windows.h"

namespace corvane::wiring {

std::shared_ptr<jit::JITService> AgentJustInTimeAccess::shared() {
    auto service = services_.service();
    std::call_once(setUp_, [&] {
        service->setUp({services_.notifications, services_.networkTargets,
                        services_.hourlyEvent ? services_.hourlyEvent() : std::nullopt,
                        &services_.announcements});
    });
    return service;
}

void AgentJustInTimeAccess::cancelTimersOnSleep() {
    shared()->cancelTimersOnSleep();
}

void AgentJustInTimeAccess::cancelDisconnectionCountdown() {
    shared()->cancelDisconnectionCountdown();
}

void AgentJustInTimeAccess::resumeJitRequestsInBackground(const std::string& eventName) {
    shared()->resumeJitRequestsInBackground(eventName);
}

void AgentJustInTimeAccess::endAllJITSessions() {
    shared()->endAllJITSessions();
}

}  // namespace corvane::wiring

namespace corvane {

namespace {

// Just-in-time "now": the agent's network-corrected time, else its clock's.
class NetworkTimeNow : public jit::NetworkClock {
  public:
    explicit NetworkTimeNow(std::shared_ptr<const inventory::NetworkTimeManager> time)
        : time_(std::move(time)) {}
    Clock::TimePoint getCurrentDate() const override { return time_->getCurrentDate(); }

  private:
    const std::shared_ptr<const inventory::NetworkTimeManager> time_;
};

}  // namespace

// Headless, the just-in-time windows are recorded as "[UI] " lines and still timed and closed.
void AgentDeps::wireJitWindows(Clock& systemClock, const std::optional<DesktopToolkit>& desktop) {
    jit::WindowEnvironment jitWindows{&systemClock, &mainQueue(), nullptr, nullptr};
    if (desktop && desktop->floatingWindows) {
        jitWindows.windows = desktop->floatingWindows;
        jitWindows.screen = desktop->mainScreen;
    } else {
        jitWindows.windows = std::make_shared<ui::RecordingFloatingWindowLayer>(
            systemClock, [](const std::string& line) { LOG_INFO(line); });
        jitWindows.screen = std::make_shared<ui::FixedMainScreen>();
    }
    jit::installWindowEnvironment(std::move(jitWindows));
}

shell::JustInTimeAccess& AgentDeps::jit() {
    NotificationCenter& center = notifications();
    auto targets = networkTargets();
    return fixedSlot(slots_->jit, [this, &center, &targets] {
        return std::make_shared<wiring::AgentJustInTimeAccess>(
            wiring::AgentJustInTimeAccess::Services{
                .service = [this] { return jitService(); },
                .notifications = center,
                .networkTargets = std::move(targets),
                .announcements = networkMonitorQueue(),
                .hourlyEvent = [this]() -> std::optional<std::string> {
                    passwordRotation()->createDailyScheduler();
                    const auto entry =
                        DailyScheduler::scheduledEntry(DailyScheduler::shared().schedules(),
                                                       DailyScheduler::scheduleName::HourlyTrigger);
                    return entry ? std::optional(entry->second->event) : std::nullopt;
                },
            });
    });
}
void AgentDeps::setJit(std::shared_ptr<shell::JustInTimeAccess> service) {
    std::lock_guard lock(mutex_);
    slots_->jit = std::move(service);
}
std::shared_ptr<jit::JITService> AgentDeps::jitService() {
    return slot(slots_->jitService, [this] {
        if (slots_->networkTime) {
            slots_->jitClock = std::make_shared<NetworkTimeNow>(slots_->networkTime);
        } else {
            slots_->jitClock = std::make_shared<jit::ClockWallTime>(clock());
        }
        auto store = std::make_shared<jit::JITDBHelper>(jit::JITDBHelper::Services{
            database(), notifications(), mainQueue(), *slots_->jitClock});
        return jit::JITService::make({clock(), std::make_shared<jit::UserManagerAdminRights>(),
                                      std::move(store), slots_->jitClock, slots_->userNotifications,
                                      &mainQueue(), wiring::makeAgentJobAcknowledger(database()),
                                      &UserDefaults::standard(),
                                      wiring::makeAgentJITRequests(notifications()),
                                      DispatchQueue::serial(jit::kJITQueueLabel)});
    });
}

}  // namespace corvane
