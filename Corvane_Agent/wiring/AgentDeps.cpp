#include "Corvane_Agent/wiring/AgentDeps.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <utility>

#include "Corvane_Agent/accounts/FileVaultLimits.h"
#include "Corvane_Agent/accounts/FileVaultPromptBudget.h"
#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"
#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollProfileWatch.h"
#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/inventory/NetworkTimeManager.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"
#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "Corvane_Agent/mailbox/MailboxManager.h"
#include "Corvane_Agent/password_rotation/LAPSHandler.h"
#include "Corvane_Agent/password_rotation/LAPSHelper.h"
#include "Corvane_Agent/password_rotation/LAPSPasswordUtil.h"
#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/password_rotation/UserManagerLAPSAccounts.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RemoteFileCommands.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/WebSocketSessionFactory.h"
#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/server/UtilityPushAdapter.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "Corvane_Agent/shell/AgentDebugMode.h"
#include "Corvane_Agent/shell/DebugVariables.h"
#include "Corvane_Agent/shell/DisplayAttach.h"
#include "Corvane_Agent/shell/EnrollmentProfileLookup.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/shell/SessionEventHandlers.h"
#include "Corvane_Agent/shell/SessionLimits.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/shell/StatusMenuController.h"
#include "Corvane_Agent/wiring/AgentAnalytics.h"
#include "Corvane_Agent/wiring/AgentAppService.h"
#include "Corvane_Agent/wiring/AgentCompliance.h"
#include "Corvane_Agent/wiring/AgentConditionalAccess.h"
#include "Corvane_Agent/wiring/AgentCustomProperties.h"
#include "Corvane_Agent/wiring/AgentDeviceInfo.h"
#include "Corvane_Agent/wiring/AgentDeviceInventory.h"
#include "Corvane_Agent/wiring/AgentFileVault.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/AgentIdentityProvider.h"
#include "Corvane_Agent/wiring/AgentJITAdminTab.h"
#include "Corvane_Agent/wiring/AgentJustInTime.h"
#include "Corvane_Agent/wiring/AgentLocalAccounts.h"
#include "Corvane_Agent/wiring/AgentLoginPlugin.h"
#include "Corvane_Agent/wiring/AgentMailbox.h"
#include "Corvane_Agent/wiring/AgentPasswordRotation.h"
#include "Corvane_Agent/wiring/AgentRemoteScreen.h"
#include "Corvane_Agent/wiring/AgentRemoteShell.h"
#include "Corvane_Agent/wiring/AgentServiceAccount.h"
#include "Corvane_Agent/wiring/AzureADRegistrationAdapter.h"
#include "Corvane_Agent/wiring/HelperFileOperations.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"
#include "Corvane_Agent/wiring/RemoteSupportAdapter.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/http/HttpSession.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/ResidentPages.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/screen/X11ScreenModes.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "platform/volumes/MountWatcher.h"
#include "platform/websocket/Manager.h"
#include "platform/workspace/FrontmostApplication.h"
#include "platform/workspace/Workspace.h"
#include "testing_framework/WebViewTestingCore.h"

namespace corvane {

namespace {

// The unenrollment clean-up's neighbours over the agent's services, each asked for at each call:
// their slots may be replaced. A just-in-time slot that keeps no sessions has none to end.
class UnenrollmentCleanup : public JITSessions,
                            public MailboxCleaner,
                            public LoginPluginCleanup,
                            public ServiceAccountCleanup,
                            public RecoveryKeyRevealFlag,
                            public PasswordRotationCleanup {
  public:
    explicit UnenrollmentCleanup(AgentDeps& deps) : deps_(deps) {}

    void endAllJITSessions() override {
        if (auto* sessions = dynamic_cast<JITSessions*>(&deps_.jit())) {
            sessions->endAllJITSessions();
        }
    }
    void cleanMailboxMessagesInTask() override {
        mailbox::MailboxManager::cleanMailboxMessagesInTask(mailbox::MailboxHelper::shared(),
                                                            deps_.notifications());
    }
    void clearAADConfiguration() override { login::AzureADManager::clearAADConfiguration(); }
    void removeOSLoginConfig() override { deps_.loginPlugin()->removeOSLoginConfig(); }
    void deleteServiceAccount() override {
        deps_.serviceAccountSchedule()->store(true);
        shell::makeServiceAccountManager(deps_)->deleteServiceAccount();
    }
    void invalidatePromptTimer() override { deps_.serviceAccount()->invalidatePromptTimer(); }
    void setRevealed(bool revealed) override { deps_.recoveryKeyRevealed()->setRevealed(revealed); }
    void setUpForUnEnrolledState(std::function<void()> completion) override {
        deps_.passwordRotation()->setUpForUnEnrolledState();
        if (completion) {
            completion();
        }
    }

  private:
    AgentDeps& deps_;
};

// The accounts the user list marks as managed: the password-rotation service's, asked for at each
// call.
class ManagedAccountsSlot : public ManagedAccountSource {
  public:
    explicit ManagedAccountsSlot(AgentDeps& deps) : deps_(deps) {}
    std::vector<std::string> managedUserNames() const override {
        return deps_.lapsService()->managedUserNames();
    }

  private:
    AgentDeps& deps_;
};

// The tags' service account, asked for at each call so that the service comes to life when a tag
// first needs it.
class ServiceAccountSlot : public ServiceAccountStateStore {
  public:
    explicit ServiceAccountSlot(AgentDeps& deps) : deps_(deps) {}
    void updateState(bool isattemptUpdate, const std::string& status,
                     std::function<void()> completion) override {
        deps_.serviceAccount()->updateState(isattemptUpdate, status, std::move(completion));
    }
    void resetState(std::function<void()> completion) override {
        deps_.serviceAccount()->resetState(std::move(completion));
    }
    std::string serviceAccountStatusForDisplay() const override {
        return deps_.serviceAccount()->serviceAccountStatusForDisplay();
    }

  private:
    AgentDeps& deps_;
};

// The agent settings' polling switch: the wired long poll, asked for at each call as the settings'
// other neighbours are; only a change of the polling mechanism reaches it.
class LongPollSlot : public LongPollSwitch {
  public:
    explicit LongPollSlot(std::function<std::shared_ptr<LongPollSwitch>()> poll)
        : poll_(std::move(poll)) {}
    // The queues belong to the poll, which the wiring keeps for the life of the process.
    DispatchQueue& longpollQueue() override { return poll_()->longpollQueue(); }
    DispatchQueue& backgroundQueue() override { return poll_()->backgroundQueue(); }
    void startLongPoll() override { poll_()->startLongPoll(); }
    void stopLongPoll() override { poll_()->stopLongPoll(); }
    void startLongPollTimer() override { poll_()->startLongPollTimer(); }
    void stopLongPollTimer() override { poll_()->stopLongPollTimer(); }

