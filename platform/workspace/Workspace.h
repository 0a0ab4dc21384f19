#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/base/Result.h"
#include "platform/process/Process.h"

// The desktop's running applications, their launch and their quit request, as the agent (a root
// service) sees those of the user at the console.
namespace corvane::workspace {

struct RunningApplication {
    pid_t processIdentifier = -1;
    // CFBundleIdentifier of the bundle around the program.
    std::string bundleIdentifier;
    // CFBundleName, else the process's name.
    std::string localizedName;
    std::filesystem::path executable;
};

// Implementations may be called from any thread.
class Workspace {
  public:
    virtual ~Workspace() = default;
    // The console user's processes whose program lies inside an application bundle
    // (".app/Contents/MacOS/") or that show a top-level window; none without a console user.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // Starts the program of `bundle` ("Contents/MacOS/" + its name without ".app") as the console
    // user, in a session of its own on the user's desktop, and lets it go. Errors: no console
    // user, or the program could not be started.
    virtual Result<pid_t> openApplication(const std::filesystem::path& bundle) = 0;
    // Asks the application to quit (SIGTERM), with the console user's rights: only a process of
    // that user's, never root's. False when it is gone, or not the console user's.
    virtual bool terminate(const RunningApplication& application) = 0;
};

// The processes that show top-level windows on the console's display, each once (the screen
// layer's X11ScreenAccess::windowProcesses in the agent); none without a display.
using WindowOwners = std::function<std::vector<pid_t>()>;

// Whether the console user's session at seat0 is a graphical one (an "x11" or "wayland" session
// of the session manager's); none while that is not known.
using ConsoleDesktop = std::function<std::optional<bool>()>;

// The workspace over /proc (`processes`), for the user `consoleUser` names ("": none). Launches
// take the user's desktop session (process::desktopSessionOf) unless `consoleDesktop` knows the
// console session to be no graphical one (a text login): the program then runs outside any
// desktop, for the user's processes elsewhere (a remote desktop, another login's X server) name
// displays that no one at the console sees, and a program put on one ends with that display.
// Launched programs are reaped by this object, which must outlive them or leave them to be
// adopted. An application outside a
// bundle is named as its process (ProcessApplication.h), its bundle identifier "Unknown".
// Terminations are signalled by a task that is the console user (`userTasks`); without one
// nothing is terminated.
class ProcWorkspace : public Workspace {
  public:
    explicit ProcWorkspace(std::function<std::string()> consoleUser,
                           std::filesystem::path processes = "/proc",
                           WindowOwners windowOwners = {},
                           std::shared_ptr<asuser::UserTaskRunner> userTasks = nullptr,
                           ConsoleDesktop consoleDesktop = {});
    std::vector<RunningApplication> runningApplications() override;
    Result<pid_t> openApplication(const std::filesystem::path& bundle) override;
    bool terminate(const RunningApplication& application) override;

  private:
    const std::function<std::string()> consoleUser_;
    const std::filesystem::path processes_;
    const WindowOwners windowOwners_;
    const std::shared_ptr<asuser::UserTaskRunner> userTasks_;
    const ConsoleDesktop consoleDesktop_;
    std::mutex mutex_;
    // Programs this object started, reaped once ended (at the next launch).
    std::vector<std::unique_ptr<process::ChildProcess>> launched_;  // guarded by mutex_
};

}  // namespace corvane::workspace
