#include "Corvane_Agent/wiring/AgentJustInTime.h"

#include "Corvane_Agent/jit_admin/JITService.h"

namespace corvane::shell {

std::shared_ptr<jit::JITService> AgentJustInTimeAccess::shared() {
    auto service = services_.service();
    std::call_once(setUp_, [&] {
        service->setUp({services_.notifications, services_.networkTargets,
                        services_.hourlyEvent ? services_.hourlyEvent() : std::nullopt});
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

}  // namespace corvane::shell