  private:
    const std::function<std::shared_ptr<LongPollSwitch>()> poll_;
};

// The push service with the neighbours it refers to, which live as long as it does.
struct WiredPushService {
    WiredPushService(AgentDeps& deps, std::shared_ptr<JobAcknowledger> acks,
                     std::shared_ptr<RemoteSupportHandler> remote,
                     std::shared_ptr<DeviceReports> inventory, std::shared_ptr<LongPollSwitch> poll)
        : jobs(deps),
          acknowledgements(std::move(acks)),
          remoteSupport(std::move(remote)),
          reports(std::move(inventory)),
          longPoll(std::move(poll)),
          service(APNSService::Neighbours{jobs, *acknowledgements, *remoteSupport, *reports,
                                          accounts, *logs, utility,
                                          Utility::shared().allTransferJobPassedDict(), *longPoll},
                  deps.notifications()) {}

    shell::JobQueuesSlot jobs;
    const std::shared_ptr<JobAcknowledger> acknowledgements;
    const std::shared_ptr<RemoteSupportHandler> remoteSupport;
    const std::shared_ptr<DeviceReports> reports;
    shell::AgentLocalAccounts accounts;
    // The job engine's log collections go to the same instance: one collection at a time.
    const std::shared_ptr<LogCollectionHandler> logs = LogCollectionHandler::shared();
    UtilityPushAdapter utility{Utility::shared()};
    const std::shared_ptr<LongPollSwitch> longPoll;
    APNSService service;
};

// Just-in-time "now": the agent's network-corrected time, else its clock's.
class NetworkTimeNow : public jit::NetworkClock {
  public:
    explicit NetworkTimeNow(std::shared_ptr<const inventory::NetworkTimeManager> time)
        : time_(std::move(time)) {}
    Clock::TimePoint getCurrentDate() const override { return time_->getCurrentDate(); }

  private:
    const std::shared_ptr<const inventory::NetworkTimeManager> time_;
};

// A slot's maker of a forwarder to the wiring's replaceable slots.
template <typename Forwarder>
auto forwarder(AgentDeps& deps) {
    return [&deps] { return std::make_shared<Forwarder>(deps); };
}

std::string unameMachine() {
    utsname names{};
    if (uname(&names) != 0) {
        return "";
    }
    return names.machine;
}

}  // namespace

struct AgentDeps::Slots {
    Clock* clock = &Clock::system();
    DispatchQueue* mainQueue = &DispatchQueue::main();
    NotificationCenter* notifications = &NotificationCenter::shared();
    std::shared_ptr<ui::Application> application;
    std::shared_ptr<ui::WorkspaceEvents> workspace;
    std::shared_ptr<screen::ScreenAccess> screenAccess;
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
    std::shared_ptr<UnenrollmentCleanup> cleanup;
    std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed;
    std::shared_ptr<AzureADRegistration> azureADRegistration;
    std::weak_ptr<EnrollmentSetUps> enrollmentSetUps;
    std::shared_ptr<EnrollmentService> enrollment;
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

