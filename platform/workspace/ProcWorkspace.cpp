#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/asuser/SignalAsUser.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/Process.h"
#include "platform/workspace/ProcessApplication.h"
#include "platform/workspace/Workspace.h"

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSearchPath = "/usr/local/bin:/usr/bin:/bin";

std::optional<pid_t> pidOf(const fs::path& entry) {
    const std::string name = entry.filename().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<uid_t> uidOf(const std::string& userName) {
    if (userName.empty()) {
        return std::nullopt;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(userName.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return entry.pw_uid;
}

bool insideBundle(const fs::path& executable) {
    return executable.string().find(".app/Contents/MacOS/") != std::string::npos;
}

}  // namespace

ProcWorkspace::ProcWorkspace(std::function<std::string()> consoleUser, fs::path processes,
                             WindowOwners windowOwners,
                             std::shared_ptr<asuser::UserTaskRunner> userTasks,
                             ConsoleDesktop consoleDesktop)
    : consoleUser_(std::move(consoleUser)),
      processes_(std::move(processes)),
      windowOwners_(std::move(windowOwners)),
      userTasks_(std::move(userTasks)),
      consoleDesktop_(std::move(consoleDesktop)) {}

std::vector<RunningApplication> ProcWorkspace::runningApplications() {
    std::vector<RunningApplication> applications;
    const auto owner = uidOf(consoleUser_());
    std::error_code error;
    if (!owner) {
        return applications;
    }
    const std::vector<pid_t> showingWindows =
        windowOwners_ ? windowOwners_() : std::vector<pid_t>{};
    for (const auto& entry : fs::directory_iterator(processes_, error)) {
        const auto pid = pidOf(entry.path());
        struct stat status {};
        if (!pid || ::stat(entry.path().c_str(), &status) != 0 || status.st_uid != *owner) {
            continue;
        }
        const auto process = applicationOfProcess(*pid, processes_);
        if (!process || (!insideBundle(process->executable) &&
                         std::find(showingWindows.begin(), showingWindows.end(), *pid) ==
                             showingWindows.end())) {
            continue;
        }
        applications.push_back({*pid, bundleIdentifierOf(process->executable),
                                localizedNameOf(*process), process->executable});
    }
    return applications;
}

Result<pid_t> ProcWorkspace::openApplication(const fs::path& bundle) {
    const std::string user = consoleUser_();
    if (user.empty()) {
        return Error{process::kErrorDomain, ESRCH, "No user at the console"};
    }
    // Only a graphical console session is a desktop at the console (see the class).
    std::optional<process::RunAs> runAs;
    if (!consoleDesktop_ || consoleDesktop_().value_or(true)) {
        if (auto desktop = process::desktopSessionOf(user, kSearchPath, processes_)) {
            runAs = std::move(desktop).value();
        }
    }
    if (!runAs) {
        // A user without a graphical session still gets the program, outside any desktop.
        auto own = process::userWithOwnEnvironment(user);
        if (!own) {
            return own.error();
        }
        runAs = std::move(own).value();
    }
    process::SpawnRequest request;
    request.arguments = {(bundle / "Contents/MacOS" / bundle.stem()).string()};
    request.resolution = process::Resolution::likeEnv;
    request.runAs = std::move(runAs);
    request.ownSession = true;
    auto child = process::spawn(request);
    if (!child) {
        return child.error();
    }
    const pid_t pid = child.value()->pid();
    std::lock_guard lock(mutex_);
    std::erase_if(launched_, [](const auto& launched) { return launched->tryWait().has_value(); });
    launched_.push_back(std::move(child).value());
    return pid;
}

bool ProcWorkspace::terminate(const RunningApplication& application) {
    // The request comes for the console user: it reaches only that user's processes, pinned
    // before they are looked at, and goes with that user's rights.
    const auto owner = uidOf(consoleUser_());
    const auto pinned = process::PinnedProcess::pin(application.processIdentifier);
    return userTasks_ && owner && pinned &&
           !asuser::signalAsUser(*userTasks_, *pinned.value(), *owner, SIGTERM);
}

}  // namespace corvane::workspace
