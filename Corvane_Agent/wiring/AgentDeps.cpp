#include "Corvane_Agent/wiring/AgentDeps.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/wiring/AgentCompliance.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/process/ResidentPages.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/workspace/FrontmostApplication.h"
#include "platform/workspace/Workspace.h"

namespace corvane {

namespace {

std::string unameMachine() {
    utsname names{};
    if (uname(&names) != 0) {
        return "";
    }
    return names.machine;
}

}  // namespace

AgentDeps::AgentDeps() : slots_(std::make_unique<Slots>()) {}
AgentDeps::~AgentDeps() {
    // A registry that ends (a test's) leaves EnrollmentService::shared() unset rather than
    // handing out its service, whose clock and neighbours may end with it.
    EnrollmentService::releaseShared(slots_->enrollment.get());
}

AgentDeps& AgentDeps::shared() {
    static auto* deps = new AgentDeps();
    return *deps;
}

void AgentDeps::wireAgent(std::optional<DesktopToolkit> desktop) {
    // The build's debug switch also has each log line written unenciphered.
    Logger::setDebugMode(debugMode());
    Clock& systemClock = clock();
    wiring::installAgentServerClient(database());
    wireNetworkTime(systemClock);
    const std::shared_ptr<RemoteSupportHandler> remote =
        slot(slots_->remoteSupportSlot, deps_detail::forwarder<wiring::RemoteSupportSlot>(*this));
    const std::shared_ptr<LongPollSwitch> poll = wireLongPoll(systemClock, remote);
    wireUserAccounts(systemClock);
    wireWorkspace(systemClock);
    wireServiceAccountSource();
    wireJitWindows(systemClock, desktop);
    const UtilityNeighbours services = wireUtility(systemClock, desktop, poll);
    wiring::installComplianceHelper(systemClock);
    wiring::installJobServices(database());
    wirePushService(services.jobAcks, remote, poll);
    wireMountWatcher();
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
    wireStatusMenu(desktop, services.windows);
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
DispatchQueue& AgentDeps::startTimerQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->startTimerQueue;
}
DispatchQueue& AgentDeps::userLoginQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->userLoginQueue;
}
DispatchQueue& AgentDeps::networkMonitorQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->networkMonitorQueue;
}
DispatchQueue& AgentDeps::newSessionQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->newSessionQueue;
}
DispatchQueue& AgentDeps::analyticsSessionQueue() {
    std::lock_guard lock(mutex_);
    return *slots_->analyticsSessionQueue;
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
std::shared_ptr<asuser::UserTaskRunner> AgentDeps::userTasks() {
    return slot(slots_->userTasks, [] {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        return std::make_shared<asuser::WorkerTaskRunner>(program.parent_path() /
                                                          asuser::kWorkerProgramName);
    });
}
void AgentDeps::setUserTasks(std::shared_ptr<asuser::UserTaskRunner> runner) {
    std::lock_guard lock(mutex_);
    slots_->userTasks = std::move(runner);
}
std::shared_ptr<workspace::DesktopInventory> AgentDeps::desktopApplications() {
    return slot(slots_->desktopApplications,
                [this] { return workspace::DesktopInventory::create(userTasks()); });
}
std::shared_ptr<workspace::Workspace> AgentDeps::runningApplications() {
    return slot(slots_->runningApplications, [this] {
        workspace::WindowOwners windowOwners = [] {
            return screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv)).windowProcesses();
        };
        return std::make_shared<workspace::ProcWorkspace>([this] { return consoleUser(); }, "/proc",
                                                          std::move(windowOwners), userTasks(),
                                                          [this] { return consoleHasDesktop(); });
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

std::optional<bool> AgentDeps::consoleHasDesktop() {
    std::function<ui::SeatSession()> session;
    {
        std::lock_guard lock(mutex_);
        session = slots_->consoleSession;
    }
    const ui::SeatSession current = session ? session() : ui::SeatSession{};
    return current.exists ? std::optional(current.graphical()) : std::nullopt;
}
void AgentDeps::setConsoleSession(std::function<ui::SeatSession()> session) {
    std::lock_guard lock(mutex_);
    slots_->consoleSession = std::move(session);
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

std::vector<std::string> AgentDeps::launchArguments() {
    std::lock_guard lock(mutex_);
    return slots_->launchArguments;
}
void AgentDeps::setLaunchArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    slots_->launchArguments = std::move(arguments);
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
    CoreDataHelper& database = this->database();
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    database.performBackgroundTask([](store::Context&) {},
                                   [flushed](bool) { flushed->set_value(); });
    if (done.wait_for(shell::startup_limits::kDatabaseFlushWait) != std::future_status::ready) {
        LOG_WARN("Database tasks still queued at termination");
    }
    database.saveContext();
}
CoreDataHelper& AgentDeps::database() {
    return CoreDataHelper::shared();
}
void AgentDeps::setSaveDatabase(std::function<void()> save) {
    std::lock_guard lock(mutex_);
    slots_->saveDatabase = std::move(save);
}

void wiring::installAgentDatabase() {
    // An unobtainable data folder leaves the path empty; the first use then stops the process.
    const auto dataFolder = Utility::dataFolderURL();
    CoreDataHelper::setShared(std::make_shared<CoreDataHelper>(
        dataFolder ? dataFolder->filePath() : std::filesystem::path(),
        makeStoredDataCipher(EncryptionManager::shared())));
}

}  // namespace corvane
