#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/accounts/CustomKeyValueVisibleCell.h"
#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/shell/AppDelegateNeighbours.h"
#include "Corvane_Agent/shell/DesktopToolkit.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"
#include "platform/asuser/UserTaskRunner.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/power/DisplaySleepInhibitor.h"
#include "platform/reachability/NetworkReachability.h"
#include "platform/screen/ScreenAccess.h"
#include "platform/ui/Application.h"
#include "platform/ui/FloatingWindows.h"
#include "platform/ui/SeatSession.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "platform/ui/WorkspaceEvents.h"

namespace corvane::http {
class Session;
}
namespace corvane::directory {
class Directory;
}
namespace corvane::process {
class SelfExec;
}
namespace corvane::workspace {
class DesktopInventory;
class FrontmostApplicationQuery;
class Workspace;
}  // namespace corvane::workspace

// The agent's one wiring place: a slot per service the application delegate uses, each created
// the first time it is asked for (so a service comes to life at the start-up step that first
// touches it), each the real service. shared() is the agent's instance; tests build their own and
// fill the slots they want to control with the setters before the first use.
//
// A slot that a setter can replace hands out a shared_ptr: the caller holds the object for the
// length of its call, so a replacement never destroys an object in use. Nothing built here keeps
// such an object: services built once reach those slots through forwarders that ask the slot on
// every call (SlotForwarders.h). The other slots are filled once and live as long as the wiring.
//
// Thread-safety: every accessor may be called from any thread; one recursive mutex guards the
// slots (a slot's creation may ask for other slots). The enrollment service must first be asked
// for on the main thread (it starts its timers there).
namespace corvane::apps {
class AppService;
class AppStoreCertificate;
class BrewHandler;
}  // namespace corvane::apps
namespace corvane::remote_support {
class NextGenUtility;
class RemoteService;
class RemoteSessionFactory;
}  // namespace corvane::remote_support
namespace corvane::laps {
class LAPSAccountOperations;
class LAPSService;
}  // namespace corvane::laps
namespace corvane::login {
class GlimtData;
class OSLoginSetup;
class OSLoginConditionalAccess;
class ZentridUtil;
}  // namespace corvane::login
namespace corvane::jit {
class JITService;
}

namespace corvane {

class EnrollmentService;
class DeviceNameHelper;
class DeviceNameSources;
class FileVaultPromptBudget;
class FilevaultRecoveryKeyOverrideHandler;
class EnrollProfileWatch;
class HardwareUtil;
class LocationProvider;
class LocationTimerControl;
class PropertiesUpdateThread;
class ServiceAccountService;
class StatusMenuController;
class ManagedAgentSettings;
class ManagedConfigDispatcher;
class LongPollSwitch;
class UserLoginMonitor;
class MainMenu;
class AgentDebugMode;
class CoreDataHelper;
class WebViewTestingCore;
class DisplayAttach;
class JobAcknowledger;
class RemoteSupportHandler;
struct UtilityNeighbours;

class AgentDeps final : public AppDelegateNeighbours {
  public:
    AgentDeps();
    ~AgentDeps() override;
    AgentDeps(const AgentDeps&) = delete;
    AgentDeps& operator=(const AgentDeps&) = delete;

    static AgentDeps& shared();

    // The process-wide wiring, called once in main(): the server client, its signing service, job
    // acknowledgements and job table, the shared utility object's neighbours
    // (HTTP, helper, recording notifications and windows, the long poll, the job engine's
    // acknowledgements, job table and run-script runners, the enrollment service), the shared
    // long poll and the shared push service. Nothing it installs is built twice: the job engine
    // still comes to life when jobQueues() is first asked for. With a desktop, its application,
    // windows, notifications and display-sleep hold replace the recording ones, and the status-bar
    // menu is queued onto the main loop, ahead of anything queued after this call.
    void wireAgent(std::optional<DesktopToolkit> desktop = std::nullopt);

    Clock& clock() override;
    void setClock(Clock& clock);
    DispatchQueue& mainQueue();
    // A serial queue of the registry's own.
    DispatchQueue& startTimerQueue() override;
    // The user login monitor's serial queue, where the screen unlock is handled.
    DispatchQueue& userLoginQueue();
    // Serial queues of the registry's own: the network monitor's and the new-session observer's.
    DispatchQueue& networkMonitorQueue() override;
    DispatchQueue& newSessionQueue() override;
    // Analytics' serial queue of its own, where the usage sessions are kept.
    DispatchQueue& analyticsSessionQueue();
    NotificationCenter& notifications() override;
    void setNotifications(NotificationCenter& center);

