#include "Corvane_Agent/shell/SettingsTabViewController.h"

#include <iostream>
#include <utility>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "platform/syslog/SystemLog.h"
#include "platform/url/Url.h"

namespace corvane {

namespace {

constexpr const char* kServerPathKey = "ServerPath";
constexpr const char* kDeviceNameKey = "DeviceName";
constexpr const char* kUnenrollVisibleKey = "IsUnenrollButtonVisible";
constexpr const char* kOrganisationKey = "OrganisationName";
constexpr const char* kModernRemoteKey = "RemotePermissionStatusForFlutterAgent";
constexpr const char* kSilentlyKey = "RemoteSupportSilently";
constexpr const char* kDenyByAdminKey = "DenyByAdmin";
constexpr const char* kRefreshNotification = "refresh";
constexpr int kConsentOptions = 4;
constexpr double kConfirmationWidth = 250;
constexpr double kConfirmationHeight = 65;
constexpr double kNoticeHeight = 45;

constexpr std::array<const char*, 5> kTooltips = {
    "Location Tracking will utilize Location Services. To enable it - System Settings > Privacy "
    "& Security > Location Services > Corvane Agent > Enable",
    "Remote Support will utilize Accessibility and Screen Recording access. To enable it - "
    "System Settings > Privacy & Security > Accessibility & Screen Recording > Corvane Agent > "
    "Enable",
    "Remote Support will utilize Screen Recording access. To enable it - System Settings > "
    "Privacy & Security > Screen Recording > Corvane Remote Support > Enable",
    "Full Disk Access required to install .dmg file. To enable it - System Settings > Privacy & "
    "Security > Full Disk Access > Corvane Agent > Enable",
    "Notification Permissions are required to display Corvane notifications. To enable it - "
    "System Settings > Notifications > Corvane Agent > Enable.",
};

std::string trimmed(const std::string& text) {
    constexpr const char* kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::shared_ptr<SettingsTabViewController> SettingsTabViewController::make(
    Collaborators collaborators) {
    return std::shared_ptr<SettingsTabViewController>(
        new SettingsTabViewController(std::move(collaborators)));
}

SettingsTabViewController::SettingsTabViewController(Collaborators collaborators)
    : TabPage(main_tab::kSettingsPage), c_(std::move(collaborators)) {
    for (std::size_t i = 0; i < permissions_.size(); ++i) {
        permissions_[i].tooltip = kTooltips[i];
    }
}

SettingsTabViewController::~SettingsTabViewController() {
    for (const auto token : observers_) {
        c_.notifications.removeObserver(token);
    }
}

void SettingsTabViewController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void SettingsTabViewController::changed() {
    if (observer_) {
        observer_("settings");
    }
}

void SettingsTabViewController::onMain(std::function<void(SettingsTabViewController&)> work) {
    c_.mainQueue.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
            self->changed();
        }
    });
}

void SettingsTabViewController::viewDidLoad() {
    const auto observe = [this](const char* name, void (SettingsTabViewController::*action)()) {
        observers_.push_back(c_.notifications.addObserver(
            name, nullptr, [weak = weak_from_this(), action](const Notification&) {
                if (const auto self = weak.lock()) {
                    ((*self).*action)();
                }
            }));
    };
    observe(settings_tab::kChangeDeviceName, &SettingsTabViewController::refreshDeviceNameLabel);
    serverPath_ = Utility::getValue(EncryptedSettingKey::serverPath);
    version_ = c_.sources.appVersion ? c_.sources.appVersion() : "";
    updateUnenrollVisibility();
    observe(settings_tab::kShowOrHideUnenrollment,
            &SettingsTabViewController::updateUnenrollVisibility);
    changed();
}

