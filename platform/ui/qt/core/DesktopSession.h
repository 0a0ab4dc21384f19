#pragma once

#include <chrono>

#include "platform/screen/DisplayProbe.h"

// Whether a desktop session is there to show the agent's windows in.
namespace corvane::ui::qt {

enum class DesktopSession {
    // No display is named: the agent runs headless.
    none,
    // Qt's platform is named outright ("QT_QPA_PLATFORM", the offscreen one in tests), or the X
    // display (a Wayland session's XWayland included) answered the probe.
    ready,
    // An X display is named but did not answer within the bound: stopped, grabbed by another
    // client, refusing or gone. Qt would wait on it without end, so the agent goes on headless.
    notAnswering,
};

// Asks the display named by "DISPLAY" through `probe`, waiting no longer than `bound`.
DesktopSession desktopSession(screen::DisplayProbe& probe, std::chrono::milliseconds bound);

}  // namespace corvane::ui::qt