    std::shared_ptr<shell::AgentRunScripts> runScripts;
    std::shared_ptr<LongPollSwitch> longPoll;
    std::shared_ptr<shell::RemoteSupportSlot> remoteSupportSlot;
    std::shared_ptr<shell::InventorySlot> inventorySlot;
    std::shared_ptr<shell::LoginPluginSlot> loginPluginSlot;
    std::shared_ptr<shell::AppServiceSlot> appServiceSlot;
    std::shared_ptr<shell::EnrollmentSlot> enrollmentSlot;
    std::shared_ptr<LongPollSwitch> settingsLongPoll;
    std::shared_ptr<VornSettingsApplier> vornSettings;
    std::shared_ptr<HelperFileOperations> files;
    std::shared_ptr<ManagedAgentSettings> agentSettings;
    std::shared_ptr<ManagedConfigDispatcher> dispatcher;
    // The application delegate's location timer, once it has handed it in with dispatcher().
    LocationTimerControl* locationTimer = nullptr;
};

AgentDeps::AgentDeps() : slots_(std::make_unique<Slots>()) {}
AgentDeps::~AgentDeps() = default;

AgentDeps& AgentDeps::shared() {
    static auto* deps = new AgentDeps();
    return *deps;
}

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

void AgentDeps::wireAgent(std::optional<DesktopToolkit> desktop) {
    Clock& systemClock = clock();
    // Synchronised with the configured time servers from now on; the just-in-time service made
    // after this compares its requests' starts and ends with it.
    {
        auto networkTime = inventory::NetworkTimeManager::make({.clock = &systemClock});
        std::lock_guard lock(mutex_);
        slots_->networkTime = std::move(networkTime);
    }
    const std::shared_ptr<RemoteSupportHandler> remote =
        slot(slots_->remoteSupportSlot, forwarder<shell::RemoteSupportSlot>(*this));
    LongPollControl::Environment pollEnvironment;
    pollEnvironment.reachabilityTargets = networkTargets();
    auto control =
        LongPollControl::make(systemClock, *remote, std::move(pollEnvironment), notifications());
    LongPollControl::setShared(control);
    auto thread = LongPollThread::make(systemClock, *control);
    LongPollThread::setShared(thread);
    const auto poll = std::make_shared<LongPollPair>(*control, *thread);
    {
        std::lock_guard lock(mutex_);
        slots_->longPoll = poll;
    }
    UserManagerEnvironment accounts{directory(), &systemClock, [this] { return consoleUser(); }};
    accounts.cachedServiceAccountPassword = [] {
        return ServiceAccountPasswordStore::shared()->cachedPassword();
    };
    accounts.identityProvider = shell::agentIdentityProviderServices(
        [this] { return loginPlugin(); },
        std::make_shared<shell::ConditionalAccessCountdown>([this] { return conditionalAccess(); }),
        std::make_shared<shell::ZentridLoginWindowVisibility>([this] { return zentridUtil(); }));
    accounts.managedAccounts = std::make_shared<ManagedAccountsSlot>(*this);
    UserManager::installDefaultEnvironment(std::move(accounts));
    // What the agent opens for the user opens as the console user, in their desktop session.
    Workspace::setShared(std::make_shared<DesktopWorkspace>(
        std::make_shared<process::SystemProcessRunner>(systemClock),
        [this] { return consoleUser(); }));
    ServiceAccountService::setSharedSource([this] { return serviceAccount(); });
    // Headless, the just-in-time windows are recorded as "[UI] " lines and still timed and closed.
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
    services.longPoll = poll;
    services.jobAcks = std::make_shared<shell::JobAckHandlerForwarder>(JobAckHandler::shared());
    services.agentUpdateJobRemover = std::make_shared<shell::JobTableUpdateRemover>();
    services.runScripts = runScripts().starter;
    services.enrollmentType = slot(slots_->enrollmentSlot, forwarder<shell::EnrollmentSlot>(*this));
    services.remoteSupportPrompt = remoteService();
    services.homebrew = std::make_shared<shell::HomebrewTokenLookup>(
        shell::agentAppsEnvironment(systemClock, [this] { return consoleUser(); }));
    {
        std::lock_guard lock(mutex_);
        services.locationProvider = slots_->locationProvider;
    }
    Utility::shared().setNeighbours(services);
    shell::installComplianceHelper(systemClock);

    auto push = std::make_shared<WiredPushService>(
        *this, services.jobAcks, remote,
        slot(slots_->inventorySlot, forwarder<shell::InventorySlot>(*this)), poll);
    APNSService::setShared(std::shared_ptr<APNSService>(push, &push->service));

    // Volumes mounted from now on reach the workspace's observers, USB blocking among them.
    auto mounts = volumes::MountWatcher::start(
        std::make_shared<volumes::MountTable>(), "/proc/self/mountinfo",
        [this](const std::filesystem::path& mountPoint) {
            workspace().fire(ui::WorkspaceEvent::didMount,
                             ui::WorkspaceEventInfo{"", mountPoint.string(), "", ""});
        });
    if (!mounts) {
        LOG_INFO("Mount table unavailable: mounted volumes are not followed");
    }
    {
        std::lock_guard lock(mutex_);
        slots_->mountWatcher = std::move(mounts);
    }
    // An idle agent keeps resident only what it still uses: what its start alone read of the
    // program and its libraries goes back to the system once the start is over.
    DispatchQueue::global().asyncAfter(systemClock, shell::startup_limits::kStartPagesKeptFor, [] {
        const auto released = process::releaseReadOnlyFilePages();
        if (!released) {
            LOG_WARN("Cannot release the start-up pages: " + released.error().description);
            return;
        }
        LOG_INFO("Released the start-up pages of " + std::to_string(released->mappings) +
                 " mapped files (" + std::to_string(released->residentBytes / 1024) +
                 " kB resident)");
    });

    if (desktop && desktop->showStatusMenu) {
        // The menu sets its icon up on the main thread, which the toolkit's loop runs once it
        // starts; queued now, the menu is there before the start-up queued after this call.
        mainQueue().async([this, windows = services.windows, show = desktop->showStatusMenu] {
            show(makeStatusMenu(windows));
        });
    }
}

std::shared_ptr<StatusMenuController> AgentDeps::makeStatusMenu(
    std::shared_ptr<ui::WindowLayer> windows) {
    ApplicationLauncher& launcher =
        fixedSlot(slots_->launcher, [] { return std::make_shared<DetachedApplicationLauncher>(); });
    {
        std::lock_guard lock(mutex_);
        slots_->statusMenuWindows = windows;
    }
    auto menu = StatusMenuController::make({
        .isEnrolled = [this] { return enrollment()->isEnrolled(); },
        .serviceAccount = serviceAccount(),
        .remoteSupport = [this]() -> std::shared_ptr<const shell::RemoteSupport> {
            return remoteSupport();
        },
        .allowSleep = [] { SleepManager::shared().allowSleep(); },
        .windows = *windows,
        .launcher = launcher,
        .preferences = UserDefaults::standard(),
        .notifications = notifications(),
        .mainQueue = mainQueue(),
    });
    std::lock_guard lock(mutex_);
    slots_->statusMenu = menu;
    return menu;
}

std::shared_ptr<StatusMenuController> AgentDeps::statusMenu() {
    std::lock_guard lock(mutex_);
    return slots_->statusMenu;
}

std::shared_ptr<ServiceAccountService> AgentDeps::serviceAccount() {
    return slot(slots_->serviceAccount, [this] {
        ServiceAccountEnvironment environment = ServiceAccountService::agentEnvironment();
        environment.clock = &clock();
        environment.mainQueue = &mainQueue();
        environment.notifications = &notifications();
        environment.showServiceAccountPrompt = [this](bool isFromClickStatusRow) {
            shell::makeServiceAccountManager(*this)->showServiceAccountPrompt(isFromClickStatusRow);
        };
        return ServiceAccountService::make(std::move(environment));
    });
}

std::shared_ptr<std::atomic<bool>> AgentDeps::serviceAccountSchedule() {
    std::lock_guard lock(mutex_);
    return slots_->serviceAccountSchedule;
}

std::shared_ptr<FileVaultPromptBudget> AgentDeps::fileVaultPromptBudget() {
    return slot(slots_->fileVaultPromptBudget, [] {
        auto budget = std::make_shared<FileVaultPromptBudget>();
        budget->reset(filevault_limits::kPromptBudget);
        return budget;
    });
}

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> AgentDeps::filevaultOverride() {
    return slot(slots_->filevaultOverride,
                [this] { return shell::makeFilevaultOverrideHandler(*this); });
}

shell::AgentRunScripts& AgentDeps::runScripts() {
    return fixedSlot(slots_->runScripts, [this] {
        shell::RunScriptHooks hooks;
        hooks.getNextJobQueue = [this](std::function<void()> completion) {
            jobQueues()->getNextJobQueue(std::move(completion));
        };
        hooks.longPoll = longPoll();
        hooks.restartProfileTimer = [this] { enrollment()->restartProfileTimer(); };
        hooks.restartServerTimer = [this] { enrollment()->restartServerTimer(); };
        hooks.sendDeviceInfo = [this] { inventory()->sendDeviceInfo(); };
        hooks.ejectAllUSBsAtLaunch = [this] { inventory()->ejectAllUSBsAtLaunch(); };
        hooks.serviceAccountService = std::make_shared<ServiceAccountSlot>(*this);
        hooks.readServiceAccountPassword = [this](std::function<void(const std::string&)> done) {
            serviceAccount()->getServiceAccountPassword(
                [done](std::optional<std::string> password) { done(password.value_or("")); });
        };
        hooks.serviceAccountManager = shell::agentServiceAccountLifecycle(*this);
        hooks.handleBrewAction = shell::brewTagAction(brewHandler());
        hooks.changeRotationFrequency = [this](const std::string& period) {
            using Period = JLAPSModel::FrequencyPeriodModel;
            const std::pair<const char*, Period> periods[] = {{"Minutes", Period::minutes},
                                                              {"Hours", Period::hours},
                                                              {"Days", Period::days},
                                                              {"Months", Period::months}};
            for (const auto& [name, value] : periods) {
                if (period == name) {
                    lapsService()->changeRotationFrequency(value);
                }
            }
        };
        return std::make_shared<shell::AgentRunScripts>(
            shell::makeAgentRunScripts(std::move(hooks)));
    });
}

std::function<std::shared_ptr<RunScriptJobs>()> AgentDeps::runScriptJobs() {
    return runScripts().makeRunScriptJobs;
}

std::shared_ptr<LongPollSwitch> AgentDeps::longPoll() {
    std::lock_guard lock(mutex_);
    return slots_->longPoll ? slots_->longPoll : Utility::shared().neighbours().longPoll;
}

reachability::TargetFactory AgentDeps::networkTargets() {
    std::lock_guard lock(mutex_);
    return slots_->networkTargets ? slots_->networkTargets : reachability::systemTargetFactory();
}
void AgentDeps::setNetworkTargets(reachability::TargetFactory targets) {
    std::lock_guard lock(mutex_);
    slots_->networkTargets = std::move(targets);
}

Clock& AgentDeps::clock() {
    std::lock_guard lock(mutex_);
    return *slots_->clock;
}
void AgentDeps::setClock(Clock& clock) {
    std::lock_guard lock(mutex_);
    slots_->clock = &clock;
}
DispatchQueue& AgentDeps::mainQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->mainQueue;
}
void AgentDeps::setMainQueue(DispatchQueue& queue) {
    std::lock_guard lock(mutex_);
    slots_->mainQueue = &queue;
}
NotificationCenter& AgentDeps::notifications() {
    std::lock_guard lock(mutex_);
    return *slots_->notifications;
}
void AgentDeps::setNotifications(NotificationCenter& center) {
    std::lock_guard lock(mutex_);
    slots_->notifications = &center;
}

