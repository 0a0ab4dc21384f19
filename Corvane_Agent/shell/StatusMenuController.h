#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/shell/ApplicationLauncher.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Windows.h"

namespace corvane {

class ServiceAccountStateStore;
class UserDefaults;

namespace status_menu {

inline constexpr const char* kOnline = "ONLINE";
inline constexpr const char* kNotEnrolled = "NOT ENROLLED";
inline constexpr const char* kOffline = "OFFLINE";

inline constexpr const char* kHideIcon = "Hide Corvane Agent in task bar";
inline constexpr const char* kShowIcon = "Show Corvane Agent in task bar";
inline constexpr const char* kOpenAgent = "Open Corvane Agent";
inline constexpr const char* kUninstallAgent = "Uninstall Corvane Agent";

// The service account's display state, and the menu line shown for each.
inline constexpr const char* kWithSecureToken = "Service Account with Secure Token";
inline constexpr const char* kTapToCreate = "Tap to create Service Account";
inline constexpr const char* kDisabled = "Disabled";
inline constexpr const char* kAccountCreated = "Service Account is Created";
inline constexpr const char* kAccountNotCreated = "Service Account Not Created";
inline constexpr const char* kAccountDisabled = "Service Account is disabled";

inline constexpr const char* kNormalImage = "vorn";
inline constexpr const char* kRemoteSupportImage = "vornRemoteSupportIndicator.png";

// Booleans of the agent's preferences: the administrator's lock on a hidden icon, and the user's
// own choice (absent: shown).
inline constexpr const char* kEnableHideIcon = "EnableHideIcon";
inline constexpr const char* kShowInTaskBar = "ShowCorvaneVornInTaskBar";

// Notifications the menu observes.
inline constexpr const char* kUpdateStatusIcon = "updateStatusIcon";
inline constexpr const char* kIconForRemoteSupport = "changeStatusbarIconForRS";
inline constexpr const char* kIconToNormal = "changeStatusbarIconToNormal";

inline constexpr std::string_view kUninstallerPath =
    "/Applications/Corvane Agent.app/Contents/uninstall/Uninstall Corvane Agent.app";
inline constexpr const char* kUninstallerMissing = "Uninstaller Not present";
// The alert shown when "Uninstall" cannot start the uninstaller.
inline constexpr const char* kUninstallerAlertTitle = "Cannot Uninstall Corvane Agent";

}  // namespace status_menu

// Which of its three images the menu's first item shows.
enum class MenuItemState { on, mixed, off };

// The view model of the agent's status-bar icon and its menu: the enrollment and service-account
// state, the main window, hiding the icon, the uninstaller, and the icon swapped while a
// remote-support session runs. The toolkit binds the controls by name (the status item's `hidden`
// is the icon's visibility, its image is statusItemImage()), calls menuWillOpen() when the menu is
// about to open and forwards the three actions.
//
// Thread-safety: the controls, menuWillOpen() and the actions belong to the main thread. The
// three notifications may be posted from any thread: their decisions (preferences, remote
// sessions, the sleep release) run on the posting thread and only the control changes go to the
// main queue. Queued work holds the controller weakly.
class StatusMenuController : public std::enable_shared_from_this<StatusMenuController> {
  public:
    // Control names, as passed to the change observer.
    static constexpr const char* kStatusItem = "statusItem";
    static constexpr const char* kStatusItemImage = "statusItemImage";
    static constexpr const char* kEnrollmentItem = "enrollmentItem";  // the menu's first item
    static constexpr const char* kShowORhideCorvaneVorn = "showORhideCorvaneVorn";
    static constexpr const char* kServiceAccountStatus = "serviceAccountStatus";
    static constexpr const char* kOpenCorvaneVorn = "openCorvaneVorn";
    static constexpr const char* kUninstallCorvaneVorn = "uninstallCorvaneVorn";

    // Every reference must outlive the controller.
    struct Collaborators {
        // EnrollmentService::isEnrolled: 0 unenrolled, 1 enrolled, anything else not yet known.
        std::function<int()> isEnrolled;
        std::shared_ptr<const ServiceAccountStateStore> serviceAccount;
        // Asked at each call: the wiring may replace the service.
        std::function<std::shared_ptr<const shell::RemoteSupport>()> remoteSupport;
        // SleepManager::allowSleep: ends the display-sleep hold of remote sessions; any thread.
        std::function<void()> allowSleep;
        ui::WindowLayer& windows;
        ApplicationLauncher& launcher;
        UserDefaults& preferences;
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
    };

    // Sets the menu up as it is loaded at launch: observes the three notifications, applies the
    // icon's visibility from the preferences (at once, on the calling thread, which must be the
    // main one) and shows the normal image.
    static std::shared_ptr<StatusMenuController> make(Collaborators collaborators);
    ~StatusMenuController();
    StatusMenuController(const StatusMenuController&) = delete;
    StatusMenuController& operator=(const StatusMenuController&) = delete;

    void setChangeObserver(ui::ChangeObserver observer);

    // nullptr for an unknown name.
    const ui::ControlState* control(std::string_view name) const;
    const ui::ControlState& statusItem() const { return statusItem_; }
    const std::string& statusItemImage() const { return statusItemImage_; }
    const ui::ControlState& enrollmentItem() const { return enrollmentItem_; }
    MenuItemState enrollmentItemState() const { return enrollmentItemState_; }
    const ui::ControlState& showORhideCorvaneVorn() const { return showORhideCorvaneVorn_; }
    const ui::ControlState& serviceAccountStatus() const { return serviceAccountStatus_; }
    const ui::ControlState& openCorvaneVorn() const { return openCorvaneVorn_; }
    const ui::ControlState& uninstallCorvaneVorn() const { return uninstallCorvaneVorn_; }

    // "menuWillOpen:": the first item and the service-account line, from the current states.
    void menuWillOpen();

    // The actions of the menu's items.
    void openCorvaneVornClicked();
    void showORhideCorvaneVornClicked();
    void uninstallCorvaneVornClicked();

    // What the three notifications run; public so that the toolkit's tests can call them.
    void updateStatusIcon();
    void changeStatusIconForRS();
    void changeStatusIconToNormal();

    // The menu line for a display state of the service account.
    static std::string serviceAccountTitle(const std::string& displayStatus);

  private:
    struct IconVisibility {
        bool visible;
        bool itemEnabled;
        const char* itemTitle;  // nullptr: unchanged
    };

    explicit StatusMenuController(Collaborators collaborators);

    void observe(const char* name, void (StatusMenuController::*handler)());
    // The visibility the preferences ask for; any thread.
    IconVisibility iconVisibility() const;
    void applyIconVisibility(const IconVisibility& visibility);
    void setStatusItemImage(const std::string& image);
    // Runs `change` on the main queue while the controller lives.
    void onMain(std::function<void(StatusMenuController&)> change);
    void setControl(ui::ControlState& control, const char* name, ui::ControlState next);
    bool hideIconLocked() const;

    Collaborators collaborators_;
    std::vector<ObserverToken> tokens_;  // set in make(), read in the destructor
    ui::ChangeObserver observer_;

    // Main thread only.
    ui::ControlState statusItem_;
    std::string statusItemImage_;
    ui::ControlState enrollmentItem_;
    MenuItemState enrollmentItemState_ = MenuItemState::off;
    ui::ControlState showORhideCorvaneVorn_;
    ui::ControlState serviceAccountStatus_;
    ui::ControlState openCorvaneVorn_;
    ui::ControlState uninstallCorvaneVorn_;
};

}  // namespace corvane