void SettingsTabViewController::viewWillAppear() {
    const int state = c_.enrollment->isEnrolled();
    renameRowHeight_ =
        state == EnrollmentService::kNotEnrolled ? 0 : settings_tab::kRenameRowHeight;
    if (!c_.enrollment->deviceNameString().empty()) {
        refreshDeviceNameLabel();
    }
    serverPath_ = Utility::getValue(EncryptedSettingKey::serverPath);
    // Only a machine that is not enrolled may be pointed at another server: an enrolled one
    // that merely cannot reach its server (2) or is being checked (3) keeps its server.
    serverPathEditable_ = state == EnrollmentService::kNotEnrolled;
    refreshPermissionStatus();
    c_.mainQueue.asyncAfter(
        c_.clock,
        std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double>(settings_tab::kPermissionRecheckDelay)),
        [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->refreshPermissionStatus();
            }
        });
    const int option = c_.consent->getCurrentRemoteSupportOption();
    consentIndex_ = option >= 0 && option < kConsentOptions ? option : 0;
    updateUnenrollVisibility();
    refreshDeviceNameLabel();
    changed();
}

void SettingsTabViewController::setServerPathText(std::string text) {
    if (serverPathEditable_) {
        serverPath_ = std::move(text);
    }
}

std::string SettingsTabViewController::normalisedServerPath(const std::string& text) {
    const std::string path = trimmed(text);
    if (path.empty()) {
        return "";
    }
    const auto url = Url::parse(path);
    return url && !url->scheme().empty() ? path : "https://" + path;
}

void SettingsTabViewController::viewWillDisappear() {
    if (!serverPathEditable_) {
        return;
    }
    serverPath_ = normalisedServerPath(serverPath_);
    if (const auto stored = EncryptionManager::shared().encryptToBase64(serverPath_)) {
        c_.preferences.set(kServerPathKey, PlistValue(*stored));
    } else {
        c_.preferences.remove(kServerPathKey);
    }
    changed();
}

void SettingsTabViewController::refreshDeviceNameLabel() {
    onMain([](SettingsTabViewController& me) {
        me.deviceName_ = me.c_.enrollment->deviceNameString();
    });
}

void SettingsTabViewController::updateUnenrollVisibility() {
    const bool shown = c_.preferences.string(kUnenrollVisibleKey).value_or("") == "true";
    onMain([shown](SettingsTabViewController& me) {
        me.unenrollRowHeight_ =
            shown && me.c_.enrollment->isEnrolled() == EnrollmentService::kEnrolled
                ? settings_tab::kUnenrollRowHeight
                : 0;
    });
}

bool SettingsTabViewController::isRemoteSupportAllowed() const {
    if (!c_.sources.screen) {
        return false;
    }
    const auto windows = c_.sources.screen->windowNames();
    if (!windows) {
        return false;
    }
    for (const auto& name : *windows) {
        // A window without a name means the screen's contents are not readable.
        if (!name) {
            return false;
        }
    }
    return c_.sources.screen->isTrustedForAccessibility();
}

void SettingsTabViewController::setPermission(Permission which, bool enabled) {
    permissions_[static_cast<std::size_t>(which)].enabled = enabled;
}

void SettingsTabViewController::refreshPermissionStatus() {
    setPermission(Permission::location,
                  c_.sources.isLocationAuthorized && c_.sources.isLocationAuthorized());
    setPermission(Permission::remoteSupport, isRemoteSupportAllowed());
    setPermission(Permission::modernRemoteSupport,
                  c_.preferences.boolean(kModernRemoteKey).value_or(false));
    setPermission(Permission::fullDiskAccess,
                  c_.sources.application && c_.sources.application->fullDiskAccessStatus() ==
                                                ui::FullDiskAccessStatus::authorized);
    changed();
    if (c_.sources.userNotifications) {
        c_.sources.userNotifications->getNotificationSettings(
            [weak = weak_from_this()](ui::NotificationAuthorizationStatus status) {
                if (const auto self = weak.lock()) {
                    self->onMain([status](SettingsTabViewController& me) {
                        me.setPermission(Permission::notification,
                                         status == ui::NotificationAuthorizationStatus::authorized);
                    });
                }
            });
    }
}

