#pragma once

// The registry's slots and their makers, for the wiring's own files only.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/NetworkTimeManager.h"
#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/shell/ApplicationLauncher.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/HelperFileOperations.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/process/ProcessRunner.h"
#include "platform/volumes/MountWatcher.h"
#include "platform/websocket/Manager.h"
#include "platform/workspace/DesktopInventory.h"

namespace corvane {

namespace deps_detail {

class UnenrollmentCleanup;

// A slot's maker of a forwarder to the wiring's replaceable slots.
template <typename Forwarder>
auto forwarder(AgentDeps& deps) {
    return [&deps] { return std::make_shared<Forwarder>(deps); };
}

}  // namespace deps_detail

struct AgentDeps::Slots {
    Clock* clock = &Clock::system();
    DispatchQueue* mainQueue = &DispatchQueue::main();
    const std::shared_ptr<DispatchQueue> startTimerQueue =
        DispatchQueue::serial("agent.start-timers");
    // The user login monitor's: the screen unlock's login report and job fetch.
    const std::shared_ptr<DispatchQueue> userLoginQueue = DispatchQueue::serial("agent.user-login");
    // The start sequence's network monitor's announcements and what it does on them.
    const std::shared_ptr<DispatchQueue> networkMonitorQueue =
        DispatchQueue::serial("agent.network-monitor");
    // The start sequence's handling of a new login session.
    const std::shared_ptr<DispatchQueue> newSessionQueue =
        DispatchQueue::serial("agent.new-session");
    // Analytics' usage sessions, which follow the desktop's activations.
    const std::shared_ptr<DispatchQueue> analyticsSessionQueue =
        DispatchQueue::serial("agent.analyticsSessions");
    NotificationCenter* notifications = &NotificationCenter::shared();
    std::shared_ptr<ui::Application> application;
    std::shared_ptr<ui::WorkspaceEvents> workspace;
    std::shared_ptr<screen::ScreenAccess> screenAccess;
    std::shared_ptr<asuser::UserTaskRunner> userTasks;
    std::shared_ptr<workspace::DesktopInventory> desktopApplications;
    std::shared_ptr<workspace::Workspace> runningApplications;
    std::shared_ptr<workspace::FrontmostApplicationQuery> frontmostApplication;
    std::shared_ptr<shell::AppManagement> appManagement;
    std::shared_ptr<apps::AppService> appService;
    std::shared_ptr<apps::AppStoreCertificate> appStoreCertificate;
    std::shared_ptr<apps::BrewHandler> brewHandler;
    std::shared_ptr<shell::DeviceInventory> inventory;
    std::shared_ptr<const HardwareUtil> hardware;
    std::shared_ptr<shell::PasswordRotation> passwordRotation;
    std::shared_ptr<laps::LAPSAccountOperations> lapsAccounts;
    std::shared_ptr<laps::LAPSService> lapsService;
    std::function<bool()> networkOnline;
    std::shared_ptr<shell::JustInTimeAccess> jit;
    // The network-corrected clock; made by wireAgent(), none before.
    std::shared_ptr<inventory::NetworkTimeManager> networkTime;
    std::shared_ptr<jit::NetworkClock> jitClock;  // read by jitService's store
    std::shared_ptr<jit::JITService> jitService;
    // The desktop's notification centre once the agent is wired; the just-in-time notices use it.
    std::shared_ptr<ui::UserNotificationCenter> userNotifications;
    std::shared_ptr<shell::LoginPlugin> loginPlugin;
    std::shared_ptr<login::GlimtData> glimtData;
    std::shared_ptr<login::OSLoginConditionalAccess> conditionalAccess;
    std::shared_ptr<login::ZentridUtil> zentridUtil;
    std::shared_ptr<login::OSLoginSetup> osLoginSetup;
    // Declared first, so that it outlives the sessions whose sockets it drives.
    std::unique_ptr<websocket::Manager> webSocketManager;
    std::shared_ptr<remote_support::RemoteService> remoteService;
    std::shared_ptr<remote_support::NextGenUtility> nextGenUtility;
    std::shared_ptr<shell::RemoteSupport> remoteSupport;
    std::shared_ptr<shell::SessionEvents> sessionEvents;
    std::shared_ptr<UserLoginMonitor> userLoginMonitor;
    std::unique_ptr<volumes::MountWatcher> mountWatcher;
    std::shared_ptr<process::ProcessRunner> loginRecordRunner;
    std::shared_ptr<shell::MailboxMessages> mailbox;
    std::shared_ptr<ServiceAccountService> serviceAccount;
    std::shared_ptr<std::atomic<bool>> serviceAccountSchedule =
        std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<FileVaultPromptBudget> fileVaultPromptBudget;
    std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> filevaultOverride;
    std::shared_ptr<ApplicationLauncher> launcher;
    std::shared_ptr<StatusMenuController> statusMenu;
    std::shared_ptr<ui::WindowLayer> statusMenuWindows;  // the menu holds a reference
    std::shared_ptr<deps_detail::UnenrollmentCleanup> cleanup;
    std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed;
    std::shared_ptr<AzureADRegistration> azureADRegistration;
    std::weak_ptr<EnrollmentSetUps> enrollmentSetUps;
    std::shared_ptr<EnrollmentService> enrollment;
    std::shared_ptr<DeviceNameHelper> deviceNameHelper;
    std::shared_ptr<const DeviceNameSources> deviceNameSources;
    std::shared_ptr<EnrollProfileWatch> enrollProfileWatch;
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner;
    std::shared_ptr<shell::JobQueues> jobQueues;
    std::shared_ptr<const EnrollmentProfileSource> profileLookup;
    std::function<bool()> profileCheck;
    std::function<void(std::function<void(bool)>)> hmacStatus;
    std::shared_ptr<http::Session> httpSession;
    std::shared_ptr<directory::Directory> directory;
    std::function<std::string()> consoleUser;
    std::function<ui::SeatSession()> consoleSession;
    std::shared_ptr<LocationProvider> locationProvider;
    std::function<std::string()> machineName;
    std::function<void()> saveDatabase;
    reachability::TargetFactory networkTargets;
    std::shared_ptr<MainMenu> mainMenu;
    std::shared_ptr<AgentDebugMode> debugTools;
    std::shared_ptr<WebViewTestingCore> webViewTesting;
    std::vector<std::string> launchArguments;
    std::shared_ptr<process::SelfExec> selfExec;
    std::shared_ptr<DisplayAttach> displayAttach;

