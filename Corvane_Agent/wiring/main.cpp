#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/SudoGroupSource.h"
#include "Corvane_Agent/enrollment/ProfileCommands.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/shell/AppDelegate.h"
#include "Corvane_Agent/shell/DisplayAttach.h"
#include "Corvane_Agent/shell/DisplayRetry.h"
#include "Corvane_Agent/shell/ShellLimits.h"
#include "Corvane_Agent/shell/qt/core/BundleFiles.h"
#include "Corvane_Agent/shell/qt/core/DesktopModule.h"
#include "Corvane_Agent/shell/qt/core/QtMessagesToLog.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/qt/core/GeoClueLocationProvider.h"
#include "Corvane_Agent/wiring/qt/core/LoginSessionEvents.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/QueueWatchdog.h"
#include "platform/launchd/Launchd.h"
#include "platform/paths/Paths.h"
#include "platform/process/Descendants.h"
#include "platform/process/ProcessLimits.h"
#include "platform/process/SessionBusDaemon.h"
#include "platform/screen/DisplayProbe.h"
#include "platform/ui/QuitRequests.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/qt/core/ActiveApplicationSource.h"
#include "platform/ui/qt/core/DesktopSession.h"
#include "platform/ui/qt/core/LogindSessionSource.h"
#include "platform/ui/qt/core/TrustedModule.h"

namespace {

// The agent's own job: its bundle is already in place, so nothing is copied.
corvane::launchd::JobDefinition agentJob() {
    const std::string program(corvane::shell::kAgentProgram);
    return corvane::launchd::JobDefinition{
        "com.brimlow.Corvane-Vorn", program, {program}, {}, true, "", ""};
}

// "--install-helper": installs the privileged helper from beside this program into the root
// folder, starts it, prints its process identifier and ends, leaving the helper running. On a
// machine that systemd manages the agent's own job is installed beside it, so that both start
// again after a reboot. The bundle gets its uninstaller and icon, the desktop its entry for the
// agent, and the data folder its maintenance scripts, from beside this program too; sudo is set
// to follow the group database, so that granted and lowered rights hold in open terminals.
int installHelper() {
    auto installed = corvane::HelperRemote::shared().installHelper();
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().description.c_str());
        return 1;
    }
    const auto besideProgram = corvane::ui::qt::programFolder();
    auto failures = corvane::shell::installBundleFiles(besideProgram);
    for (std::string& failure : corvane::installMaintenanceScripts(besideProgram)) {
        failures.push_back(std::move(failure));
    }
    if (auto failure = corvane::installDynamicGroupSource()) {
        failures.push_back(std::move(*failure));
    }
    for (const std::string& failure : failures) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    if (!failures.empty()) {
        return 1;
    }
    if (corvane::launchd::backend() == corvane::launchd::Backend::systemd) {
        auto agent = corvane::launchd::install(agentJob(), corvane::launchd::Restart::onFailure);
        if (!agent) {
            std::fprintf(stderr, "%s\n", agent.error().description.c_str());
            return 1;
        }
    }
    for (const pid_t pid : corvane::launchd::startedJobs()) {
        std::printf("%d\n", static_cast<int>(pid));
    }
    return 0;
}

// The desktop module from beside the program, its QApplication made on this thread; nullptr
// (logged) when the module cannot be loaded, and the agent runs headless.
std::unique_ptr<corvane::shell::qt::DesktopModule> startDesktop(int& argc, char** argv) {
    auto loaded = corvane::shell::qt::DesktopModule::load(corvane::ui::qt::programFolder() /
                                                          corvane::shell::qt::kDesktopModuleName);
    if (!loaded) {
        LOG_ERROR("Cannot load the desktop, running without windows: " +
                  loaded.error().description);
        return nullptr;
    }
    auto desktop = std::move(loaded.value());
    desktop->startApplication(argc, argv);
    return desktop;
}