    std::shared_ptr<ui::Application> application() override;
    void setApplication(std::shared_ptr<ui::Application> application);
    ui::WorkspaceEvents& workspace() override;
    // The windows on the session's screen and the right to send it input, as remote support needs
    // them: the X display the environment names (none in a Wayland session). Made on first use.
    std::shared_ptr<screen::ScreenAccess> screenAccess();
    // What the agent does in places a user can change, done by a child process that is the user:
    // the worker program beside the agent's program. Made on first use.
    std::shared_ptr<asuser::UserTaskRunner> userTasks();
    void setUserTasks(std::shared_ptr<asuser::UserTaskRunner> runner);
    // The console user's running applications (their processes, the bundles around them and the
    // X display's window owners) and their launch. Made on first use.
    std::shared_ptr<workspace::Workspace> runningApplications();
    // Which of runningApplications() shows the active window on the X display the environment
    // names at the time of asking (none in a Wayland session). Made on first use.
    std::shared_ptr<workspace::FrontmostApplicationQuery> frontmostApplication();
    // The desktop applications of the system and of the console user, the user's folders read
    // through userTasks(); one for the agent, so that its scans never overlap. Made on first use.
    std::shared_ptr<workspace::DesktopInventory> desktopApplications();

    std::shared_ptr<shell::AppManagement> appManagement() override;
    void setAppManagement(std::shared_ptr<shell::AppManagement> service);
    // The agent's one app service and its Homebrew handler. Made on first use.
    std::shared_ptr<apps::AppService> appService();
    // The app store's client identity: the app service's, and the App Store tab's.
    std::shared_ptr<apps::AppStoreCertificate> appStoreCertificate();
    // New run-script runners on the job engine's own services (its tag actions included), for
    // the App Store page's job shortcut.
    std::function<std::shared_ptr<RunScriptJobs>()> runScriptJobs();
    std::shared_ptr<apps::BrewHandler> brewHandler();
    std::shared_ptr<shell::DeviceInventory> inventory() override;
    void setInventory(std::shared_ptr<shell::DeviceInventory> service);
    // The hardware questions: the serial reader of enrollment, machineName() and
    // ProcUtil::runShellCommand. Made on first use.
    std::shared_ptr<const HardwareUtil> hardware();
    std::shared_ptr<shell::PasswordRotation> passwordRotation() override;
    void setPasswordRotation(std::shared_ptr<shell::PasswordRotation> service);
    // The Mac's accounts as the password rotation reaches them, through UserManager's installed
    // environment and the helper tool. Made on first use.
    std::shared_ptr<laps::LAPSAccountOperations> lapsAccounts();
    // The password-rotation service over the agent's database, policy, scheduler and accounts;
    // made on first use, started by passwordRotation() (its start-up step or its first call).
    std::shared_ptr<laps::LAPSService> lapsService();
    // Whether the network can be reached now, as the application's reachability monitor sees it;
    // false while there is none.
    bool networkOnline();
    void setNetworkOnline(std::function<bool()> online) override;
    // The just-in-time service as the shell and unenrollment reach it; the setter must come
    // before the first use.
    shell::JustInTimeAccess& jit() override;
    void setJit(std::shared_ptr<shell::JustInTimeAccess> service);
    // The just-in-time service over the agent's database and accounts; made on first use. Its
    // "now" is the network-corrected time of the manager wireAgent() makes; made before that (or
    // without it), the wiring clock's time.
    std::shared_ptr<jit::JITService> jitService();
    // The login plug-in: by default the profile store's section check (shell::GlimtLoginPlugin).
    std::shared_ptr<shell::LoginPlugin> loginPlugin() override;
    void setLoginPlugin(std::shared_ptr<shell::LoginPlugin> service);
    // The login plug-in's one profile store, written through the helper tool; made on first use
    // and started by the application delegate.
    std::shared_ptr<login::GlimtData> glimtData();
    // Conditional access over glimtData() and the identity-provider helper; made on first use.
    std::shared_ptr<login::OSLoginConditionalAccess> conditionalAccess();
    std::shared_ptr<login::ZentridUtil> zentridUtil();
    // The login plug-in's installation and set-up checks over glimtData(), the helper tool and
    // the login window's rights; made on first use.
    std::shared_ptr<login::OSLoginSetup> osLoginSetup();
    // The one remote-support service: behind remoteSupport()'s default, the job engine's and the
    // settings' option, and the alerts' prompt state. Its sessions are WebSocket sessions over the
    // X11 screen and input, the console user's files, clipboard, processes and shells; the
    // remote-support application is nextGenUtility()'s.
    std::shared_ptr<remote_support::RemoteService> remoteService();
    // The control of the local remote-support application, run as the console user.
    std::shared_ptr<remote_support::NextGenUtility> nextGenUtility();
    std::shared_ptr<shell::RemoteSupport> remoteSupport() override;
    void setRemoteSupport(std::shared_ptr<shell::RemoteSupport> service);
    shell::SessionEvents& sessionEvents() override;
    // The screen-unlock monitor; it also answers the console user's last login.
    UserLoginMonitor& userLoginMonitor();
    std::shared_ptr<shell::MailboxMessages> mailbox();
    void setMailbox(std::shared_ptr<shell::MailboxMessages> mailbox);
    // The keeper of the service account's state and password; made on first use (which loads
    // the stored state and may start the account monitor). wireAgent() makes it what
    // ServiceAccountService::shared() gives. Its prompt timer opens the set-up window.
    std::shared_ptr<ServiceAccountService> serviceAccount();
    // Whether the agent may still decide about an automatic service-account request in this run
    // and enrollment: set at start and by unenrollment, cleared by the enrollment-window rule.
    std::shared_ptr<std::atomic<bool>> serviceAccountSchedule();
    // The FileVault credential prompts still allowed for the running job and their outcomes.
    std::shared_ptr<FileVaultPromptBudget> fileVaultPromptBudget();
    // The FileVault recovery-key change job's one handler; made on first use.
    std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> filevaultOverride();