std::shared_ptr<ui::Application> AgentDeps::application() {
    return slot(slots_->application, [this] {
        return std::make_shared<ui::RecordingApplication>(
            [](const std::string& line) { LOG_INFO(line); }, mainQueue());
    });
}
void AgentDeps::setApplication(std::shared_ptr<ui::Application> application) {
    std::lock_guard lock(mutex_);
    slots_->application = std::move(application);
}
ui::WorkspaceEvents& AgentDeps::workspace() {
    return fixedSlot(slots_->workspace, [] { return std::make_shared<ui::WorkspaceEvents>(); });
}
std::shared_ptr<screen::ScreenAccess> AgentDeps::screenAccess() {
    return slot(slots_->screenAccess, [] {
        return std::make_shared<screen::X11ScreenAccess>(screen::sessionXDisplay(std::getenv));
    });
}
void AgentDeps::setScreenAccess(std::shared_ptr<screen::ScreenAccess> access) {
    std::lock_guard lock(mutex_);
    slots_->screenAccess = std::move(access);
}
std::shared_ptr<workspace::Workspace> AgentDeps::runningApplications() {
    return slot(slots_->runningApplications, [this] {
        workspace::WindowOwners windowOwners = [] {
            return screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv)).windowProcesses();
        };
        return std::make_shared<workspace::ProcWorkspace>([this] { return consoleUser(); }, "/proc",
                                                          std::move(windowOwners));
    });
}
std::shared_ptr<workspace::FrontmostApplicationQuery> AgentDeps::frontmostApplication() {
    return slot(slots_->frontmostApplication, [this] {
        return std::make_shared<workspace::ActiveWindowApplication>(runningApplications(), [] {
            return screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv))
                .activeWindowProcess();
        });
    });
}