void SettingsTabViewController::onChangeRemoteSupportAlertPopup(int index) {
    systemlog::info("Index of Selected Item " + std::to_string(index));
    if (index < 0 || index >= kConsentOptions) {
        return;
    }
    c_.preferences.set(kSilentlyKey, PlistValue(std::string(index == 0 ? "" : kSilentlyKey)));
    if (index == 1) {
        c_.preferences.set(kDenyByAdminKey, PlistValue(false));
    }
    consentIndex_ = index;
    c_.consent->setRemoteSupportOption(index);
}

void SettingsTabViewController::didTapOnModernRemoteSupportInfo() {
    LOG_INFO("[NEXTGEN V2] Modern Remote Info button clicked");
}

void SettingsTabViewController::handleGesture() {
    c_.presenter.presentRenameSheet(weak_from_this());
}

void SettingsTabViewController::editDeviceNameBtnPressed() {
    if (c_.sources.isNetworkReachable && c_.sources.isNetworkReachable()) {
        c_.presenter.presentRenameSheet(weak_from_this());
    } else {
        loadNoInternetPopupOnSettingTab();
    }
}

void SettingsTabViewController::editDeviceNameVC(EditDeviceNameViewController&,
                                                 const std::string& deviceName,
                                                 bool settingNamePassed) {
    if (!settingNamePassed) {
        LOG_INFO("edit name failed in EditDeviceNameViewController");
        loadNoInternetPopupOnSettingTab();
        return;
    }
    LOG_INFO("Received value from EditDeviceNameViewController: " + deviceName);
    onMain([deviceName](SettingsTabViewController& me) {
        me.deviceName_ = deviceName;
        me.c_.enrollment->setDeviceNameString(deviceName);
        me.c_.preferences.set(kDeviceNameKey, PlistValue(deviceName));
        me.c_.notifications.post(kRefreshNotification);
    });
}

void SettingsTabViewController::loadNoInternetPopupOnSettingTab() {
    onMain([](SettingsTabViewController& me) {
        SettingsAlert alert;
        alert.messageText = settings_tab::kNoInternetMessage;
        alert.informativeText = settings_tab::kNoInternetDetail;
        alert.buttons = {"OK"};
        me.c_.presenter.runAlert(alert, [](int response) {
            LOG_INFO(response == kSettingsFirstButton ? "OK clicked loadNoInternetPopup"
                                                      : "Alert closed loadNoInternetPopup");
        });
    });
}

void SettingsTabViewController::unenrollBtnPressed() {
    showUnenrollConfirmation();
}

void SettingsTabViewController::showUnenrollConfirmation() {
    const std::string organisation = c_.preferences.string(kOrganisationKey).value_or("");
    const bool reachable = c_.sources.isNetworkReachable && c_.sources.isNetworkReachable();
    SettingsAlert alert;
    alert.accessoryWidth = kConfirmationWidth;
    if (reachable) {
        alert.messageText = settings_tab::kUnenrollMessage;
        alert.accessoryHeight = kConfirmationHeight;
        alert.accessory = {
            {"By unenrolling device, your device will no longer be managed by ", 11, false},
            {organisation, 12, true},
            {" and may remove access to organization data, managed apps,and deployed profiles.", 11,
             false}};
        alert.buttons = {"OK", "Cancel"};
    } else {
        alert.accessoryHeight = kNoticeHeight;
        alert.accessory = {{settings_tab::kNotConnectedText, 11, false}};
        alert.buttons = {"OK"};
    }
    c_.presenter.runAlert(alert, [weak = weak_from_this(), reachable](int response) {
        const bool ok = response == kSettingsFirstButton;
        std::cout << (ok ? "OK clicked" : "Alert closed") << std::endl;
        const auto self = weak.lock();
        if (self && ok && reachable) {
            self->c_.enrollment->unernrollDeviceFromServer();
        }
    });
}

}  // namespace corvane