// A display without a session bus (a bare X server, a display reached from a service): a bus of
// the agent's own, named in its environment before any thread starts, so that no library starts
// one by itself. None when the session names its bus, there is no display, or it cannot start.
std::unique_ptr<corvane::process::SessionBusDaemon> ownSessionBus() {
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!isSet("DISPLAY") || isSet("DBUS_SESSION_BUS_ADDRESS")) {
        return nullptr;
    }
    auto started = corvane::process::SessionBusDaemon::start();
    if (!started) {
        LOG_ERROR("Cannot start a session bus, running without one: " +
                  started.error().description);
        return nullptr;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (*started)->address().c_str(), 1);
    return std::move(started).value();
}

// What the agent started ends with its run: its own session bus, then whatever else is still
// running in its session. What it launched for the user in a session of their own stays.
void endWhatTheRunStarted(corvane::process::SessionBusDaemon* sessionBus) {
    if (sessionBus != nullptr) {
        sessionBus->stop();
    }
    corvane::process::endDescendants(corvane::process::kDescendantsStopGrace);
}

// The command-line verbs: "--install-helper" and the profile commands. Their exit status; none when
// the arguments name no verb and the agent starts (or hands the request on).
std::optional<int> answerVerb(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--install-helper") {
        return installHelper();
    }
    if (argc >= 2) {
        corvane::profiles::ProfileStore store;
        if (const auto outcome = corvane::runProfileCommand(
                std::vector<std::string>(argv + 1, argv + argc), store, ::geteuid())) {
            std::fputs(outcome->output.c_str(), stdout);
            std::fputs(outcome->error.c_str(), stderr);
            return outcome->status;
        }
    }
    return std::nullopt;
}

// A later start (the desktop entry, a sign-in redirect) hands its request to the running agent.
// The agent is a root service: started by another user (a second session, or anyone while the
// service is stopped), this program only hands requests on, and says why it cannot. The exit
// status when this program ends here; none when it is the agent.
std::optional<int> handToRunningAgent(const std::filesystem::path& instanceSocket, int argc,
                                      char** argv) {
    const auto handover =
        corvane::ui::handToRunningInstance(instanceSocket, argc >= 2 ? argv[1] : "reopen");
    if (handover == corvane::ui::Handover::handed) {
        return 0;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "Corvane Agent: %s\n",
                     handover == corvane::ui::Handover::refused
                         ? "not the console user: the running agent takes requests only from "
                           "the user at the console"
                         : "the agent is not running: it runs as a system service, started as "
                           "root");
        return 1;
    }
    return std::nullopt;
}

// The applications the user activates, as workspace events. Its connection is made on this
// thread: a display that did not answer would hold it, so there is none then.
std::unique_ptr<corvane::ui::qt::ActiveApplicationSource> watchActivations(
    corvane::AgentDeps& deps, corvane::ui::qt::DesktopSession desktopSession) {
    if (desktopSession == corvane::ui::qt::DesktopSession::notAnswering) {
        return nullptr;
    }
    return corvane::ui::qt::ActiveApplicationSource::start(
        [&deps](const std::string& name, const std::string& identifier) {
            deps.workspace().fire(
                corvane::ui::WorkspaceEvent::didActivateApplication,
                corvane::ui::WorkspaceEventInfo{name, std::nullopt, "", identifier});
        },
        [](const std::string& line) { LOG_INFO(line); });
}

// The quit signals as quit requests for the delegate, on the main queue. A SIGTERM says why
// through the login session, when there is one.
std::unique_ptr<corvane::ui::QuitRequests> watchQuitRequests(
    const std::shared_ptr<corvane::AppDelegate>& delegate,
    const std::shared_ptr<corvane::ui::qt::LogindSessionSource>& session) {
    return corvane::ui::QuitRequests::start(
        [delegate](std::optional<std::uint32_t> reason) { delegate->handleQuitRequest(reason); },
        corvane::DispatchQueue::main(),
        [session](int signal) -> std::optional<std::uint32_t> {
            if (signal == SIGTERM && session) {
                return session->quitReason();
            }
            return corvane::ui::quitReasonForSignal(signal);
        });
}

