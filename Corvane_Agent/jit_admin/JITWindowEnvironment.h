#pragma once

#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/FloatingWindows.h"

// What the floating alert and the session countdown window work with. The wiring installs the
// agent's (the toolkit's windows and screen with a display, the recording ones without); tests
// install or pass their own.
namespace corvane::jit {

struct WindowEnvironment {
    Clock* clock = nullptr;
    // The main run loop's queue: windows are touched on it only.
    DispatchQueue* mainQueue = nullptr;
    std::shared_ptr<ui::FloatingWindowLayer> windows;
    std::shared_ptr<const ui::MainScreen> screen;
};

// Until something is installed: the system clock, the main queue, no screen and recording windows
// that log their "[UI] " lines. Thread-safe.
void installWindowEnvironment(WindowEnvironment environment);
WindowEnvironment installedWindowEnvironment();

}  // namespace corvane::jit
