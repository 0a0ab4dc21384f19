#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/WorkspaceEvents.h"

namespace corvane::http {
class Session;
}

// What the application delegate takes from the wiring: the services it brings up in their order
// at launch and switches between the enrolled and the unenrolled set-up. The wiring's registry
// answers every call with the agent's one service of each kind; tests answer with their own.
namespace corvane {

class EnrollmentService;
class LocationTimerControl;
class ManagedAgentSettings;
class ManagedConfigDispatcher;

class AppDelegateNeighbours {
  public:
    virtual ~AppDelegateNeighbours() = default;

    virtual Clock& clock() = 0;
    // The start sequence's timers (the enrollment window's profile watch, device information,
    // location) and their arming run here: a serial queue of the wiring's, never the main queue,
    // which a stopped display holds.
    virtual DispatchQueue& startTimerQueue() = 0;
    // The network monitor announces its changes here, and the start sequence's observer acts on
    // them here (device information): a serial queue of the wiring's, never the main queue.
    virtual DispatchQueue& networkMonitorQueue() = 0;
    // A new login session is acted on here (device information, the rotation's login report): a
    // serial queue of the wiring's, never the main queue.
    virtual DispatchQueue& newSessionQueue() = 0;
    // What the network monitor follows; the system's unless a test sets another.
    virtual reachability::TargetFactory networkTargets() = 0;
    virtual NotificationCenter& notifications() = 0;
    virtual std::shared_ptr<ui::Application> application() = 0;
    virtual ui::WorkspaceEvents& workspace() = 0;

    virtual std::shared_ptr<shell::AppManagement> appManagement() = 0;
    virtual std::shared_ptr<shell::DeviceInventory> inventory() = 0;
    virtual std::shared_ptr<shell::PasswordRotation> passwordRotation() = 0;
    virtual shell::JustInTimeAccess& jit() = 0;
    virtual std::shared_ptr<shell::LoginPlugin> loginPlugin() = 0;
    virtual std::shared_ptr<shell::RemoteSupport> remoteSupport() = 0;
    virtual shell::SessionEvents& sessionEvents() = 0;
    virtual std::shared_ptr<shell::JobQueues> jobQueues() = 0;
    virtual std::shared_ptr<EnrollmentService> enrollment() = 0;
    virtual void setEnrollmentSetUps(std::weak_ptr<EnrollmentSetUps> setUps) = 0;
    virtual void setNetworkOnline(std::function<bool()> online) = 0;

    virtual std::shared_ptr<const EnrollmentProfileSource> profileLookup() = 0;
    // Blocking check through the system's profile tool; never on the main thread.
    virtual bool isEnrollmentProfileInstalled() = 0;
    // Restores HMAC mode from the keychain; `completion` gets whether it now runs, on the main
    // queue.
    virtual void hmacStatus(std::function<void(bool running)> completion) = 0;
    virtual std::shared_ptr<http::Session> httpSession() = 0;

    // The managed-configuration dispatcher and the agent-settings sections; `locationTimer` is
    // the application delegate, which owns the location timer.
    virtual ManagedConfigDispatcher& dispatcher(LocationTimerControl& locationTimer) = 0;
    virtual ManagedAgentSettings& agentSettings() = 0;

    // The console user's short name; "" when nobody is logged in at the console.
    virtual std::string consoleUser() = 0;
    // The machine hardware name ("x86_64", "aarch64").
    virtual std::string machineName() = 0;
    virtual bool debugMode() const = 0;
    // The process's arguments, the program first.
    virtual std::vector<std::string> launchArguments() = 0;
    // Flushes the database at termination.
    virtual void saveDatabase() = 0;
};

}  // namespace corvane