    // The enrollment service; made on first use. What the slot holds is also what
    // EnrollmentService::shared() gives.
    std::shared_ptr<EnrollmentService> enrollment() override;
    void setEnrollment(std::shared_ptr<EnrollmentService> service);
    // The agent's one sender of device names to the server (the rename sheet's and the
    // identity-provider naming's), over the shared device-service client. Made on first use.
    DeviceNameHelper& deviceNameHelper();
    // The machine values a device name is taken from (Wi-Fi address, DMI serial, host name).
    std::shared_ptr<const DeviceNameSources> deviceNameSources();
    // The enrollment window's 5-second profile watch; it ends when the shell dismisses the window
    // ("dismissEnrollVC": enrolled or unknown). Made on first use, on the main thread.
    std::shared_ptr<EnrollProfileWatch> enrollProfileWatch();
    // Whether the Status tab shows the recovery key in clear; unenrollment clears it.
    std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed();
    // The Status tab's Entra ID registration row: AzureADManager and the company portal.
    std::shared_ptr<AzureADRegistration> azureADRegistration();
    // The application delegate's set-ups, for the Status tab's own status check; none until the
    // delegate is made (it registers itself).
    std::shared_ptr<EnrollmentSetUps> enrollmentSetUps();
    void setEnrollmentSetUps(std::weak_ptr<EnrollmentSetUps> setUps) override;
    // The custom-property runner of enrollment and the job engine; made on first use and then
    // also PropertiesUpdateThread::shared().
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner();
    std::shared_ptr<shell::JobQueues> jobQueues() override;
    void setJobQueues(std::shared_ptr<shell::JobQueues> queues);
    // The system's record of installed profiles (step 31's "profile present").
    std::shared_ptr<const EnrollmentProfileSource> profileLookup() override;
    // Blocking check through the system's profile tool; never on the main thread.
    bool isEnrollmentProfileInstalled() override;
    void setProfileCheck(std::function<bool()> check);
    // Restores HMAC mode from the keychain; `completion` gets whether it now runs, on the main
    // queue.
    void hmacStatus(std::function<void(bool running)> completion) override;
    void setHmacStatus(std::function<void(std::function<void(bool)>)> status);
    std::shared_ptr<http::Session> httpSession() override;