std::shared_ptr<shell::AppManagement> AgentDeps::appManagement() {
    return slot(slots_->appManagement, [this] {
        return std::make_shared<shell::AgentAppManagement>(
            shell::agentAppsEnvironment(clock(), [this] { return consoleUser(); }),
            [this] { return appService(); });
    });
}
std::shared_ptr<apps::AppService> AgentDeps::appService() {
    return slot(slots_->appService, [this] {
        return apps::AppService::create(shell::agentAppServiceEnvironment(
            shell::agentAppsEnvironment(clock(), [this] { return consoleUser(); }), clock(),
            appStoreCertificate(),
            std::make_shared<shell::DailySchedulerEvents>([this]() -> DailyScheduler& {
                passwordRotation()->createDailyScheduler();
                return DailyScheduler::shared();
            })));
    });
}
std::shared_ptr<apps::AppStoreCertificate> AgentDeps::appStoreCertificate() {
    return slot(slots_->appStoreCertificate, [this] {
        return std::make_shared<apps::AppStoreCertificate>(
            shell::agentAppStoreCertificateEnvironment(clock()));
    });
}
std::shared_ptr<apps::BrewHandler> AgentDeps::brewHandler() {
    return slot(slots_->brewHandler, [this] {
        return std::make_shared<apps::BrewHandler>(
            appService(), shell::agentAppsEnvironment(clock(), [this] { return consoleUser(); }));
    });
}
void AgentDeps::setAppManagement(std::shared_ptr<shell::AppManagement> service) {
    std::lock_guard lock(mutex_);
    slots_->appManagement = std::move(service);
}
std::shared_ptr<shell::DeviceInventory> AgentDeps::inventory() {
    return slot(slots_->inventory, [this] {
        inventory::GeoFenceManager::Environment geoFences;
        geoFences.provider = Utility::shared().neighbours().locationProvider;
        geoFences.mainQueue = &mainQueue();
        inventory::LocationTracker::Environment tracking;
        tracking.provider = geoFences.provider;
        tracking.restartLocationTimer = [this](double seconds) {
            LocationTimerControl* timer = nullptr;
            {
                std::lock_guard lock(mutex_);
                timer = slots_->locationTimer;
            }
            if (timer != nullptr) {
                timer->startLocationTimer(seconds);
            }
        };
        // The one compliance helper, kept for the life of the process.
        auto& compliance = inventory::ComplienceJobNHelper::shared();
        return std::make_shared<shell::AgentDeviceInventory>(
            inventory::USBBlockEnvironment::system(clock()),
            inventory::GeoFenceManager::make(std::move(geoFences)),
            std::shared_ptr<inventory::UptimeAndHardwareChecks>(std::shared_ptr<void>(),
                                                                &compliance),
            hardware(), [this] { return shell::makeAgentDeviceInfo(*this); },
            [&compliance](const std::vector<std::string>& components,
                          std::function<void()> completion) {
                compliance.saveHardwareComplianceDataList(components, std::move(completion));
            },
            inventory::LocationTracker::make(std::move(tracking)),
            shell::makeAgentAnalytics(*this));
    });
}
std::shared_ptr<const HardwareUtil> AgentDeps::hardware() {
    return slot(slots_->hardware, [this] {
        HardwareEnvironment environment;
        environment.serialNumber = std::make_shared<DmiSerialNumber>(
            paths::resolve("/sys"), paths::resolve("/etc/machine-id"));
        environment.machineName = [this] { return machineName(); };
        // The display the remote-support sessions capture.
        environment.screenModes =
            std::make_shared<screen::X11ScreenModes>(screen::sessionXDisplay(std::getenv));
        environment.cpuInfo = paths::resolve("/proc/cpuinfo");
        return std::make_shared<const HardwareUtil>(std::move(environment));
    });
}
void AgentDeps::setInventory(std::shared_ptr<shell::DeviceInventory> service) {
    std::lock_guard lock(mutex_);
    slots_->inventory = std::move(service);
}
std::shared_ptr<shell::PasswordRotation> AgentDeps::passwordRotation() {
    return slot(slots_->passwordRotation, [this] {
        return std::make_shared<shell::AgentPasswordRotation>(
            DailyScheduler::Services{clock(), mainQueue(), notifications(), PlistStore::shared(),
                                     SecureRandom::system(), ""},
            [this] { return lapsService(); });
    });
}
void AgentDeps::setPasswordRotation(std::shared_ptr<shell::PasswordRotation> service) {
    std::lock_guard lock(mutex_);
    slots_->passwordRotation = std::move(service);
}
std::shared_ptr<laps::LAPSAccountOperations> AgentDeps::lapsAccounts() {
    return slot(slots_->lapsAccounts,
                [] { return std::make_shared<laps::UserManagerLAPSAccounts>(); });
}
std::shared_ptr<laps::LAPSService> AgentDeps::lapsService() {
    // The scheduler the service registers its trigger with is the wiring's.
    passwordRotation()->createDailyScheduler();
    return slot(slots_->lapsService, [this] {
        laps::LAPSEnvironment environment;
        environment.store = std::make_shared<laps::LAPSHelper>(CoreDataHelper::shared(), clock());
        environment.accounts = lapsAccounts();
        environment.clock = &clock();
        environment.mainQueue = &mainQueue();
        environment.post = [](const std::string& endpoint, const std::string& body,
                              const std::string& sourceFunction,
                              laps::LAPSEnvironment::PostCompletion completion) {
            MDMService::shared().post(endpoint, body, sourceFunction, std::move(completion));
        };
        environment.settings = &Utility::getValue;
        environment.generatePassword = [](std::int64_t length,
                                          JLAPSModel::PasswordComplexityModel complexity) {
            return LAPSPasswordUtil::shared().generatePassword(length, complexity);
        };
        environment.policy = std::make_shared<LAPSPolicyStore>();
        environment.scheduler = &DailyScheduler::shared();
        environment.notifications = &notifications();
        environment.isOnline = [this] { return networkOnline(); };
        environment.consoleUser = [this] { return consoleUser(); };
        environment.lastLoginDate = [this](const std::string& username) {
            return userLoginMonitor().getLastLoginDate(username);
        };
        return std::make_shared<laps::LAPSService>(std::move(environment));
    });
}
bool AgentDeps::networkOnline() {
    std::function<bool()> online;
    {
        std::lock_guard lock(mutex_);
        online = slots_->networkOnline;
    }
    return online && online();
}
void AgentDeps::setNetworkOnline(std::function<bool()> online) {
    std::lock_guard lock(mutex_);
    slots_->networkOnline = std::move(online);
}
shell::JustInTimeAccess& AgentDeps::jit() {
    NotificationCenter& center = notifications();
    auto targets = networkTargets();
    return fixedSlot(slots_->jit, [this, &center, &targets] {
        return std::make_shared<shell::AgentJustInTimeAccess>(
            shell::AgentJustInTimeAccess::Services{
                .service = [this] { return jitService(); },
                .notifications = center,
                .networkTargets = std::move(targets),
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
            CoreDataHelper::shared(), notifications(), mainQueue(), *slots_->jitClock});
        return jit::JITService::make({clock(), std::make_shared<jit::UserManagerAdminRights>(),
                                      std::move(store), slots_->jitClock, slots_->userNotifications,
                                      &mainQueue(), shell::makeAgentJobAcknowledger(),
                                      &UserDefaults::standard(),
                                      shell::makeAgentJITRequests(notifications())});
    });
}
std::shared_ptr<shell::LoginPlugin> AgentDeps::loginPlugin() {
    return slot(slots_->loginPlugin,
                [this] { return shell::makeAgentLoginPlugin(*this, glimtData()); });
}
std::shared_ptr<login::GlimtData> AgentDeps::glimtData() {
    return slot(slots_->glimtData, [this] { return shell::makeAgentGlimtData(*this); });
}
std::shared_ptr<login::OSLoginConditionalAccess> AgentDeps::conditionalAccess() {
    return slot(slots_->conditionalAccess,
                [this] { return shell::makeAgentConditionalAccess(*this, glimtData()); });
}
std::shared_ptr<login::ZentridUtil> AgentDeps::zentridUtil() {
    return slot(slots_->zentridUtil,
                [this] { return shell::makeAgentZentridUtil(*this, conditionalAccess()); });
}
std::shared_ptr<login::OSLoginSetup> AgentDeps::osLoginSetup() {
    return slot(slots_->osLoginSetup,
                [this] { return shell::makeAgentOSLoginSetup(*this, glimtData()); });
}
void AgentDeps::setLoginPlugin(std::shared_ptr<shell::LoginPlugin> service) {
    std::lock_guard lock(mutex_);
    slots_->loginPlugin = std::move(service);
}
std::shared_ptr<remote_support::RemoteService> AgentDeps::remoteService() {
    return slot(slots_->remoteService, [this] {
        remote_support::RemoteServiceEnvironment environment;
        environment.clock = &clock();
        environment.sessions = remoteSessionFactory();
        environment.launcher = nextGenUtility();
        environment.hardware = hardware();
        return std::make_shared<remote_support::RemoteService>(std::move(environment));
    });
}
// Called while the remote-support slot is made.
std::shared_ptr<remote_support::RemoteSessionFactory> AgentDeps::remoteSessionFactory() {
    slots_->webSocketManager = std::make_unique<websocket::Manager>(clock(), [] {
        static std::atomic<int> lastId{0};
        return ++lastId;
    });
    remote_support::WebSocketHandlerEnvironment environment;
    environment.manager = slots_->webSocketManager.get();
    environment.service = [this] { return remoteService(); };
    const auto screenAndInput = shell::makeAgentScreenAndInput(clock());
    environment.handlers.screen = screenAndInput.screen;
    environment.handlers.input = screenAndInput.input;
    environment.handlers.files =
        std::make_shared<remote_support::RemoteFileCommands>(remote_support::RemoteFileEnvironment{
            .openFile =
                [](const std::filesystem::path& path) { Workspace::shared()->openFile(path); },
            .consoleUser = [this] { return consoleUser(); }});
    remote_support::RSHelperFiles::configureUploads(
        {.session = nullptr, .clock = nullptr, .archiveFolder = {}, .consoleUser = [this] {
             return consoleUser();
         }});
    const auto clipboardProcessesAndShells =
        shell::makeAgentClipboardProcessesAndShells(clock(), [this] { return consoleUser(); });
    environment.handlers.clipboard = clipboardProcessesAndShells.clipboard;
    environment.handlers.processes = clipboardProcessesAndShells.processes;
    environment.handlers.terminals = clipboardProcessesAndShells.terminals;
    environment.sleep = &SleepManager::shared();
    environment.hardware = hardware();
    environment.savedResolution = [] { return Utility::shared().currentResolution(); };
    environment.serverPath = [] { return Utility::getValue(EncryptedSettingKey::serverPath); };
    if (const auto dataFolder = Utility::dataFolderURL()) {
        environment.portFile = dataFolder.value().filePath() /
                               dataFolder::remoteSupportLogs.relativePath /
                               remote_support::limits::kRemoteSupportPortFile;
    }
    environment.findPort = [this](std::function<void(const std::string&)> completion) {
        nextGenUtility()->getUnusedPortFromFile(completion);
    };
    environment.endNextGenRemoteSession = [this](bool terminate) {
        nextGenUtility()->endNextGenRemoteSession(terminate);
    };
    return std::make_shared<remote_support::WebSocketSessionFactory>(std::move(environment));
}
std::shared_ptr<remote_support::NextGenUtility> AgentDeps::nextGenUtility() {
    return slot(slots_->nextGenUtility, [this] {
        remote_support::NextGenEnvironment environment;
        environment.clock = &clock();
        environment.helper =
            std::shared_ptr<HelperProxySource>(std::shared_ptr<void>(), &HelperRemote::shared());
        environment.processes = std::make_shared<process::SystemProcessRunner>(clock());
        environment.consoleUser = [this] { return consoleUser(); };
        environment.workspace = runningApplications();
        environment.isSessionActive = [this] { return glimtData()->isSessionActive(); };
        environment.service = [this] { return remoteService(); };
        environment.hardware = hardware();
        environment.currentResolution = [] { return Utility::shared().currentResolution(); };
        return std::make_shared<remote_support::NextGenUtility>(std::move(environment));
    });
}
std::shared_ptr<shell::RemoteSupport> AgentDeps::remoteSupport() {
    return slot(slots_->remoteSupport, [this] {
        return std::make_shared<shell::RemoteSupportAdapter>(remoteService(), nextGenUtility());
    });
}
void AgentDeps::setRemoteSupport(std::shared_ptr<shell::RemoteSupport> service) {
    std::lock_guard lock(mutex_);
    slots_->remoteSupport = std::move(service);
}
shell::SessionEvents& AgentDeps::sessionEvents() {
    return fixedSlot(slots_->sessionEvents, [this] {
        return std::make_shared<shell::AgentSessionEvents>(shell::AgentSessionEvents::Services{
            .inventory = [this] { return inventory(); },
            .passwordRotation = [this] { return passwordRotation(); },
            .jit = jit(),
            .mailbox = [this] { return mailbox(); },
            .loginMonitor = userLoginMonitor(),
            .showMessageAlert =
                [](const std::string& heading, const std::string& message) {
                    Utility::shared().showDeviceActivityAlert(heading, message, "Adminstrator", -1,
                                                              false, std::nullopt);
                },
            .push =
                [](const nlohmann::json& payload) {
                    APNSService::shared().onApnsReceived(payload);
                },
            .setupDebugMode = [this] { debugTools().setUp(); },
            .mainQueue = mainQueue(),
        });
    });
}