    std::shared_ptr<wiring::AgentRunScripts> runScripts;
    std::shared_ptr<LongPollSwitch> longPoll;
    std::shared_ptr<wiring::RemoteSupportSlot> remoteSupportSlot;
    std::shared_ptr<wiring::InventorySlot> inventorySlot;
    std::shared_ptr<wiring::LoginPluginSlot> loginPluginSlot;
    std::shared_ptr<wiring::AppServiceSlot> appServiceSlot;
    std::shared_ptr<wiring::EnrollmentSlot> enrollmentSlot;
    std::shared_ptr<LongPollSwitch> settingsLongPoll;
    std::shared_ptr<VornSettingsApplier> vornSettings;
    std::shared_ptr<HelperFileOperations> files;
    std::shared_ptr<ManagedAgentSettings> agentSettings;
    std::shared_ptr<ManagedConfigDispatcher> dispatcher;
    // The application delegate's location timer, once it has handed it in with dispatcher().
    LocationTimerControl* locationTimer = nullptr;
};

template <typename T, typename Make>
std::shared_ptr<T> AgentDeps::slot(std::shared_ptr<T>& value, Make make) {
    std::lock_guard lock(mutex_);
    if (!value) {
        value = make();
    }
    return value;
}

template <typename T, typename Make>
T& AgentDeps::fixedSlot(std::shared_ptr<T>& value, Make make) {
    return *slot(value, std::move(make));
}

}  // namespace corvane