// Later starts' requests, on the main queue; none (logged) when the socket cannot be listened at.
std::shared_ptr<corvane::ui::SingleInstanceServer> listenForLaterStarts(
    const std::filesystem::path& instanceSocket, corvane::AgentDeps& deps,
    const std::shared_ptr<corvane::AppDelegate>& delegate) {
    const std::shared_ptr<corvane::ui::SingleInstanceServer> instance =
        corvane::ui::SingleInstanceServer::listen(
            instanceSocket, [&deps] { return corvane::ui::uidOfUser(deps.consoleUser()); },
            [delegate](const std::string& request) {
                corvane::DispatchQueue::main().async([delegate, request] {
                    if (request == "reopen") {
                        delegate->applicationShouldHandleReopen(false);
                    } else {
                        delegate->handleGetURLEvent(request);
                    }
                });
            });
    if (instance) {
        // Only the console user may hand requests over: the socket follows them.
        deps.workspace().addObserver(
            corvane::ui::WorkspaceEvent::sessionDidBecomeActive, nullptr,
            [weak = std::weak_ptr(instance)](const corvane::ui::WorkspaceEventInfo&) {
                const auto server = weak.lock();
                if (server && !server->followConsoleUser()) {
                    LOG_WARN("Cannot give the instance socket to the console user");
                }
            });
    } else {
        LOG_WARN("Cannot listen at " + instanceSocket.string() +
                 ": later starts are not handed over");
    }
    return instance;
}

// Logs when the main thread has stood still past its limit.
auto watchMainQueue(corvane::AgentDeps& deps) {
    return corvane::QueueWatchdog::start({
        .clock = deps.clock(),
        .watched = corvane::DispatchQueue::main(),
        .checks = corvane::DispatchQueue::serial("agent.mainWatchdog"),
        .interval = corvane::shell::kMainQueuePingInterval,
        .stallLimit = corvane::shell::kMainQueueStallLimit,
        .stalled =
            [] {
                LOG_WARN("The main thread has not run for " +
                         std::to_string(corvane::shell::kMainQueueStallLimit.count()) +
                         " s: the windows and what still waits on the main queue stand still");
            },
    });
}