UserLoginMonitor& AgentDeps::userLoginMonitor() {
    return fixedSlot(slots_->userLoginMonitor, [this] {
        slots_->loginRecordRunner = std::make_shared<process::SystemProcessRunner>(clock());
        return std::make_shared<UserLoginMonitor>(UserLoginMonitor::Services{
            .notifications = notifications(),
            .mainQueue = mainQueue(),
            .profilePresent =
                [this] { return profileLookup()->getEnrollmentProfileDetails().has_value(); },
            .getNextJobQueue =
                [this](std::function<void()> completion) {
                    jobQueues()->getNextJobQueue(std::move(completion));
                },
            .loginSuccess =
                [this](const std::string& user) { passwordRotation()->loginSuccess(user); },
            .consoleUser = [this] { return consoleUser(); },
            .runner = *slots_->loginRecordRunner,
            .clock = clock(),
            .lastProgram = std::string(shell::session_limits::kLastProgram),
        });
    });
}

std::shared_ptr<shell::MailboxMessages> AgentDeps::mailbox() {
    return slot(slots_->mailbox, [this] { return shell::makeAgentMailbox(*this); });
}
void AgentDeps::setMailbox(std::shared_ptr<shell::MailboxMessages> mailbox) {
    std::lock_guard lock(mutex_);
    slots_->mailbox = std::move(mailbox);
}

