#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/ui/TabPage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ControlState.h"

// The agent's main window "Corvane Agent": a tab view with the Status, Settings and App Store
// tabs, the just-in-time administrator tab while the preferences show it, and the uninstaller
// password asked for every time the user enters the Settings tab.
namespace corvane {

namespace main_tab {

inline constexpr const char* kStatusLabel = "Status";
inline constexpr const char* kSettingsLabel = "Settings";
inline constexpr const char* kAppStoreLabel = "App Store";
inline constexpr const char* kJITLabel = "Corvane JIT Admin";

// A text preference: absent or exactly kJITShown shows the just-in-time tab.
inline constexpr const char* kJITHiddenKey = "IsJITAccesHidden";
inline constexpr const char* kJITShown = "False";

// A Boolean, and the hash text of core's uninstaller_password, both written by the settings job
// and the push dispatch; the uninstaller reads the same keys.
inline constexpr const char* kEnablePasswordKey = "EnableUninstallerPassword";
inline constexpr const char* kPasswordKey = "Password";

inline constexpr const char* kPasswordTitle = "Password Required";
inline constexpr const char* kPasswordDetail =
    "Please enter correct password to access the settings.";
inline constexpr const char* kOK = "OK";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kPasswordPlaceholder = "Enter password";
inline constexpr double kPasswordFieldWidth = 240;
inline constexpr double kPasswordFieldHeight = 22;
inline constexpr const char* kIncorrectTitle = "Incorrect Password";
inline constexpr const char* kIncorrectDetail =
    "The password you entered is incorrect.\nPlease try again.";
inline constexpr const char* kDismissed = "Dismissed password alert.";

// The response of an alert's first button; every other button answers something else.
inline constexpr int kFirstButtonResponse = 1000;

}  // namespace main_tab

// Makes the page of an identifier; nullptr when it cannot, and the tab then has no content.
using PageFactory = std::function<std::shared_ptr<TabPage>(std::string_view identifier)>;

// Placeholders for the Status, Settings, App Store and just-in-time pages; nothing for any other
// identifier.
PageFactory placeholderPages();

// One tab. Tabs are told apart by identity, not by label.
struct TabItem {
    std::string label;
    std::shared_ptr<TabPage> page;  // nullptr: no content
};

struct SecureTextField {
    double width = 0;
    double height = 0;
    std::string placeholder;
};

// A warning alert: its buttons in order (the first takes Return) and, for the password, a
// secure text field below the texts that starts empty.
struct TabAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    std::optional<SecureTextField> secureField;
};

// What the tab view needs of the toolkit beyond its tabs. Main thread only.
class MainTabPresenter {
  public:
    virtual ~MainTabPresenter() = default;

    // The application has a key window to hang a sheet on.
    virtual bool hasKeyWindow() const = 0;
    // A sheet on the key window; its end comes back through
    // MainTabViewController::handlePasswordResponse with the field's text.
    virtual void presentPasswordSheet(const TabAlert& alert) = 0;
    // An application-modal alert; its end is not reported.
    virtual void presentAlert(const TabAlert& alert) = 0;
};

// The view model of the main window's tab view. The toolkit shows tabViewItems() in order with
// selectedTabViewItem() selected, and hands every selection the user makes to
// selectTabViewItem(), which answers whether it took place (the toolkit has no veto of its own).
//
// Thread-safety: main thread only. The one entry from other threads is the preference observer,
// which only queues updateJITTab() on the main queue, holding the controller weakly.
class MainTabViewController : public std::enable_shared_from_this<MainTabViewController> {
  public:
    // Names passed to the change observer.
    static constexpr const char* kTabViewItems = "tabViewItems";
    static constexpr const char* kSelectedTabViewItem = "selectedTabViewItem";

    // Every reference must outlive the controller.
    struct Collaborators {
        MainTabPresenter& presenter;
        PageFactory pages;
        UserDefaults& preferences;
        DispatchQueue& mainQueue;
    };

    // Builds the three fixed tabs; nothing is selected before viewDidLoad().
    static std::shared_ptr<MainTabViewController> make(Collaborators collaborators);
    ~MainTabViewController();
    MainTabViewController(const MainTabViewController&) = delete;
    MainTabViewController& operator=(const MainTabViewController&) = delete;

    void setChangeObserver(ui::ChangeObserver observer);

    // Adds or leaves out the just-in-time tab, follows the preferences from now on and selects
    // the Status tab.
    void viewDidLoad();

    const std::vector<std::shared_ptr<TabItem>>& tabViewItems() const { return items_; }
    const std::shared_ptr<TabItem>& selectedTabViewItem() const { return selected_; }
    // Its index in tabViewItems(); none while nothing is selected.
    std::optional<std::size_t> indexOfSelectedTabViewItem() const;
    const std::shared_ptr<TabItem>& tabSettings() const { return tabSettings_; }
    const std::shared_ptr<TabItem>& tabAppStore() const { return tabAppStore_; }
    const std::shared_ptr<TabItem>& jitAccess() const { return jitAccess_; }
    const std::shared_ptr<TabItem>& lastTab() const { return lastTab_; }
    bool isAllowToEnterSettingScreen() const { return isAllowToEnterSettingScreen_; }

    // A selection, the user's or the controller's own: it passes the gate first. False when the
    // gate refused it or the item is not a tab of the view.
    bool selectTabViewItem(const std::shared_ptr<TabItem>& item);
    bool selectTabViewItemAtIndex(std::size_t index);

    // "tabView(_:shouldSelect:)": the Settings tab's password gate. May present the sheet.
    bool shouldSelect(const std::shared_ptr<TabItem>& item);

    // Shows or removes the just-in-time tab by "IsJITAccesHidden".
    void updateJITTab();
    void addJITTab();
    void removeJITTab();

    // The password sheet's end: `response` kFirstButtonResponse for "OK", `password` the field's
    // text (a secret: compared, never kept or logged).
    void handlePasswordResponse(int response, const std::string& password);

    // "EnableUninstallerPassword" stored as the Boolean true and some value under "Password".
    static bool isSettingsPasswordEnabled(const UserDefaults& preferences);
    // True when "Password" holds no text; otherwise whether `password` matches its hash.
    static bool isPasswordCorrect(const UserDefaults& preferences, std::string_view password);
    static TabAlert makePasswordAlert();
    static TabAlert makeIncorrectPasswordAlert();

  private:
    explicit MainTabViewController(Collaborators collaborators);

    std::shared_ptr<TabItem> makeTab(const char* label, const char* pageIdentifier) const;
    bool contains(const std::shared_ptr<TabItem>& item) const;
    void observePreferenceChanges();
    void showPasswordAlert();
    void restorePreviousTab();
    void notify(const char* name);

    Collaborators collaborators_;
    ui::ChangeObserver observer_;
    std::optional<UserDefaults::ObserverToken> preferenceObserver_;

    std::vector<std::shared_ptr<TabItem>> items_;
    std::shared_ptr<TabItem> selected_;
    const std::shared_ptr<TabItem> tabStatus_;
    const std::shared_ptr<TabItem> tabSettings_;
    const std::shared_ptr<TabItem> tabAppStore_;
    bool isAllowToEnterSettingScreen_ = false;
    std::shared_ptr<TabItem> jitAccess_;
    std::shared_ptr<TabItem> lastTab_;
};

}  // namespace corvane
