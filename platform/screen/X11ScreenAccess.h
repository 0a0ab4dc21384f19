#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/ScreenAccess.h"
#include "platform/screen/ScreenLimits.h"

// Screen access over an X display. The window list is the window manager's list of managed
// windows on the root window ("_NET_CLIENT_LIST"), keeping those that are mapped and viewable,
// each with its "_NET_WM_NAME"; without a display, or without a window manager that keeps that
// list, there is none. Input is possible when the server offers the XTEST extension.
namespace corvane::screen {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// The X display whose screen is the session's, as DISPLAY names it; "" when there is none. A
// Wayland session has none: its X server (XWayland) shows and takes input for X clients only.
std::string sessionXDisplay(const EnvironmentLookup& lookup);

// Each call opens its own connection on a thread of its own, closes it there, and is waited for
// no longer than `bound`: a server that does not answer by then (its user stopped it, or holds a
// grab) answers as no display, and so does every call while that thread still waits on it;
// calls are serialised. A window that goes away while it is read is left out, not counted as
// unnamed. A server that goes away during a call ends the process, as Xlib does for every
// broken connection.
class X11ScreenAccess : public ScreenAccess {
  public:
    // `displayName` as DISPLAY spells it (":0"); "" for none.
    explicit X11ScreenAccess(std::string displayName,
                             std::chrono::milliseconds bound = kScreenCallBound)
        : displayName_(std::move(displayName)), bound_(bound) {}

    std::optional<WindowNames> windowNames() override;
    bool isTrustedForAccessibility() override;

    // The process that shows the active window: the root window's "_NET_ACTIVE_WINDOW" and that
    // window's "_NET_WM_PID". None without a display, an active window or its process ID.
    std::optional<pid_t> activeWindowProcess();
    // The processes that show the window manager's managed windows ("_NET_CLIENT_LIST"), each
    // once, in the list's order; a window without "_NET_WM_PID" names none.
    std::vector<pid_t> windowProcesses();

  private:
    const std::string displayName_;
    const std::chrono::milliseconds bound_;
};

}  // namespace corvane::screen
