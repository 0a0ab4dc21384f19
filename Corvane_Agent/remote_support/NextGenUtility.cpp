#include "Corvane_Agent/remote_support/NextGenUtility.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/asuser/SignalAsUser.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/paths/Paths.h"
#include "platform/process/ListeningSockets.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/ProcessRunner.h"
#include "platform/syslog/SystemLog.h"
#include "platform/workspace/Workspace.h"
#include "shared/HelperProxy.h"

namespace corvane::remote_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPermissionStatusKey = "RemotePermissionStatusForFlutterAgent";

// The application runs as the console user and writes its port file into the folder; the
// folder's last component is never followed when it is a link.
void giveToConsoleUser(const fs::path& folder, const std::string& user) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (user.empty() || ::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
        return;
    }
    if (::fchownat(AT_FDCWD, folder.c_str(), entry.pw_uid, entry.pw_gid, AT_SYMLINK_NOFOLLOW) !=
        0) {
        LOG_INFO("[V2 REMOTE] checkLogFileAndLaunchFlutter Error: " +
                 std::string(std::strerror(errno)));
    }
}

// The data folder's "Logs/RemoteSupport", made with the folder above it when missing.
Result<fs::path> ensureLogFolder() {
    if (auto logs = dataFolder::ensure(dataFolder::logs); !logs) {
        return logs;
    }
    return dataFolder::ensure(dataFolder::remoteSupportLogs);
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Whether the runner this agent launched still runs, for a lookup that found no listener of it.
std::string launchedRunnerState(const process::PinnedProcess* runner) {
    if (runner == nullptr) {
        return "this agent launched no runner";
    }
    if (!runner->alive()) {
        return "the runner this agent launched has ended";
    }
    return "the runner this agent launched runs as process " + std::to_string(runner->pid());
}

}  // namespace

NextGenUtility::NextGenUtility(NextGenEnvironment environment)
    : environment_(std::move(environment)) {}

void NextGenUtility::checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) {
    killRunningApplication(std::string(limits::kRemoteSupportBundleIdentifier));
    const auto folder = ensureLogFolder();
    if (!folder) {
        if (folder.error().description.find(dataFolder::notFoundMessage) != std::string::npos) {
            systemlog::error(dataFolder::notFoundMessage);
        } else {
            LOG_INFO("[V2 REMOTE] checkLogFileAndLaunchFlutter Error: " +
                     folder.error().description);
        }
        return;
    }
    giveToConsoleUser(folder.value(), environment_.consoleUser ? environment_.consoleUser() : "");
    const bool permissionKnown =
        UserDefaults::standard().boolean(kPermissionStatusKey).value_or(false);
    if (permissionKnown || !environment_.isSessionActive || !environment_.isSessionActive()) {
        return;
    }
    const auto service = environment_.service ? environment_.service() : nullptr;
    if (!service) {
        return;
    }
    service->queue().async([weak = serviceWeak(*this), toGetNextGenRemotePermission] {
        if (const auto self = weak.lock()) {
            self->launchRemoteSupportApp(toGetNextGenRemotePermission);
        }
    });
}

bool NextGenUtility::applicationRuns() {
    const std::string identifier(limits::kRemoteSupportBundleIdentifier);
    for (const auto& application : environment_.workspace->runningApplications()) {
        if (isOwnApplication(application, identifier)) {
            return true;
        }
    }
    return false;
}

bool NextGenUtility::isOwnApplication(const workspace::RunningApplication& application,
                                      const std::string& bundleIdentifier) const {
    if (application.bundleIdentifier != bundleIdentifier) {
        return false;
    }
    const fs::path bundle = applicationBundle().lexically_normal();
    const fs::path program = application.executable.lexically_normal();
    return std::mismatch(bundle.begin(), bundle.end(), program.begin(), program.end()).first ==
           bundle.end();
}

