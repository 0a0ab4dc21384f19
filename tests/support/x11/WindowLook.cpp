#include "tests/support/x11/WindowLook.h"

#include <mutex>

namespace corvane::testing {

namespace {

// The connection whose errors this thread is trapping, and whether one came. Xlib reports the
// error of a request that waits for its reply on the thread that waits.
thread_local Display* trappedDisplay = nullptr;
thread_local bool trappedError = false;
XErrorHandler handlerBefore = nullptr;
std::once_flag handlerInstalled;

int trapOrPass(Display* display, XErrorEvent* error) {
    if (display == trappedDisplay) {
        trappedError = true;
        return 0;
    }
    return handlerBefore != nullptr ? handlerBefore(display, error) : 0;
}

// Traps the errors of `display`'s calls on this thread while it lives.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) {
        std::call_once(handlerInstalled, [] { handlerBefore = XSetErrorHandler(trapOrPass); });
        trappedDisplay = display;
        trappedError = false;
    }
    ~ErrorTrap() { trappedDisplay = nullptr; }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    bool caught() const { return trappedError; }
};

}  // namespace

std::optional<WindowLook> lookAt(Display* display, ::Window window) {
    const ErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.caught()) {
        return std::nullopt;
    }
    WindowLook look;
    look.viewable = attributes.map_state == IsViewable;
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        look.title = name;
        XFree(name);
    }
    if (trap.caught()) {
        return std::nullopt;
    }
    return look;
}

bool focus(Display* display, ::Window window) {
    const ErrorTrap trap(display);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return !trap.caught();
}

}  // namespace corvane::testing
