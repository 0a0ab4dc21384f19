#pragma once

#include <functional>
#include <memory>

#include "Corvane_Agent/shell/DebugMenu.h"
#include "Corvane_Agent/shell/MainMenu.h"
#include "Corvane_Agent/shell/TestingIntegration.h"

// The debug mode as the wiring builds it: the "Debug" menu in the main menu, and the integration
// that the page under test registers with, made at start-up so the launch arguments' requests
// are held until that page is first shown.
namespace corvane {

// Thread-safety: main thread only.
class AgentDebugMode {
  public:
    struct Collaborators {
        DebugMenu::Collaborators menu;
        // The web-view testing framework; must outlive this object.
        std::shared_ptr<WebViewAutoReload> testingCore;
    };

    explicit AgentDebugMode(Collaborators collaborators);
    ~AgentDebugMode();
    AgentDebugMode(const AgentDebugMode&) = delete;
    AgentDebugMode& operator=(const AgentDebugMode&) = delete;

    // Start-up: installs the menu and makes TestingIntegration::shared(); nothing unless the
    // build's debug switch is on. Once only.
    void setUp();

    DebugMenu& menu() { return menu_; }

  private:
    const bool debugMode_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    DebugMenu menu_;
    std::shared_ptr<WebViewAutoReload> testingCore_;
    std::shared_ptr<TestingIntegration> integration_;
};

}  // namespace corvane