void NextGenUtility::launchRemoteSupportApp(bool forPermission) {
    const auto service = environment_.service ? environment_.service() : nullptr;
    if (!service) {
        return;
    }
    if (applicationRuns()) {
        const auto session = service->nexGenRemoteSupportSocket();
        if (!session) {
            service->createNextGenRemoteSocket(forPermission);
        } else if (!session->hasWebSocket()) {
            session->initNextGenRemote();
        }
        return;
    }
    service->dropNextGenRemoteSocket();
    // A port file left by an earlier run would end the wait below at once and have the session
    // look for a listener that is not there yet; the application writes a fresh one.
    const auto folder = ensureLogFolder();
    std::error_code error;
    if (folder) {
        fs::remove(folder.value() / limits::kRemoteSupportPortFile, error);
    }
    auto launched = environment_.workspace->openApplication(applicationBundle());
    std::shared_ptr<const process::PinnedProcess> runner;
    if (!launched) {
        LOG_INFO("[V2 REMOTE] launchRemoteSupportApp Error: " + launched.error().description);
    } else if (auto pinned = process::PinnedProcess::pin(launched.value())) {
        // The workspace reaps its launches only at the next one: the identifier is still the
        // runner's here.
        runner = std::move(pinned).value();
    } else {
        LOG_INFO("[V2 REMOTE] launchRemoteSupportApp Error: " + pinned.error().description);
    }
    {
        std::lock_guard lock(mutex_);
        runner_ = runner;
    }
    // The session is made at once, so that the request it is made for waits on it; it connects
    // once the application has written its port file. This thread does not wait for that: a cold
    // start on a busy machine takes many seconds, and nothing comes of a launch that failed.
    service->createNextGenRemoteSocket(forPermission);
    if (runner && folder) {
        awaitPortFile({folder.value() / limits::kRemoteSupportPortFile, std::move(runner),
                       service->nexGenRemoteSupportSocket(),
                       environment_.clock->now() + limits::kPortFileWait});
    }
}

void NextGenUtility::awaitPortFile(PortFileWait wait) {
    DispatchQueue::global().asyncAfter(
        *environment_.clock, limits::kPortFilePoll, [weak = serviceWeak(*this), wait] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            std::error_code error;
            if (fs::exists(wait.portFile, error)) {
                const auto service =
                    self->environment_.service ? self->environment_.service() : nullptr;
                if (!service) {
                    return;
                }
                service->queue().async(
                    [session = wait.session, weakService = serviceWeak(*service)] {
                        const auto current = weakService.lock();
                        const auto live = session.lock();
                        // A later launch or the session's end has replaced it, or it is linked
                        // already.
                        if (live && current && current->nexGenRemoteSupportSocket() == live &&
                            !live->hasWebSocket()) {
                            live->initNextGenRemote();
                        }
                    });
                return;
            }
            if (!wait.runner->alive()) {
                LOG_INFO(
                    "[V2 REMOTE] The remote-support application ended before it wrote its port "
                    "file");
                return;
            }
            if (self->environment_.clock->now() >= wait.deadline) {
                LOG_INFO("[V2 REMOTE] The remote-support application wrote no port file within " +
                         std::to_string(limits::kPortFileWait.count()) + " seconds");
                return;
            }
            self->awaitPortFile(std::move(wait));
        });
}

fs::path NextGenUtility::applicationBundle() const {
    return environment_.applicationBundle.empty()
               ? paths::resolve(limits::kRemoteSupportApplication)
               : fs::path(environment_.applicationBundle);
}

void NextGenUtility::getUnusedPortFromFile(
    const std::function<void(const std::string&)>& completion) {
    LOG_INFO("[V2 REMOTE] Getting unused port from file");
    const std::string user = environment_.consoleUser ? environment_.consoleUser() : "";
    if (user.empty()) {
        LOG_ERROR("[V2 REMOTE] Unable to get username");
        completion("");
        return;
    }
    auto proxy = environment_.helper->getRemote();
    if (!proxy) {
        LOG_ERROR("[V2 REMOTE] Error executing script: " + proxy.error().description);
        completion("");
        return;
    }
    const auto listeners = environment_.listeners
                               ? environment_.listeners
                               : std::make_shared<process::ProcListeningSockets>();
    const fs::path bundle = applicationBundle();
    // No message goes to a listener that is not the runner's: it could be any program of the
    // user's, and what the agent sends on the link it carries out as root.
    const auto isRunners = [listeners, bundle, user](const std::string& port) {
        const auto refusal = runnerListenerRefusal(port, user, bundle, *listeners);
        if (refusal) {
            LOG_ERROR("[V2 REMOTE] Refusing the listener on port " + port + ": " + *refusal);
        }
        return !refusal;
    };
    std::shared_ptr<const process::PinnedProcess> runner;
    {
        std::lock_guard lock(mutex_);
        runner = runner_;
    }
    proxy.value()->executeScriptAt(
        {"sudo", "lsof", "-i", "-nP"},
        [completion, user, isRunners, runner](HelperScriptReply reply) {
            if (!reply.output) {
                LOG_ERROR("[V2 REMOTE] Script execution failed: " +
                          (reply.error ? reply.error->description : std::string()));
                completion("");
                return;
            }
            const std::vector<std::string> lines = nonEmptyLines(*reply.output);
            if (const auto port = getPortFromResults(lines, user, isRunners)) {
                LOG_INFO("[V2 REMOTE] Found unused port: " + *port);
                completion(*port);
                return;
            }
            // What the lookup saw, so that a runner it missed can be told from one that was not
            // listening yet.
            std::string listening;
            for (const auto& line : lines) {
                if (line.find("LISTEN") != std::string::npos) {
                    listening += (listening.empty() ? "" : " | ") + line;
                }
            }
            LOG_INFO("[V2 REMOTE] No unused port found among the listeners: " + listening + "; " +
                     launchedRunnerState(runner.get()));
            completion("");
        });
}

