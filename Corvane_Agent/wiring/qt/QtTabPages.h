#pragma once

#include "Corvane_Agent/shell/MainTabViewController.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "Corvane_Agent/wiring/AgentDeps.h"

namespace corvane::wiring::qt {

// The pages of the main window's tabs on the agent's wiring: the Status and Settings tabs with
// their sheets and alerts on the Qt desktop, the App Store tab with its web view, the
// just-in-time tab with its request sheet, placeholders for the others (and for the Status tab
// while no application delegate exists). `deps` must outlive the factory and its pages.
PageFactory makeAgentPages(AgentDeps& deps);

// The main window's views of those pages that the window does not make itself: the App Store tab
// from the web-view module (an empty widget when the module cannot be loaded), the just-in-time
// tab with its request sheet.
shell::qt::QtMainWindow::PageView agentPageViews();

}  // namespace corvane::wiring::qt
