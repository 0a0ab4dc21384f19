#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

// What a person at an X display sees of one window that another client owns. That client may
// destroy the window at any moment, also between the listing that named it and the look at it:
// Xlib's default error handler would then end the whole test process, so the look traps the
// errors of its own calls and takes a vanished window for one that is not there.
namespace corvane::testing {

struct WindowLook {
    bool viewable = false;  // mapped, and every window above it is too
    std::string title;      // its WM_NAME; empty when it has none
};

// None when `window` no longer exists.
std::optional<WindowLook> lookAt(Display* display, ::Window window);

// Gives `window` the input focus and waits until the server has done so; false when it cannot
// take it: it no longer exists, or is not viewable.
bool focus(Display* display, ::Window window);

}  // namespace corvane::testing
