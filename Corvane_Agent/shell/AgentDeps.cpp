#include "Corvane_Agent/shell/AgentDeps.h"

#include <sys/utsname.h>

#include <future>
#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/EnrollmentProfileLookup.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "platform/http/HttpSession.h"
#include "platform/paths/Paths.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"

namespace corvane {

namespace {

// The unenrollment clean-up's neighbours that belong to subsystems not built yet.
class StandInCleanup : public CustomPropertyRunner,
                       public JITSessions,
                       public MailboxCleaner,
                       public LoginPluginCleanup,
                       public ServiceAccountCleanup,
                       public RecoveryKeyRevealFlag,
                       public PasswordRotationCleanup {
  public:
    StandInCleanup(std::shared_ptr<shell::StandInCalls> calls, shell::LoginPlugin& loginPlugin,
                   shell::PasswordRotation& passwordRotation)
        : calls_(std::move(calls)),
          loginPlugin_(loginPlugin),
          passwordRotation_(passwordRotation) {}

    void startScriptRunner() override { calls_->record("PropertiesUpdateThread::start"); }
    void stopScriptRunner() override { calls_->record("PropertiesUpdateThread::stop"); }
    void endAllJITSessions() override { calls_->record("JITService::endAllJITSessions"); }
    void cleanMailboxMessagesInTask() override {
        calls_->record("MailboxHelper::cleanMailboxMessagesInTask");
    }
    void clearAADConfiguration() override { calls_->record("AzureADManager::clearConfiguration"); }
    void removeOSLoginConfig() override { loginPlugin_.removeOSLoginConfig(); }
    void deleteServiceAccount() override {
        calls_->record("ServiceAccountManager::deleteServiceAccount");
    }
    void invalidatePromptTimer() override {
        calls_->record("ServiceAccountManager::invalidatePromptTimer");
    }
    void setRevealed(bool) override { calls_->record("recoveryKeyRevealed = false"); }
    void setUpForUnEnrolledState(std::function<void()> completion) override {
        passwordRotation_.setUpForUnEnrolledState();
        if (completion) {
            completion();
        }
    }

  private:
    const std::shared_ptr<shell::StandInCalls> calls_;
    shell::LoginPlugin& loginPlugin_;
    shell::PasswordRotation& passwordRotation_;
};

// Used when the wiring installed no long poll (tests): each switch is only logged.
class LoggedLongPoll : public LongPollSwitch {
  public:
    DispatchQueue& longpollQueue() override { return *poll_; }
    DispatchQueue& backgroundQueue() override { return *background_; }
    void startLongPoll() override { LOG_INFO("[StandIn] LongPollControl::startLongPoll"); }
    void stopLongPoll() override { LOG_INFO("[StandIn] LongPollControl::stopLongPoll"); }
    void startLongPollTimer() override { LOG_INFO("[StandIn] LongPollThread::startLongPollTimer"); }
    void stopLongPollTimer() override { LOG_INFO("[StandIn] LongPollThread::stopLongPollTimer"); }

  private:
    const std::shared_ptr<DispatchQueue> poll_ = DispatchQueue::serial("shell.loggedLongPoll");
    const std::shared_ptr<DispatchQueue> background_ =
        DispatchQueue::serial("shell.loggedLongPollTimer");
};

class EnrollmentNamesOf : public EnrollmentNames {
  public:
    explicit EnrollmentNamesOf(AgentDeps& deps) : deps_(deps) {}
    void setDeviceAndGroupName(const std::string& deviceName,
                               const std::string& groupName) override {
        const auto service = deps_.enrollment();
        service->setDeviceNameString(deviceName);
        service->setGroupNameString(groupName);
    }

  private:
    AgentDeps& deps_;
};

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
    std::shared_ptr<shell::StandInCalls> standInCalls;
    std::shared_ptr<shell::AppManagement> appManagement;
    std::shared_ptr<shell::DeviceInventory> inventory;
    std::shared_ptr<shell::PasswordRotation> passwordRotation;
    std::shared_ptr<shell::JustInTimeAccess> jit;
    std::shared_ptr<shell::LoginPlugin> loginPlugin;
    std::shared_ptr<shell::RemoteSupport> remoteSupport;
    std::shared_ptr<shell::SessionEvents> sessionEvents;
    std::shared_ptr<StandInCleanup> cleanup;
    std::shared_ptr<EnrollmentService> enrollment;
    std::shared_ptr<shell::JobQueues> jobQueues;
    std::shared_ptr<const EnrollmentProfileSource> profileLookup;
    std::function<bool()> profileCheck;
    std::function<void(std::function<void(bool)>)> hmacStatus;
    std::shared_ptr<http::Session> httpSession;
    std::function<std::string()> consoleUser;
    std::function<std::string()> machineName;
    std::function<void()> saveDatabase;

