#include "Corvane_Agent/shell/StatusMenuController.h"

#include <filesystem>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

ui::ControlState titled(std::string text) {
    ui::ControlState state;
    state.text = std::move(text);
    return state;
}

// Tells the user why "Uninstall" did nothing; its one button only closes it.
class UninstallerAlert : public ui::WarningAlert {
  public:
    explicit UninstallerAlert(std::string informativeText)
        : informativeText_(std::move(informativeText)) {}
    std::string messageText() const override { return status_menu::kUninstallerAlertTitle; }
    std::string informativeText() const override { return informativeText_; }
    std::string buttonTitle() const override { return "OK"; }
    void alertDidEnd(bool) override {}

  private:
    const std::string informativeText_;
};

}  // namespace

std::shared_ptr<StatusMenuController> StatusMenuController::make(Collaborators collaborators) {
    std::shared_ptr<StatusMenuController> controller(
        new StatusMenuController(std::move(collaborators)));
    controller->observe(status_menu::kUpdateStatusIcon, &StatusMenuController::updateStatusIcon);
    controller->observe(status_menu::kIconForRemoteSupport,
                        &StatusMenuController::changeStatusIconForRS);
    controller->observe(status_menu::kIconToNormal,
                        &StatusMenuController::changeStatusIconToNormal);
    controller->applyIconVisibility(controller->iconVisibility());
    controller->setStatusItemImage(status_menu::kNormalImage);
    return controller;
}

