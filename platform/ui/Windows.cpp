#include "platform/ui/Windows.h"

#include <algorithm>

#include "platform/syslog/SystemLog.h"

namespace corvane::ui {

std::string_view activationPolicyName(ActivationPolicy policy) {
    switch (policy) {
        case ActivationPolicy::regular:
            return "regular";
        case ActivationPolicy::accessory:
            return "accessory";
        case ActivationPolicy::prohibited:
            return "prohibited";
    }
    return "regular";
}

std::optional<AlertSize> alertSizeFromRawValue(std::string_view rawValue) {
    if (rawValue == "lg") {
        return AlertSize::large;
    }
    if (rawValue == "sm") {
        return AlertSize::small;
    }
    return std::nullopt;
}

RecordingWindowLayer::RecordingWindowLayer(Clock& clock, std::string mainWindowTitle)
    : clock_(clock), mainWindowTitle_(std::move(mainWindowTitle)) {}

void RecordingWindowLayer::record(std::string what) {
    steps_.push_back(Step{std::move(what), clock_.now()});
}

bool RecordingWindowLayer::hasWindowTitled(std::string_view title) const {
    std::lock_guard lock(mutex_);
    return std::find(openWindows_.begin(), openWindows_.end(), title) != openWindows_.end();
}

bool RecordingWindowLayer::showMainWindow() {
    std::lock_guard lock(mutex_);
    record("showMainWindow");
    if (!mainWindowLoadable_) {
        return false;
    }
    if (std::find(openWindows_.begin(), openWindows_.end(), mainWindowTitle_) ==
        openWindows_.end()) {
        openWindows_.push_back(mainWindowTitle_);
    }
    return true;
}

void RecordingWindowLayer::setActivationPolicy(ActivationPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
    record("setActivationPolicy(" + std::string(activationPolicyName(policy)) + ")");
}

void RecordingWindowLayer::bringWindowsToFront(std::string_view title) {
    std::lock_guard lock(mutex_);
    record("bringWindowsToFront(" + std::string(title) + ")");
}

void RecordingWindowLayer::activateIgnoringOtherApps() {
    std::lock_guard lock(mutex_);
    record("activateIgnoringOtherApps");
}

bool RecordingWindowLayer::mainTabAcceptsAlertResults() const {
    std::lock_guard lock(mutex_);
    return mainTabAcceptsAlertResults_;
}

void RecordingWindowLayer::presentDeviceActivityAlert(const DeviceActivityAlert& alert) {
    {
        std::lock_guard lock(mutex_);
        record("presentDeviceActivityAlert");
        alerts_.push_back(alert);
    }
    systemlog::info("Alert " + alert.alertTypeValue + ": " + alert.alertMsgValue);
}

void RecordingWindowLayer::presentRemoteSupportPrompt(std::shared_ptr<ConsentPrompt> prompt) {
    std::lock_guard lock(mutex_);
    record("presentRemoteSupportPrompt");
    consentPrompts_.push_back(std::move(prompt));
}

void RecordingWindowLayer::presentServiceAccountSetUp(
    std::shared_ptr<ServiceAccountSetUpWindow> window) {
    std::lock_guard lock(mutex_);
    record("presentServiceAccountSetUp");
    setUpWindows_.push_back(std::move(window));
}

void RecordingWindowLayer::presentUserCredentialSheet(std::shared_ptr<UserCredentialSheet> sheet) {
    std::lock_guard lock(mutex_);
    record("presentUserCredentialSheet");
    credentialSheets_.push_back(std::move(sheet));
}

void RecordingWindowLayer::presentWarningAlert(std::shared_ptr<WarningAlert> alert,
                                               AlertPresentation presentation) {
    std::lock_guard lock(mutex_);
    record(presentation == AlertPresentation::sheet ? "presentWarningAlert(sheet)"
                                                    : "presentWarningAlert(modal)");
    systemlog::info("Alert " + alert->messageText() + ": " + alert->informativeText());
    warningAlerts_.push_back({std::move(alert), presentation});
}

std::vector<RecordingWindowLayer::PresentedWarningAlert> RecordingWindowLayer::warningAlerts()
    const {
    std::lock_guard lock(mutex_);
    return warningAlerts_;
}

std::vector<std::shared_ptr<UserCredentialSheet>> RecordingWindowLayer::credentialSheets() const {
    std::lock_guard lock(mutex_);
    return credentialSheets_;
}

std::vector<std::shared_ptr<ServiceAccountSetUpWindow>> RecordingWindowLayer::setUpWindows() const {
    std::lock_guard lock(mutex_);
    return setUpWindows_;
}

std::vector<std::shared_ptr<ConsentPrompt>> RecordingWindowLayer::consentPrompts() const {
    std::lock_guard lock(mutex_);
    return consentPrompts_;
}

void RecordingWindowLayer::openWindow(std::string title) {
    std::lock_guard lock(mutex_);
    openWindows_.push_back(std::move(title));
}

void RecordingWindowLayer::setMainWindowLoadable(bool loadable) {
    std::lock_guard lock(mutex_);
    mainWindowLoadable_ = loadable;
}

void RecordingWindowLayer::setMainTabAcceptsAlertResults(bool accepts) {
    std::lock_guard lock(mutex_);
    mainTabAcceptsAlertResults_ = accepts;
}

std::vector<RecordingWindowLayer::Step> RecordingWindowLayer::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::vector<std::string> RecordingWindowLayer::stepNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& step : steps_) {
        names.push_back(step.what);
    }
    return names;
}

std::vector<DeviceActivityAlert> RecordingWindowLayer::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

std::optional<ActivationPolicy> RecordingWindowLayer::activationPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

}  // namespace corvane::ui