// The display answers later: this run ends and the program starts again on it. A session bus of
// this run's own ends with it, and the next run starts one again.
std::unique_ptr<corvane::shell::DisplayRetry> retryTheDisplay(
    corvane::AgentDeps& deps, const std::shared_ptr<corvane::screen::X11DisplayProbe>& probe,
    const std::string& displayName, bool ownBus) {
    LOG_WARN("X display " + displayName + " does not answer within " +
             std::to_string(corvane::shell::kDisplayProbeBound.count()) +
             " ms: running without windows, asking it again every " +
             std::to_string(corvane::shell::kDisplayRetryInterval.count()) + " s");
    return corvane::shell::DisplayRetry::start({
        .probe = probe,
        .clock = deps.clock(),
        .mainQueue = corvane::DispatchQueue::main(),
        .answered =
            [&deps, displayName, ownBus] {
                deps.displayAttach().displayAnswered(
                    displayName, ownBus ? std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS="}
                                        : std::vector<std::string>{});
            },
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The one database, before anything that may use it, the verbs included. Nothing is opened
    // until the first use.
    corvane::wiring::installAgentDatabase();
    if (const auto status = answerVerb(argc, argv)) {
        return *status;
    }
    const std::filesystem::path instanceSocket = corvane::paths::resolve("/run/corvane/agent.sock");
    if (const auto status = handToRunningAgent(instanceSocket, argc, argv)) {
        return *status;
    }
    // The program's standard output is its command-line verbs' answer. While the agent runs,
    // whatever its parts and libraries write there goes to standard error (the journal on a
    // machine) instead.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // Before any thread starts, so that every thread inherits the blocked quit signals and only
    // the watcher reads them.
    if (!corvane::ui::QuitRequests::blockQuitSignals()) {
        std::perror("Corvane Agent: cannot block the quit signals");
        return 1;
    }
    const auto sessionBus = ownSessionBus();

    corvane::shell::qt::sendQtMessagesToTheLog();
    // With a desktop, Qt's loop drives the main queue; its application must exist on this thread
    // before anything is wired, as the desktop's implementations need it. Qt connects to the
    // display on this thread and waits for its answer without end, so the display is asked
    // first, with a bound: one that does not answer leaves the agent headless, and its services
    // start all the same.
    const char* displayVariable = std::getenv("DISPLAY");
    const std::string displayName = displayVariable != nullptr ? displayVariable : "";
    const auto displayProbe = std::make_shared<corvane::screen::X11DisplayProbe>(displayName);
    const corvane::ui::qt::DesktopSession desktopSession =
        corvane::ui::qt::desktopSession(*displayProbe, corvane::shell::kDisplayProbeBound);
    const auto desktopModule = desktopSession == corvane::ui::qt::DesktopSession::ready
                                   ? startDesktop(argc, argv)
                                   : nullptr;
    std::optional<corvane::DesktopToolkit> desktop;
    // QtDBus needs an application object; a headless run makes one without running its loop.
    std::unique_ptr<QCoreApplication> busApplication;
    if (desktopModule) {
        desktop = desktopModule->makeToolkit();
    } else {
        busApplication = std::make_unique<QCoreApplication>(argc, argv);
    }

    corvane::AgentDeps& deps = corvane::AgentDeps::shared();
    deps.setLaunchArguments(std::vector<std::string>(argv, argv + argc));
    // Without GeoClue the machine has no location service, and no position ever arrives.
    deps.setLocationProvider(corvane::GeoClueLocationProvider::start());
    deps.wireAgent(std::move(desktop));
    const auto session = corvane::startLoginSessionEvents(deps);
    const auto activations = watchActivations(deps, desktopSession);
    std::printf("Corvane Agent %s, root folder %s\n", CORVANE_VERSION,
                corvane::paths::rootFolder().c_str());
    std::fflush(stdout);

    const auto delegate = corvane::AppDelegate::make(deps, [] { corvane::MainRunLoop::stop(); });
    // Moving onto a display that came after the start ends this run as a quit would.
    deps.displayAttach().setTerminationSteps([delegate, bus = sessionBus.get()] {
        delegate->applicationWillTerminate();
        endWhatTheRunStarted(bus);
    });
    const auto quitRequests = watchQuitRequests(delegate, session);
    if (!quitRequests) {
        std::perror("Corvane Agent: cannot watch the quit signals");
        return 1;
    }
    const auto instance = listenForLaterStarts(instanceSocket, deps, delegate);
    const auto watchdog = watchMainQueue(deps);
    const auto displayRetry =
        desktopSession == corvane::ui::qt::DesktopSession::notAnswering
            ? retryTheDisplay(deps, displayProbe, displayName, sessionBus != nullptr)
            : nullptr;
    if (desktopModule) {
        desktopModule->whenActivated([delegate] { delegate->applicationWillBecomeActive(); });
    }
    corvane::DispatchQueue::main().async([delegate] { delegate->applicationDidFinishLaunching(); });
    if (desktopModule) {
        desktopModule->runMainLoop();
    } else {
        corvane::MainRunLoop::run();
    }

    endWhatTheRunStarted(sessionBus.get());
    // The agent's services keep threads of their own until the process ends; ending here without
    // running static destructors keeps them from seeing their statics torn down.
    std::fflush(nullptr);
    std::_Exit(0);
}
