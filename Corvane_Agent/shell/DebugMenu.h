#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"
#include "Corvane_Agent/shell/MainMenu.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "testing_framework/WebViewAutoReload.h"

// The "Debug" menu of a debug build: automatic reloading of the web view, its cache, the reload
// interval and count, and the enrollment debug entries. Its entries only post notifications, which
// TestingIntegration turns into calls of the web-view testing framework.
namespace corvane {

// Thread-safety: main thread only, but for handleAutoReloadStateChanged(), which may be called on
// any thread and sets the check mark on the main queue.
class DebugMenu {
  public:
    static constexpr const char* kTitle = "Debug";

    // Notifications between the menu, the launch arguments and TestingIntegration.
    static constexpr const char* kToggleAutoReload = "ToggleAutoReload";
    static constexpr const char* kSetReloadInterval = "SetReloadInterval";
    static constexpr const char* kSetReloadCount = "SetReloadCount";
    static constexpr const char* kClearWebViewCache = "ClearWebViewCache";
    static constexpr const char* kSendCustomStringToHTML = "SendCustomStringToHTML";
    static constexpr const char* kAutoReloadStateChanged = auto_reload::kStateChanged;
    // Preferences of the agent's own domain.
    static constexpr const char* kAutoReloadActive = auto_reload::kActiveKey;
    static constexpr const char* kSelectedReloadInterval = "SelectedReloadInterval";
    static constexpr const char* kSelectedReloadCount = "SelectedReloadCount";

    // Every reference must outlive the menu.
    struct Collaborators {
        // None: there is no main menu, and setupDebugMenu() does nothing.
        MainMenu* mainMenu;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        DispatchQueue& mainQueue;
        // Runs a chosen enrollment debug entry.
        std::function<void(const DebugMenuItem&)> enrollmentAction;
        // The build's debug switch; off, setupDebugMenu() installs nothing.
        bool debugMode;
    };

    explicit DebugMenu(Collaborators collaborators);
    ~DebugMenu();
    DebugMenu(const DebugMenu&) = delete;
    DebugMenu& operator=(const DebugMenu&) = delete;

    // Builds the menu, appends it at the end of the main menu and observes
    // "AutoReloadStateChanged". Once only.
    void setupDebugMenu();

    // None until installed.
    const std::optional<MenuModel>& menuController() const { return menuController_; }
    const DebugMenuItem* autoReloadMenuItem() const;
    const DebugMenuItem* maxReloadsMenuItem() const;

    // A chosen entry, by its path in the menu.
    void perform(const std::vector<std::size_t>& itemPath);

    void toggleAutoReload();
    void clearWebViewCache();
    void setReloadInterval(const DebugMenuItem& item);
    // `index`: the chosen entry of the "Reload Count" submenu.
    void setReloadCount(std::size_t index);
    void sendCustomStringMenuAction();
    void handleAutoReloadStateChanged();

  private:
    std::vector<DebugMenuItem>* countItems();

    Collaborators collaborators_;
    // Main thread only, like every field below.
    std::optional<MenuModel> menuController_;
    std::optional<std::size_t> maxReloadsIndex_;
    ObserverToken stateObserver_ = 0;
    // Expires with the menu, so queued check-mark updates then do nothing.
    std::shared_ptr<DebugMenu*> self_;
};

}  // namespace corvane