std::shared_ptr<EnrollmentService> AgentDeps::enrollment() {
    std::lock_guard lock(mutex_);
    if (!slots_->enrollment) {
        if (!slots_->cleanup) {
            slots_->cleanup = std::make_shared<UnenrollmentCleanup>(*this);
        }
        const std::shared_ptr<UnenrollmentCleanup> shared = slots_->cleanup;
        EnrollmentService::Collaborators collaborators;
        collaborators.clock = &clock();
        collaborators.notifications = &notifications();
        collaborators.profileInstalled = [this] { return isEnrollmentProfileInstalled(); };
        collaborators.serialNumber = std::make_shared<DmiSerialNumber>(
            paths::resolve("/sys"), paths::resolve("/etc/machine-id"));
        collaborators.services = makeSharedEnrolledServices();
        collaborators.customProperties = propertiesRunner();
        collaborators.jit = shared;
        collaborators.mailbox = shared;
        collaborators.loginPlugin = shared;
        collaborators.serviceAccount = shared;
        collaborators.recoveryKeyReveal = shared;
        collaborators.passwordRotation = shared;
        slots_->enrollment = EnrollmentService::create(std::move(collaborators));
        EnrollmentService::setShared(slots_->enrollment);
    }
    return slots_->enrollment;
}
void AgentDeps::setEnrollment(std::shared_ptr<EnrollmentService> service) {
    std::lock_guard lock(mutex_);
    slots_->enrollment = std::move(service);
}
std::shared_ptr<const DeviceNameSources> AgentDeps::deviceNameSources() {
    return slot(slots_->deviceNameSources, [] {
        return std::make_shared<const DeviceNameSources>(
            paths::resolve("/sys"), std::make_shared<DmiSerialNumber>(
                                        paths::resolve("/sys"), paths::resolve("/etc/machine-id")));
    });
}
std::shared_ptr<EnrollProfileWatch> AgentDeps::enrollProfileWatch() {
    return slot(slots_->enrollProfileWatch, [this] {
        auto watch = EnrollProfileWatch::create(
            {.clock = &clock(),
             .notifications = &notifications(),
             .profileInstalled = [this] { return isEnrollmentProfileInstalled(); },
             .enrollmentState = [this] { return enrollment()->isEnrolled(); }});
        // The watch lives as long as the wiring, and so does its observer.
        notifications().addObserver(
            "dismissEnrollVC", nullptr,
            [this, weak = std::weak_ptr<EnrollProfileWatch>(watch)](const Notification&) {
                mainQueue().async([weak] {
                    if (const auto alive = weak.lock()) {
                        alive->stop();
                    }
                });
            });
        return watch;
    });
}

std::shared_ptr<RecoveryKeyReveal> AgentDeps::recoveryKeyRevealed() {
    return slot(slots_->recoveryKeyRevealed, [] { return std::make_shared<RecoveryKeyReveal>(); });
}

std::shared_ptr<AzureADRegistration> AgentDeps::azureADRegistration() {
    return slot(slots_->azureADRegistration, [] {
        return std::make_shared<shell::AzureADRegistrationAdapter>(Utility::shared());
    });
}

std::shared_ptr<EnrollmentSetUps> AgentDeps::enrollmentSetUps() {
    std::lock_guard lock(mutex_);
    return slots_->enrollmentSetUps.lock();
}

void AgentDeps::setEnrollmentSetUps(std::weak_ptr<EnrollmentSetUps> setUps) {
    std::lock_guard lock(mutex_);
    slots_->enrollmentSetUps = std::move(setUps);
}

std::shared_ptr<PropertiesUpdateThread> AgentDeps::propertiesRunner() {
    return slot(slots_->propertiesRunner, [this] {
        auto runner = shell::makeAgentPropertiesRunner(*this);
        PropertiesUpdateThread::setShared(runner);
        return runner;
    });
}

std::shared_ptr<shell::JobQueues> AgentDeps::jobQueues() {
    return slot(slots_->jobQueues, [this] {
        return shell::makeAgentJobEngine(
            runScripts().makeRunScriptJobs, remoteService(), propertiesRunner(),
            std::make_shared<shell::BrewJobsAdapter>(brewHandler()), jitService(),
            shell::LAPSJobHandlers{std::make_shared<laps::LAPSHandler>(lapsService()),
                                   std::make_shared<laps::LAPSServiceJobsAdapter>(lapsService()),
                                   lapsService()->environment().store},
            filevaultOverride());
    });
}
void AgentDeps::setJobQueues(std::shared_ptr<shell::JobQueues> queues) {
    std::lock_guard lock(mutex_);
    slots_->jobQueues = std::move(queues);
}

std::shared_ptr<const EnrollmentProfileSource> AgentDeps::profileLookup() {
    return slot(slots_->profileLookup, [] {
        return std::shared_ptr<const EnrollmentProfileSource>(std::shared_ptr<void>(),
                                                              &EnrollmentProfileLookup::shared());
    });
}
void AgentDeps::setProfileLookup(std::shared_ptr<const EnrollmentProfileSource> lookup) {
    std::lock_guard lock(mutex_);
    slots_->profileLookup = std::move(lookup);
}

bool AgentDeps::isEnrollmentProfileInstalled() {
    std::function<bool()> check;
    {
        std::lock_guard lock(mutex_);
        check = slots_->profileCheck;
    }
    return check ? check() : corvane::isEnrollmentProfileInstalled();
}
void AgentDeps::setProfileCheck(std::function<bool()> check) {
    std::lock_guard lock(mutex_);
    slots_->profileCheck = std::move(check);
}

void AgentDeps::hmacStatus(std::function<void(bool)> completion) {
    std::function<void(std::function<void(bool)>)> status;
    {
        std::lock_guard lock(mutex_);
        status = slots_->hmacStatus;
    }
    if (status) {
        status(std::move(completion));
        return;
    }
    HMACService::shared().status(
        [completion = std::move(completion)] { completion(HMACService::shared().isRunning()); });
}
void AgentDeps::setHmacStatus(std::function<void(std::function<void(bool)>)> status) {
    std::lock_guard lock(mutex_);
    slots_->hmacStatus = std::move(status);
}

std::shared_ptr<http::Session> AgentDeps::httpSession() {
    std::lock_guard lock(mutex_);
    if (!slots_->httpSession) {
        http::SessionConfiguration configuration;
        configuration.clock = slots_->clock;
        configuration.idleTimeout = shell::startup_limits::kDeviceTokenTimeout;
        configuration.label = "shell.deviceToken";
        slots_->httpSession = http::Session::make(std::move(configuration));
    }
    return slots_->httpSession;
}
void AgentDeps::setHttpSession(std::shared_ptr<http::Session> session) {
    std::lock_guard lock(mutex_);
    slots_->httpSession = std::move(session);
}

