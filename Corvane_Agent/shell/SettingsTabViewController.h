#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/DeviceNameEditSheet.h"
#include "Corvane_Agent/shell/MainTabViewController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/screen/ScreenAccess.h"
#include "platform/ui/Application.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/UserNotifications.h"

namespace corvane {

class EnrollmentService;

namespace settings_tab {

inline constexpr const char* kChangeDeviceName = "changeDeviceNameInSettingTab";
inline constexpr const char* kShowOrHideUnenrollment = "showOrHideUnenrollmentInSettingTab";
inline constexpr const char* kEnabled = "Enabled";
inline constexpr const char* kDisabled = "Disabled";
inline constexpr double kRenameRowHeight = 82;
inline constexpr double kUnenrollRowHeight = 104;
// Seconds after the tab appears at which the permissions are read again.
inline constexpr double kPermissionRecheckDelay = 1.0;

inline constexpr const char* kNoInternetMessage = "Unable to connect to the internet.";
inline constexpr const char* kNoInternetDetail =
    "Your device is currently unable to establish an internet connection. Kindly verify Network "
    "Settings and try again.";
inline constexpr const char* kUnenrollMessage = "Are you sure want to proceed with this action?";
inline constexpr const char* kNotConnectedText =
    "Unable to perform unenrollment since the device is not connected to the Internet. Please "
    "try again later.";

}  // namespace settings_tab

// The five permissions, in the order the tab shows them.
enum class Permission {
    location,
    remoteSupport,
    modernRemoteSupport,
    fullDiskAccess,
    notification
};

struct PermissionState {
    bool enabled = false;
    std::string tooltip;  // of the info button beside it
};

// A piece of the alert's accessory text: the system font at `size` points, bold or not.
struct TextRun {
    std::string text;
    double size = 11;
    bool bold = false;
};

// A warning alert run as a sheet; its first button takes Return. The accessory, when there is
// one, is a non-editable, borderless text of that size, centred.
struct SettingsAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    double accessoryWidth = 0;
    double accessoryHeight = 0;
    std::vector<TextRun> accessory;
};

// The response of an alert's first button.
inline constexpr int kSettingsFirstButton = 1000;

class SettingsTabPresenter {
  public:
    virtual ~SettingsTabPresenter() = default;
    // The rename sheet "EditDeviceNameViewController", reporting to `delegate`.
    virtual void presentRenameSheet(std::weak_ptr<EditDeviceNameDelegate> delegate) = 0;
    // Runs the alert as a sheet; `completion` gets the response of the button that ended it.
    virtual void runAlert(const SettingsAlert& alert,
                          std::function<void(int response)> completion) = 0;
};

// The remote-support consent option: 0 Allow, 1 Deny, 2 Prompt, 3 AllowSilently.
class ConsentOption {
  public:
    virtual ~ConsentOption() = default;
    virtual int getCurrentRemoteSupportOption() = 0;
    virtual void setRemoteSupportOption(int option) = 0;
};

// Where the tab reads the permissions, the network and the version.
struct SettingsSources {
    std::function<bool()> isLocationAuthorized;
    std::shared_ptr<screen::ScreenAccess> screen;
    std::shared_ptr<ui::Application> application;
    std::shared_ptr<ui::UserNotificationCenter> userNotifications;
    // The default route's flags read at once: Reachable set and ConnectionRequired clear.
    std::function<bool()> isNetworkReachable;
    std::function<std::string()> appVersion;
};

// The view model of the Settings tab: the server path (editable only while not enrolled), the
// version, the device name and its rename sheet, five permission states, the remote-support
// consent option and the unenroll row. The view shows the getters and calls the actions; it
// redraws on the change observer's calls.
//
// Thread-safety: main thread only, except the notifications it observes and the notification
// settings' answer, which post their work to the main loop.
class SettingsTabViewController : public TabPage,
                                  public EditDeviceNameDelegate,
                                  public std::enable_shared_from_this<SettingsTabViewController> {
  public:
    // Every reference must outlive the controller.
    struct Collaborators {
        std::shared_ptr<EnrollmentService> enrollment;
        UserDefaults& preferences;
        DispatchQueue& mainQueue;
        Clock& clock;
        NotificationCenter& notifications;
        SettingsTabPresenter& presenter;
        std::shared_ptr<ConsentOption> consent;
        SettingsSources sources;
    };

    static std::shared_ptr<SettingsTabViewController> make(Collaborators collaborators);
    ~SettingsTabViewController() override;
    SettingsTabViewController(const SettingsTabViewController&) = delete;
    SettingsTabViewController& operator=(const SettingsTabViewController&) = delete;

    // Called with "settings" after every change the view shows.
    void setChangeObserver(ui::ChangeObserver observer);

    void viewDidLoad();
    void viewWillAppear();
    // Stores the server path when the field was editable as the tab was shown.
    void viewWillDisappear();

    const std::string& serverPath() const { return serverPath_; }
    bool isServerPathEditable() const { return serverPathEditable_; }
    // The user's typing into the server-path field; ignored while it is read-only.
    void setServerPathText(std::string text);
    const std::string& version() const { return version_; }
    const std::string& deviceName() const { return deviceName_; }
    bool isRenameRowShown() const { return renameRowHeight_ > 0; }
    double renameRowHeight() const { return renameRowHeight_; }
    bool isUnenrollRowShown() const { return unenrollRowHeight_ > 0; }
    double unenrollRowHeight() const { return unenrollRowHeight_; }
    int selectedConsentIndex() const { return consentIndex_; }
    const PermissionState& permission(Permission which) const {
        return permissions_[static_cast<std::size_t>(which)];
    }

    // Actions.
    void editDeviceNameBtnPressed();
    void handleGesture();
    void onChangeRemoteSupportAlertPopup(int index);
    void didTapOnModernRemoteSupportInfo();
    void unenrollBtnPressed();
    void editDeviceNameVC(EditDeviceNameViewController& sheet, const std::string& deviceName,
                          bool settingNamePassed) override;

    void refreshPermissionStatus();
    void updateUnenrollVisibility();
    void refreshDeviceNameLabel();

    // "https://" before a trimmed text without a scheme; "" for blanks.
    static std::string normalisedServerPath(const std::string& text);

  private:
    explicit SettingsTabViewController(Collaborators collaborators);
    void onMain(std::function<void(SettingsTabViewController&)> work);
    void loadNoInternetPopupOnSettingTab();
    void showUnenrollConfirmation();
    bool isRemoteSupportAllowed() const;
    void setPermission(Permission which, bool enabled);
    void changed();

    Collaborators c_;
    ui::ChangeObserver observer_;
    std::vector<ObserverToken> observers_;
    std::string serverPath_;
    bool serverPathEditable_ = false;
    std::string version_;
    std::string deviceName_;
    double renameRowHeight_ = settings_tab::kRenameRowHeight;
    double unenrollRowHeight_ = 0;
    int consentIndex_ = 0;
    std::array<PermissionState, 5> permissions_;
};

}  // namespace corvane
