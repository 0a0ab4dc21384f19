#pragma once

#include "Corvane_Agent/wiring/AgentDeps.h"

// The agent's desktop made of Qt 6 Widgets and the desktop bus: the application, the windows and
// the main window's factory, notifications, the display-sleep hold and the status-bar menu.
namespace corvane {

// Call on the main thread, after the QApplication was created and before AgentDeps::wireAgent().
DesktopToolkit makeQtDesktopToolkit();

}  // namespace corvane
