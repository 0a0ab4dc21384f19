#include "Corvane_Agent/wiring/AgentDepsSlots.h"

#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"

namespace corvane {

// The shared utility object's neighbours; with a desktop, its application, windows, notifications
// and display-sleep hold replace the recording ones.
UtilityNeighbours AgentDeps::wireUtility(Clock& systemClock,
                                         const std::optional<DesktopToolkit>& desktop,
                                         std::shared_ptr<LongPollSwitch> poll) {
    UtilityNeighbours services;
    services.clock = &systemClock;
    services.helper = &HelperRemote::shared();
    services.http = std::make_shared<ServerHttpClient>();
    if (desktop) {
        setApplication(desktop->application);
        services.notifications = desktop->notifications;
        services.windows = desktop->windows;
        SleepManager::shared().setInhibitor(desktop->sleepInhibitor);
    } else {
        services.notifications = std::make_shared<ui::RecordingNotificationCenter>(systemClock);
        services.windows =
            std::make_shared<ui::RecordingWindowLayer>(systemClock, std::string(kAgentWindowTitle));
    }
    {
        std::lock_guard lock(mutex_);
        slots_->userNotifications = services.notifications;
    }
    services.longPoll = std::move(poll);
    services.jobAcks = std::make_shared<wiring::JobAckHandlerForwarder>(JobAckHandler::shared());
    services.agentUpdateJobRemover = std::make_shared<wiring::JobTableUpdateRemover>();
    services.runScripts = runScripts().starter;
    services.enrollmentType =
        slot(slots_->enrollmentSlot, deps_detail::forwarder<wiring::EnrollmentSlot>(*this));
    services.remoteSupportPrompt = remoteService();
    services.homebrew = std::make_shared<wiring::HomebrewTokenLookup>(wiring::agentAppsEnvironment(
        systemClock, [this] { return consoleUser(); }, desktopApplications()));
    {
        std::lock_guard lock(mutex_);
        services.locationProvider = slots_->locationProvider;
    }
    Utility::shared().setNeighbours(services);
    return services;
}

}  // namespace corvane