    // The local account directory: the machine's user database, and the directory tool for what
    // only it reaches. Made on first use; wireAgent() makes it UserManager's default.
    std::shared_ptr<directory::Directory> directory();
    // The console user's short name; "" when nobody is logged in at the console.
    std::string consoleUser() override;
    void setConsoleUser(std::function<std::string()> user);
    // Whether the console user's session is a graphical one; none while that is not known (and
    // always without a session manager).
    std::optional<bool> consoleHasDesktop();
    void setConsoleSession(std::function<ui::SeatSession()> session);
    // The location service that the tracker, the geofences and conditional access follow; none
    // (no position ever arrives) unless set before wireAgent().
    void setLocationProvider(std::shared_ptr<LocationProvider> provider);
    // What the long poll's network test and the start sequence's network monitor read; the
    // system's unless set before wireAgent().
    reachability::TargetFactory networkTargets() override;
    void setNetworkTargets(reachability::TargetFactory targets);

    // The machine hardware name ("x86_64", "aarch64").
    std::string machineName() override;
    void setMachineName(std::function<std::string()> name);
    // The build's debug switch (DebugVariables::isDebugMode).
    bool debugMode() const override;
    // The application's main menu, which every main window shows.
    MainMenu& mainMenu();
    // The "Debug" menu and the web-view test hooks; they install nothing unless debugMode().
    AgentDebugMode& debugTools();
    // The web-view testing framework that debugTools() drives.
    std::shared_ptr<WebViewTestingCore> webViewTesting();
    // The process's arguments, the program first, as main() hands them over.
    std::vector<std::string> launchArguments() override;
    void setLaunchArguments(std::vector<std::string> arguments);
    // The move onto seat0's graphical session of an agent that started without a display: the
    // launch arguments, the root folder's "/proc" and selfExec(). Made on first use, after the
    // launch arguments were set.
    DisplayAttach& displayAttach();
    // How the agent starts its own program again; /proc/self/exe's unless set before
    // displayAttach() is first asked for.
    void setSelfExec(std::shared_ptr<process::SelfExec> exec);

    // The managed-configuration dispatcher and the agent-settings sections; `locationTimer` is the
    // application delegate, which owns the location timer.
    ManagedConfigDispatcher& dispatcher(LocationTimerControl& locationTimer) override;
    ManagedAgentSettings& agentSettings() override;

    // The agent's one database, which installAgentDatabase() set before anything was wired.
    CoreDataHelper& database();
    // Flushes the database at termination: queued tasks finish (bounded wait), then the
    // write-ahead log is copied into the main file.
    void saveDatabase() override;
    void setSaveDatabase(std::function<void()> save);

  private:
    struct Slots;
    template <typename T, typename Make>
    std::shared_ptr<T> slot(std::shared_ptr<T>& value, Make make);
    template <typename T, typename Make>
    T& fixedSlot(std::shared_ptr<T>& value, Make make);
    // The runners' services that the job engine and the pushed-script download share.
    wiring::AgentRunScripts& runScripts();
    std::shared_ptr<StatusMenuController> makeStatusMenu(std::shared_ptr<ui::WindowLayer> windows);
    // The wired long poll; until wireAgent() the shared utility object's, if any.
    std::shared_ptr<LongPollSwitch> longPoll();
    std::shared_ptr<remote_support::RemoteSessionFactory> remoteSessionFactory();

    // The steps of wireAgent(), in its order; each is defined beside its subsystem's makers.
    void wireNetworkTime(Clock& systemClock);
    std::shared_ptr<LongPollSwitch> wireLongPoll(
        Clock& systemClock, const std::shared_ptr<RemoteSupportHandler>& remote);
    void wireUserAccounts(Clock& systemClock);
    void wireWorkspace(Clock& systemClock);
    void wireServiceAccountSource();
    void wireJitWindows(Clock& systemClock, const std::optional<DesktopToolkit>& desktop);
    UtilityNeighbours wireUtility(Clock& systemClock, const std::optional<DesktopToolkit>& desktop,
                                  std::shared_ptr<LongPollSwitch> poll);
    void wirePushService(std::shared_ptr<JobAcknowledger> acks,
                         std::shared_ptr<RemoteSupportHandler> remote,
                         std::shared_ptr<LongPollSwitch> poll);
    void wireMountWatcher();
    void wireStatusMenu(const std::optional<DesktopToolkit>& desktop,
                        std::shared_ptr<ui::WindowLayer> windows);

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<Slots> slots_;  // guarded by mutex_
};

namespace wiring {

// Builds the agent's one database over the data folder, with the stored-data cipher, and makes it
// what CoreDataHelper::shared() and AgentDeps::database() give. main() calls it first, before the
// verbs; a test whose code reaches the database calls it (or sets its own) before that.
void installAgentDatabase();

}  // namespace wiring

}  // namespace corvane
