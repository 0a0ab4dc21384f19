#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/workspace/Workspace.h"

// Which application is in front: of the desktop's running applications, the one whose process
// shows the active window.
namespace corvane::workspace {

// Implementations may block for a round trip to the display and are called from any thread.
class FrontmostApplicationQuery {
  public:
    virtual ~FrontmostApplicationQuery() = default;
    // None when nothing is in front or it cannot be told: no display, no active window, a window
    // without a process ID, or a process that is not one of the running applications. Never an
    // error: callers go on without an application.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
};

// The process that shows the active window (X11ScreenAccess::activeWindowProcess in the agent);
// none without a display, an active window or its process ID.
using ActiveWindowProcess = std::function<std::optional<pid_t>()>;

// The running application of `applications` whose process shows the active window.
class ActiveWindowApplication : public FrontmostApplicationQuery {
  public:
    ActiveWindowApplication(std::shared_ptr<Workspace> applications,
                            ActiveWindowProcess activeWindowProcess);
    std::optional<RunningApplication> frontmostApplication() override;

  private:
    const std::shared_ptr<Workspace> applications_;
    const ActiveWindowProcess activeWindowProcess_;
};

}  // namespace corvane::workspace