void NextGenUtility::killProcess(pid_t pid) {
    process::RunRequest request;
    request.arguments = {"/bin/kill", "-9", std::to_string(pid)};
    request.timeout = limits::kKillTimeout;
    const auto result = environment_.processes->run(request);
    if (!result || result.value().termination.bySignal || result.value().termination.status != 0) {
        LOG_INFO("[V2 REMOTE] Failed to terminate process with PID " + std::to_string(pid) + ".");
        return;
    }
    environment_.clock->sleepFor(limits::kKillSettleTime);
    LOG_INFO("[V2 REMOTE] Process with PID " + std::to_string(pid) + " terminated successfully.");
}

void NextGenUtility::killRunningApplication(const std::string& bundleIdentifier) {
    for (const auto& application : environment_.workspace->runningApplications()) {
        if (isOwnApplication(application, bundleIdentifier)) {
            killProcess(application.processIdentifier);
        }
    }
}

void NextGenUtility::endNextGenRemoteSession(bool terminate) {
    const std::string resolution =
        environment_.currentResolution ? environment_.currentResolution() : "";
    if (environment_.hardware && !resolution.empty()) {
        environment_.hardware->setScreenForOriginalResolution(resolution);
    }
    if (const auto service = environment_.service ? environment_.service() : nullptr) {
        service->removeAllPeerIds();
        service->dropNextGenRemoteSocket();
    }
    if (terminate) {
        killRunningApplication(std::string(limits::kRemoteSupportBundleIdentifier));
        killLaunchedRunner();
    }
}

void NextGenUtility::killLaunchedRunner() {
    std::shared_ptr<const process::PinnedProcess> runner;
    {
        std::lock_guard lock(mutex_);
        runner = runner_;
    }
    // None once it has ended, by the kill of the console user's copies among others.
    const auto ids = runner ? runner->ids() : std::nullopt;
    if (!ids) {
        return;
    }
    const std::string pid = std::to_string(runner->pid());
    const auto failed =
        environment_.userTasks
            ? asuser::signalAsUser(*environment_.userTasks, *runner, ids->real, SIGKILL)
            : Error{process::kPinnedProcessDomain, EPERM, "no one may act as the user"};
    if (failed) {
        LOG_INFO("[V2 REMOTE] Failed to terminate process with PID " + pid + ": " +
                 failed->description);
        return;
    }
    LOG_INFO("[V2 REMOTE] Process with PID " + pid + " terminated successfully.");
}

std::optional<std::string> NextGenUtility::refusalOfLinkPeer(int socket) const {
    std::shared_ptr<const process::PinnedProcess> runner;
    {
        std::lock_guard lock(mutex_);
        runner = runner_;
    }
    if (!runner || !runner->alive()) {
        return "no remote-support runner launched by this agent runs";
    }
    const auto holders = process::peerSocketHolders(socket);
    if (!holders) {
        return holders.error().description;
    }
    if (holders.value().empty()) {
        return "no process holds the other end of the link";
    }
    for (const pid_t holder : holders.value()) {
        const auto pinned = process::PinnedProcess::pin(holder);
        const auto ids = pinned ? pinned.value()->ids() : std::nullopt;
        if (!ids) {
            return "process " + std::to_string(holder) + " has ended";
        }
        if (holder != runner->pid() && ids->parent != runner->pid()) {
            return "process " + std::to_string(holder) +
                   " is not the remote-support runner this agent launched";
        }
    }
    // Still running: its identifier, which the holders were compared with, is still its own.
    if (!runner->alive()) {
        return "the remote-support runner has ended";
    }
    return std::nullopt;
}

}  // namespace corvane::remote_support
