#include "Corvane_Agent/wiring/AgentRemoteShell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RSHelperClipboard.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "Corvane_Agent/remote_support/RSHelperProcesses.h"
#include "Corvane_Agent/remote_support/RemoteFileCommands.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/ShellTerminals.h"
#include "Corvane_Agent/remote_support/WebSocketSessionFactory.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentRemoteScreen.h"
#include "Corvane_Agent/wiring/RemoteSupportAdapter.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/ProcessRunner.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/workspace/Workspace.h"
#include "user_worker/WorkerLimits.h"

namespace corvane::wiring {
namespace {

// The X authority the agent's own display connection uses (display attach's root-only copy), for
// the worker that reaches the display as the user: "" when there is none to hand on.
std::string agentXAuthority() {
    const char* path = std::getenv("XAUTHORITY");
    if (path == nullptr || *path == '\0') {
        return "";
    }
    const OwnedDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(user_worker::kXAuthorityMaxBytes)) {
        return "";
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t got = ::pread(file.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

AgentClipboardProcessesAndShells makeAgentClipboardProcessesAndShells(
    Clock& clock, std::function<std::string()> consoleUser,
    std::shared_ptr<asuser::UserTaskRunner> userTasks) {
    auto pasteboard = std::make_shared<clipboard::WorkerClipboard>(userTasks, [consoleUser] {
        const char* display = std::getenv("DISPLAY");
        return clipboard::ClipboardDisplay{consoleUser(), display != nullptr ? display : "",
                                           agentXAuthority()};
    });
    workspace::WindowOwners windowOwners = [] {
        return screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv)).windowProcesses();
    };
    auto applications = std::make_shared<workspace::ProcWorkspace>(
        consoleUser, "/proc", std::move(windowOwners), std::move(userTasks));
    remote_support::ShellTerminalEnvironment shells;
    shells.consoleUser = std::move(consoleUser);
    return {
        std::make_shared<remote_support::RSHelperClipboard>(
            std::move(pasteboard), clock, DispatchQueue::serial("remote-support clipboard writes")),
        std::make_shared<remote_support::RSHelperProcesses>(std::move(applications), clock,
                                                            getpid()),
        std::make_shared<remote_support::ShellTerminals>(std::move(shells))};
}

}  // namespace corvane::wiring

namespace corvane {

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
    const auto screenAndInput =
        wiring::makeAgentScreenAndInput(clock(), [this] { return consoleUser(); });
    environment.handlers.screen = screenAndInput.screen;
    environment.handlers.input = screenAndInput.input;
    environment.handlers.files =
        std::make_shared<remote_support::RemoteFileCommands>(remote_support::RemoteFileEnvironment{
            .openFile =
                [](const std::filesystem::path& path) { Workspace::shared()->openFile(path); },
            .consoleUser = [this] { return consoleUser(); },
            .userTasks = userTasks()});
    remote_support::RSHelperFiles::configureUploads(
        {.session = nullptr,
         .clock = nullptr,
         .archiveFolder = {},
         .consoleUser = [this] { return consoleUser(); },
         .userTasks = userTasks()});
    const auto clipboardProcessesAndShells = wiring::makeAgentClipboardProcessesAndShells(
        clock(), [this] { return consoleUser(); }, userTasks());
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
    environment.refuseLinkPeer = [this](int socket) {
        return nextGenUtility()->refusalOfLinkPeer(socket);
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
        environment.userTasks = userTasks();
        environment.isSessionActive = [this] { return glimtData()->isSessionActive(); };
        environment.service = [this] { return remoteService(); };
        environment.hardware = hardware();
        environment.currentResolution = [] { return Utility::shared().currentResolution(); };
        return std::make_shared<remote_support::NextGenUtility>(std::move(environment));
    });
}
std::shared_ptr<shell::RemoteSupport> AgentDeps::remoteSupport() {
    return slot(slots_->remoteSupport, [this] {
        return std::make_shared<wiring::RemoteSupportAdapter>(remoteService(), nextGenUtility());
    });
}
void AgentDeps::setRemoteSupport(std::shared_ptr<shell::RemoteSupport> service) {
    std::lock_guard lock(mutex_);
    slots_->remoteSupport = std::move(service);
}

}  // namespace corvane