std::shared_ptr<directory::Directory> AgentDeps::directory() {
    return slot(slots_->directory, [this] {
        // The directory tool is run through a runner of its own, kept as long as the directory.
        struct MachineDirectory {
            explicit MachineDirectory(Clock& clock)
                : runner(clock), directory({}, runner, directory::kDirectoryToolTimeout) {}
            process::SystemProcessRunner runner;
            directory::UserDatabaseDirectory directory;
        };
        auto machine = std::make_shared<MachineDirectory>(clock());
        return std::shared_ptr<directory::Directory>(machine, &machine->directory);
    });
}

std::string AgentDeps::consoleUser() {
    std::function<std::string()> user;
    {
        std::lock_guard lock(mutex_);
        user = slots_->consoleUser;
    }
    return user ? user() : "";
}
void AgentDeps::setConsoleUser(std::function<std::string()> user) {
    std::lock_guard lock(mutex_);
    slots_->consoleUser = std::move(user);
}

void AgentDeps::setLocationProvider(std::shared_ptr<LocationProvider> provider) {
    std::lock_guard lock(mutex_);
    slots_->locationProvider = std::move(provider);
}

std::string AgentDeps::machineName() {
    std::function<std::string()> name;
    {
        std::lock_guard lock(mutex_);
        name = slots_->machineName;
    }
    return name ? name() : unameMachine();
}
void AgentDeps::setMachineName(std::function<std::string()> name) {
    std::lock_guard lock(mutex_);
    slots_->machineName = std::move(name);
}

bool AgentDeps::debugMode() const {
    return DebugVariables::isDebugMode;
}
MainMenu& AgentDeps::mainMenu() {
    return fixedSlot(slots_->mainMenu, [] { return std::make_shared<MainMenu>(); });
}
AgentDebugMode& AgentDeps::debugTools() {
    return fixedSlot(slots_->debugTools, [this] {
        return std::make_shared<AgentDebugMode>(AgentDebugMode::Collaborators{
            .menu =
                {
                    .mainMenu = &mainMenu(),
                    .notifications = notifications(),
                    .defaults = UserDefaults::standard(),
                    .mainQueue = mainQueue(),
                    .enrollmentAction =
                        [this](const DebugMenuItem& item) {
                            EnrollmentDebug::perform(item, *enrollment());
                        },
                    .debugMode = debugMode(),
                },
            .testingCore = webViewTesting(),
        });
    });
}
std::shared_ptr<WebViewTestingCore> AgentDeps::webViewTesting() {
    return slot(slots_->webViewTesting, [this] {
        return WebViewTestingCore::make({
            .clock = clock(),
            .mainQueue = mainQueue(),
            .defaults = UserDefaults::standard(),
            .notifications = notifications(),
            .newCacheBust = [uuids = UuidSource::random()] { return uuids.next(); },
        });
    });
}
std::vector<std::string> AgentDeps::launchArguments() {
    std::lock_guard lock(mutex_);
    return slots_->launchArguments;
}
void AgentDeps::setLaunchArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    slots_->launchArguments = std::move(arguments);
}

DisplayAttach& AgentDeps::displayAttach() {
    std::shared_ptr<process::SelfExec> exec =
        slot(slots_->selfExec, [] { return std::make_shared<process::ProcSelfExec>(); });
    return fixedSlot(slots_->displayAttach, [this, exec] {
        return std::make_shared<DisplayAttach>(DisplayAttach::Needs{
            .exec = *exec,
            .arguments = slots_->launchArguments,
            .processes = paths::resolve("/proc"),
            .startedWithDisplay = DisplayAttach::environmentHasDisplay(),
            .log = [](const std::string& line) { LOG_INFO(line); },
        });
    });
}
void AgentDeps::setSelfExec(std::shared_ptr<process::SelfExec> exec) {
    std::lock_guard lock(mutex_);
    slots_->selfExec = std::move(exec);
}

ManagedAgentSettings& AgentDeps::agentSettings() {
    std::lock_guard lock(mutex_);
    if (!slots_->agentSettings) {
        slots_->settingsLongPoll = std::make_shared<LongPollSlot>([this] { return longPoll(); });
        slots_->vornSettings = shell::makeAgentVornSettings(remoteService());
        slots_->agentSettings =
            std::make_shared<ManagedAgentSettings>(ManagedAgentSettings::Services{
                *slots_->settingsLongPoll,
                *slot(slots_->inventorySlot, forwarder<shell::InventorySlot>(*this)),
                *slot(slots_->enrollmentSlot, forwarder<shell::EnrollmentSlot>(*this)),
                *slots_->vornSettings, notifications(), mainQueue()});
    }
    return *slots_->agentSettings;
}

ManagedConfigDispatcher& AgentDeps::dispatcher(LocationTimerControl& locationTimer) {
    std::lock_guard lock(mutex_);
    slots_->locationTimer = &locationTimer;
    if (!slots_->dispatcher) {
        slots_->files = std::make_shared<HelperFileOperations>(HelperRemote::shared());
        shell::InventorySlot& devices =
            *slot(slots_->inventorySlot, forwarder<shell::InventorySlot>(*this));
        slots_->dispatcher = ManagedConfigDispatcher::make(ManagedConfigDispatcher::Services{
            Utility::shared(), devices, locationTimer, devices, devices, devices,
            *slot(slots_->loginPluginSlot, forwarder<shell::LoginPluginSlot>(*this)),
            *slot(slots_->appServiceSlot, forwarder<shell::AppServiceSlot>(*this)), *slots_->files,
            agentSettings(), notifications(), mainQueue()});
    }
    return *slots_->dispatcher;
}

void AgentDeps::saveDatabase() {
    std::function<void()> save;
    {
        std::lock_guard lock(mutex_);
        save = slots_->saveDatabase;
    }
    if (save) {
        save();
        return;
    }
    CoreDataHelper& database = CoreDataHelper::shared();
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    database.performBackgroundTask([](store::Context&) {},
                                   [flushed](bool) { flushed->set_value(); });
    if (done.wait_for(shell::startup_limits::kDatabaseFlushWait) != std::future_status::ready) {
        LOG_WARN("Database tasks still queued at termination");
    }
    database.saveContext();
}
void AgentDeps::setSaveDatabase(std::function<void()> save) {
    std::lock_guard lock(mutex_);
    slots_->saveDatabase = std::move(save);
}

}  // namespace corvane
