#include "Corvane_Agent/wiring/AgentDepsSlots.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/server/APNSService.h"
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
#include "Corvane_Agent/wiring/AgentAppService.h"
#include "Corvane_Agent/wiring/HelperFileOperations.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "testing_framework/WebViewTestingCore.h"

namespace corvane {

namespace {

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

}  // namespace

// Volumes mounted from now on reach the workspace's observers, USB blocking among them.
void AgentDeps::wireMountWatcher() {
    auto mounts = volumes::MountWatcher::start(
        std::make_shared<volumes::MountTable>(), "/proc/self/mountinfo",
        [this](const std::filesystem::path& mountPoint) {
            workspace().fire(ui::WorkspaceEvent::didMount,
                             ui::WorkspaceEventInfo{"", mountPoint.string(), "", ""});
        });
    if (!mounts) {
        LOG_INFO("Mount table unavailable: mounted volumes are not followed");
    }
    std::lock_guard lock(mutex_);
    slots_->mountWatcher = std::move(mounts);
}

void AgentDeps::wireStatusMenu(const std::optional<DesktopToolkit>& desktop,
                               std::shared_ptr<ui::WindowLayer> windows) {
    if (desktop && desktop->showStatusMenu) {
        // The menu sets its icon up on the main thread, which the toolkit's loop runs once it
        // starts; queued now, the menu is there before the start-up queued after this call.
        mainQueue().async([this, windows = std::move(windows), show = desktop->showStatusMenu] {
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
            .queue = *slots_->userLoginQueue,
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

std::shared_ptr<EnrollmentSetUps> AgentDeps::enrollmentSetUps() {
    std::lock_guard lock(mutex_);
    return slots_->enrollmentSetUps.lock();
}

void AgentDeps::setEnrollmentSetUps(std::weak_ptr<EnrollmentSetUps> setUps) {
    std::lock_guard lock(mutex_);
    slots_->enrollmentSetUps = std::move(setUps);
}

std::shared_ptr<const EnrollmentProfileSource> AgentDeps::profileLookup() {
    return slot(slots_->profileLookup, [] {
        return std::shared_ptr<const EnrollmentProfileSource>(std::shared_ptr<void>(),
                                                              &EnrollmentProfileLookup::shared());
    });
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
            .userTasks = userTasks(),
            .privateFolder = [] { return dataFolder::ensurePrivate(dataFolder::staging); },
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
        slots_->vornSettings = wiring::makeAgentVornSettings(remoteService(), database());
        slots_->agentSettings =
            std::make_shared<ManagedAgentSettings>(ManagedAgentSettings::Services{
                *slots_->settingsLongPoll,
                *slot(slots_->inventorySlot, deps_detail::forwarder<wiring::InventorySlot>(*this)),
                *slot(slots_->enrollmentSlot,
                      deps_detail::forwarder<wiring::EnrollmentSlot>(*this)),
                *slots_->vornSettings, notifications(), mainQueue()});
    }
    return *slots_->agentSettings;
}

ManagedConfigDispatcher& AgentDeps::dispatcher(LocationTimerControl& locationTimer) {
    std::lock_guard lock(mutex_);
    slots_->locationTimer = &locationTimer;
    if (!slots_->dispatcher) {
        slots_->files = std::make_shared<HelperFileOperations>(HelperRemote::shared());
        wiring::InventorySlot& devices =
            *slot(slots_->inventorySlot, deps_detail::forwarder<wiring::InventorySlot>(*this));
        slots_->dispatcher = ManagedConfigDispatcher::make(ManagedConfigDispatcher::Services{
            Utility::shared(), devices, locationTimer, devices, devices, devices,
            *slot(slots_->loginPluginSlot, deps_detail::forwarder<wiring::LoginPluginSlot>(*this)),
            *slot(slots_->appServiceSlot, deps_detail::forwarder<wiring::AppServiceSlot>(*this)),
            *slots_->files, agentSettings(), notifications(), mainQueue()});
    }
    return *slots_->dispatcher;
}

}  // namespace corvane
