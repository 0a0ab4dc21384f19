#pragma once

#include <functional>
#include <memory>

#include "platform/power/DisplaySleepInhibitor.h"
#include "platform/ui/Application.h"
#include "platform/ui/FloatingWindows.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"

namespace corvane {

class StatusMenuController;

// What the desktop session's toolkit offers the agent, made on the main thread before wireAgent()
// when a display is there. Headless runs have none and keep the recording implementations.
struct DesktopToolkit {
    std::shared_ptr<ui::Application> application;
    std::shared_ptr<ui::WindowLayer> windows;
    std::shared_ptr<ui::UserNotificationCenter> notifications;
    // None: the session offers no way to keep the display awake.
    std::shared_ptr<power::DisplaySleepInhibitor> sleepInhibitor;
    // Puts the status-bar menu of the controller on screen; runs on the main loop.
    std::function<void(std::shared_ptr<StatusMenuController>)> showStatusMenu;
    // The just-in-time floating alert and countdown windows, and the screen that places them.
    std::shared_ptr<ui::FloatingWindowLayer> floatingWindows;
    std::shared_ptr<const ui::MainScreen> mainScreen;
};

}  // namespace corvane