    std::shared_ptr<LongPollSwitch> loggedLongPoll;
    std::shared_ptr<EnrollmentNamesOf> enrollmentNames;
    std::shared_ptr<VornSettingsApplier> vornSettings;
    std::shared_ptr<HelperFileOperations> files;
    std::shared_ptr<ManagedAgentSettings> agentSettings;
    std::shared_ptr<ManagedConfigDispatcher> dispatcher;
};

AgentDeps::AgentDeps() : slots_(std::make_unique<Slots>()) {}
AgentDeps::~AgentDeps() = default;

AgentDeps& AgentDeps::shared() {
    static auto* deps = new AgentDeps();
    return *deps;
}

template <typename T, typename Make>
T& AgentDeps::slot(std::shared_ptr<T>& value, Make make) {
    std::lock_guard lock(mutex_);
    if (!value) {
        value = make();
    }
    return *value;
}

void AgentDeps::wireAgent() {
    Clock& systemClock = clock();
    UtilityNeighbours services;
    services.clock = &systemClock;
    services.helper = &HelperRemote::shared();
    services.http = std::make_shared<ServerHttpClient>();
    services.notifications = std::make_shared<ui::RecordingNotificationCenter>(systemClock);
    services.windows =
        std::make_shared<ui::RecordingWindowLayer>(systemClock, std::string(kAgentWindowTitle));

    auto control = LongPollControl::make(systemClock, remoteSupport(),
                                         LongPollControl::Environment{}, notifications());
    LongPollControl::setShared(control);
    auto thread = LongPollThread::make(systemClock, *control);
    LongPollThread::setShared(thread);
    services.longPoll = std::make_shared<LongPollPair>(*control, *thread);
    Utility::shared().setNeighbours(std::move(services));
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

ui::Application& AgentDeps::application() {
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
    return slot(slots_->workspace, [] { return std::make_shared<ui::WorkspaceEvents>(); });
}

shell::StandInCalls& AgentDeps::standInCalls() {
    return slot(slots_->standInCalls, [] { return std::make_shared<shell::StandInCalls>(); });
}

namespace {
template <typename StandIn>
auto standIn(AgentDeps& deps) {
    return [&deps] {
        std::shared_ptr<shell::StandInCalls> calls(std::shared_ptr<void>(), &deps.standInCalls());
        return std::make_shared<StandIn>(std::move(calls));
    };
}
}  // namespace

shell::AppManagement& AgentDeps::appManagement() {
    return slot(slots_->appManagement, standIn<shell::StandInAppManagement>(*this));
}
void AgentDeps::setAppManagement(std::shared_ptr<shell::AppManagement> service) {
    std::lock_guard lock(mutex_);
    slots_->appManagement = std::move(service);
}
shell::DeviceInventory& AgentDeps::inventory() {
    return slot(slots_->inventory, standIn<shell::StandInDeviceInventory>(*this));
}
void AgentDeps::setInventory(std::shared_ptr<shell::DeviceInventory> service) {
    std::lock_guard lock(mutex_);
    slots_->inventory = std::move(service);
}
shell::PasswordRotation& AgentDeps::passwordRotation() {
    return slot(slots_->passwordRotation, standIn<shell::StandInPasswordRotation>(*this));
}
void AgentDeps::setPasswordRotation(std::shared_ptr<shell::PasswordRotation> service) {
    std::lock_guard lock(mutex_);
    slots_->passwordRotation = std::move(service);
}
shell::JustInTimeAccess& AgentDeps::jit() {
    return slot(slots_->jit, standIn<shell::StandInJustInTimeAccess>(*this));
}
shell::LoginPlugin& AgentDeps::loginPlugin() {
    return slot(slots_->loginPlugin, standIn<shell::StandInLoginPlugin>(*this));
}
void AgentDeps::setLoginPlugin(std::shared_ptr<shell::LoginPlugin> service) {
    std::lock_guard lock(mutex_);
    slots_->loginPlugin = std::move(service);
}
shell::RemoteSupport& AgentDeps::remoteSupport() {
    return slot(slots_->remoteSupport, standIn<shell::StandInRemoteSupport>(*this));
}
void AgentDeps::setRemoteSupport(std::shared_ptr<shell::RemoteSupport> service) {
    std::lock_guard lock(mutex_);
    slots_->remoteSupport = std::move(service);
}
shell::SessionEvents& AgentDeps::sessionEvents() {
    return slot(slots_->sessionEvents, standIn<shell::StandInSessionEvents>(*this));
}

std::shared_ptr<EnrollmentService> AgentDeps::enrollment() {
    std::lock_guard lock(mutex_);
    if (!slots_->enrollment) {
        if (!slots_->cleanup) {
            std::shared_ptr<shell::StandInCalls> calls(std::shared_ptr<void>(), &standInCalls());
            slots_->cleanup = std::make_shared<StandInCleanup>(std::move(calls), loginPlugin(),
                                                               passwordRotation());
        }
        const std::shared_ptr<StandInCleanup> shared = slots_->cleanup;
        EnrollmentService::Collaborators collaborators;
        collaborators.clock = &clock();
        collaborators.notifications = &notifications();
        collaborators.profileInstalled = [this] { return isEnrollmentProfileInstalled(); };
        collaborators.serialNumber = std::make_shared<DmiSerialNumber>(
            paths::resolve("/sys"), paths::resolve("/etc/machine-id"));
        collaborators.services = makeSharedEnrolledServices();
        collaborators.customProperties = shared;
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

shell::JobQueues& AgentDeps::jobQueues() {
    return slot(slots_->jobQueues, [this] {
        shell::JobEngineHooks hooks;
        hooks.restartProfileTimer = [this] { enrollment()->restartProfileTimer(); };
        hooks.restartServerTimer = [this] { enrollment()->restartServerTimer(); };
        hooks.sendDeviceInfo = [this] { inventory().sendDeviceInfo(); };
        hooks.ejectAllUSBsAtLaunch = [this] { inventory().ejectAllUSBsAtLaunch(); };
        hooks.changeRotationFrequency = [this](const std::string& period) {
            standInCalls().record("LAPSService::changeRotationFrequency " + period);
        };
        return shell::makeAgentJobEngine(std::move(hooks));
    });
}
void AgentDeps::setJobQueues(std::shared_ptr<shell::JobQueues> queues) {
    std::lock_guard lock(mutex_);
    slots_->jobQueues = std::move(queues);
}

const EnrollmentProfileSource& AgentDeps::profileLookup() {
    std::lock_guard lock(mutex_);
    if (!slots_->profileLookup) {
        slots_->profileLookup = std::shared_ptr<const EnrollmentProfileSource>(
            std::shared_ptr<void>(), &EnrollmentProfileLookup::shared());
    }
    return *slots_->profileLookup;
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

ManagedAgentSettings& AgentDeps::agentSettings() {
    std::lock_guard lock(mutex_);
    if (!slots_->agentSettings) {
        std::shared_ptr<LongPollSwitch> longPoll = Utility::shared().neighbours().longPoll;
        if (!longPoll) {
            longPoll = std::make_shared<LoggedLongPoll>();
        }
        slots_->loggedLongPoll = longPoll;
        slots_->enrollmentNames = std::make_shared<EnrollmentNamesOf>(*this);
        slots_->vornSettings = shell::makeAgentVornSettings();
        slots_->agentSettings =
            std::make_shared<ManagedAgentSettings>(ManagedAgentSettings::Services{
                *slots_->loggedLongPoll, inventory(), *slots_->enrollmentNames,
                *slots_->vornSettings, notifications(), mainQueue()});
    }
    return *slots_->agentSettings;
}

ManagedConfigDispatcher& AgentDeps::dispatcher(LocationTimerControl& locationTimer) {
    std::lock_guard lock(mutex_);
    if (!slots_->dispatcher) {
        slots_->files = std::make_shared<HelperFileOperations>(HelperRemote::shared());
        shell::DeviceInventory& devices = inventory();
        slots_->dispatcher = ManagedConfigDispatcher::make(ManagedConfigDispatcher::Services{
            Utility::shared(), devices, locationTimer, devices, devices, devices, loginPlugin(),
            appManagement(), *slots_->files, agentSettings(), notifications(), mainQueue()});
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