StatusMenuController::StatusMenuController(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      enrollmentItem_(titled(status_menu::kOffline)),
      showORhideCorvaneVorn_(titled(status_menu::kHideIcon)),
      serviceAccountStatus_(titled(status_menu::kAccountNotCreated)),
      openCorvaneVorn_(titled(status_menu::kOpenAgent)),
      uninstallCorvaneVorn_(titled(status_menu::kUninstallAgent)) {
    serviceAccountStatus_.hidden = true;
}

StatusMenuController::~StatusMenuController() {
    for (const ObserverToken token : tokens_) {
        collaborators_.notifications.removeObserver(token);
    }
}

void StatusMenuController::observe(const char* name, void (StatusMenuController::*handler)()) {
    std::weak_ptr<StatusMenuController> weak = weak_from_this();
    tokens_.push_back(collaborators_.notifications.addObserver(
        name, nullptr, [weak, handler](const Notification&) {
            if (const auto controller = weak.lock()) {
                ((*controller).*handler)();
            }
        }));
}

void StatusMenuController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

const ui::ControlState* StatusMenuController::control(std::string_view name) const {
    return ui::findControl(name, {
                                     {kStatusItem, &statusItem_},
                                     {kEnrollmentItem, &enrollmentItem_},
                                     {kShowORhideCorvaneVorn, &showORhideCorvaneVorn_},
                                     {kServiceAccountStatus, &serviceAccountStatus_},
                                     {kOpenCorvaneVorn, &openCorvaneVorn_},
                                     {kUninstallCorvaneVorn, &uninstallCorvaneVorn_},
                                 });
}

void StatusMenuController::setControl(ui::ControlState& control, const char* name,
                                      ui::ControlState next) {
    ui::updateControl(control, name, std::move(next), observer_);
}

void StatusMenuController::onMain(std::function<void(StatusMenuController&)> change) {
    std::weak_ptr<StatusMenuController> weak = weak_from_this();
    collaborators_.mainQueue.async([weak, change = std::move(change)] {
        if (const auto controller = weak.lock()) {
            change(*controller);
        }
    });
}

bool StatusMenuController::hideIconLocked() const {
    return collaborators_.preferences.boolean(status_menu::kEnableHideIcon).value_or(false);
}

StatusMenuController::IconVisibility StatusMenuController::iconVisibility() const {
    if (hideIconLocked()) {
        return IconVisibility{false, false, nullptr};
    }
    const bool shown =
        collaborators_.preferences.boolean(status_menu::kShowInTaskBar).value_or(true);
    return IconVisibility{shown, true, shown ? status_menu::kHideIcon : status_menu::kShowIcon};
}

void StatusMenuController::applyIconVisibility(const IconVisibility& visibility) {
    ui::ControlState item = showORhideCorvaneVorn_;
    item.enabled = visibility.itemEnabled;
    if (visibility.itemTitle != nullptr) {
        item.text = visibility.itemTitle;
    }
    setControl(showORhideCorvaneVorn_, kShowORhideCorvaneVorn, std::move(item));
    ui::ControlState icon = statusItem_;
    icon.hidden = !visibility.visible;
    setControl(statusItem_, kStatusItem, std::move(icon));
}

void StatusMenuController::setStatusItemImage(const std::string& image) {
    if (statusItemImage_ == image) {
        return;
    }
    statusItemImage_ = image;
    if (observer_) {
        observer_(kStatusItemImage);
    }
}

void StatusMenuController::updateStatusIcon() {
    const IconVisibility visibility = iconVisibility();
    onMain([visibility](StatusMenuController& self) { self.applyIconVisibility(visibility); });
}

void StatusMenuController::changeStatusIconForRS() {
    onMain([](StatusMenuController& self) {
        self.setStatusItemImage(status_menu::kRemoteSupportImage);
    });
}

void StatusMenuController::changeStatusIconToNormal() {
    const auto remote = collaborators_.remoteSupport ? collaborators_.remoteSupport() : nullptr;
    if (remote && remote->hasOpenSocketOrPeer()) {
        return;
    }
    if (collaborators_.allowSleep) {
        collaborators_.allowSleep();
    }
    onMain([](StatusMenuController& self) { self.setStatusItemImage(status_menu::kNormalImage); });
}

std::string StatusMenuController::serviceAccountTitle(const std::string& displayStatus) {
    if (displayStatus == status_menu::kWithSecureToken) {
        return status_menu::kAccountCreated;
    }
    if (displayStatus == status_menu::kDisabled) {
        return status_menu::kAccountDisabled;
    }
    return status_menu::kAccountNotCreated;
}

void StatusMenuController::menuWillOpen() {
    const int enrolled = collaborators_.isEnrolled ? collaborators_.isEnrolled() : -1;
    // The state first: the change observer reads it with the title.
    if (enrolled == 1) {
        enrollmentItemState_ = MenuItemState::on;
        setControl(enrollmentItem_, kEnrollmentItem, titled(status_menu::kOnline));
    } else if (enrolled == 0) {
        enrollmentItemState_ = MenuItemState::mixed;
        setControl(enrollmentItem_, kEnrollmentItem, titled(status_menu::kNotEnrolled));
    } else {
        enrollmentItemState_ = MenuItemState::off;
        setControl(enrollmentItem_, kEnrollmentItem, titled(status_menu::kOffline));
    }

    const std::string displayStatus =
        collaborators_.serviceAccount
            ? collaborators_.serviceAccount->serviceAccountStatusForDisplay()
            : std::string();
    ui::ControlState line = titled(serviceAccountTitle(displayStatus));
    line.hidden = enrolled != 1 || displayStatus == status_menu::kWithSecureToken;
    setControl(serviceAccountStatus_, kServiceAccountStatus, std::move(line));
}

void StatusMenuController::openCorvaneVornClicked() {
    ui::WindowLayer& windows = collaborators_.windows;
    if (!windows.hasWindowTitled(kAgentWindowTitle)) {
        windows.showMainWindow();
    }
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.bringWindowsToFront(kAgentWindowTitle);
    windows.activateIgnoringOtherApps();
}

void StatusMenuController::showORhideCorvaneVornClicked() {
    if (hideIconLocked()) {
        return;
    }
    const bool visible = statusItem_.hidden;
    collaborators_.preferences.set(status_menu::kShowInTaskBar, PlistValue(visible));
    applyIconVisibility(
        IconVisibility{visible, true, visible ? status_menu::kHideIcon : status_menu::kShowIcon});
}

void StatusMenuController::uninstallCorvaneVornClicked() {
    const std::filesystem::path uninstaller = paths::resolve(status_menu::kUninstallerPath);
    std::error_code error;
    if (!std::filesystem::exists(uninstaller, error)) {
        LOG_INFO(status_menu::kUninstallerMissing);
        collaborators_.windows.presentWarningAlert(
            std::make_shared<UninstallerAlert>("The uninstaller is not installed at \"" +
                                               uninstaller.string() +
                                               "\". Ask your IT administrator to remove "
                                               "Corvane Agent from this computer."),
            ui::AlertPresentation::modal);
        return;
    }
    if (const auto failure = collaborators_.launcher.launchApplication(uninstaller)) {
        LOG_ERROR("Could not start the uninstaller: " + failure->description);
        collaborators_.windows.presentWarningAlert(
            std::make_shared<UninstallerAlert>("The uninstaller at \"" + uninstaller.string() +
                                               "\" could not be started: " + failure->description),
            ui::AlertPresentation::modal);
    }
}

}  // namespace corvane
