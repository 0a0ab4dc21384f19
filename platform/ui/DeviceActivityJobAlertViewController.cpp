#include "platform/ui/DeviceActivityJobAlertViewController.h"

#include <utility>

#include "platform/ui/NotificationLimits.h"

namespace corvane::ui {

namespace limits = device_activity_alert;

namespace {

ControlState labelShowing(std::string text) {
    ControlState control;
    control.text = std::move(text);
    return control;
}

ControlState buttonHidden(bool hidden) {
    ControlState control;
    control.hidden = hidden;
    return control;
}

}  // namespace

std::shared_ptr<DeviceActivityJobAlertViewController> DeviceActivityJobAlertViewController::create(
    DeviceActivityAlert alert, Collaborators collaborators) {
    return std::shared_ptr<DeviceActivityJobAlertViewController>(
        new DeviceActivityJobAlertViewController(std::move(alert), std::move(collaborators)));
}

DeviceActivityJobAlertViewController::DeviceActivityJobAlertViewController(
    DeviceActivityAlert alert, Collaborators collaborators)
    : alert_(std::move(alert)),
      collaborators_(std::move(collaborators)),
      counterDown_(alert_.counterDown) {}

void DeviceActivityJobAlertViewController::setChangeObserver(ChangeObserver observer) {
    observer_ = std::move(observer);
}

ContentSize DeviceActivityJobAlertViewController::mainViewSize() const {
    const int multiplier = alert_.windowSize == AlertSize::large ? limits::kLargeMultiplier : 1;
    return ContentSize{limits::kDefaultWidth * multiplier, limits::kDefaultHeight * multiplier};
}

void DeviceActivityJobAlertViewController::viewDidLoad() {
    setControl(alertType_, kAlertType, labelShowing(alert_.alertTypeValue));
    setControl(alertMsg_, kAlertMsg, labelShowing(alert_.alertMsgValue));
    if (alert_.autoDismiss) {
        collaborators_.mainQueue.async([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->startCountdown();
            }
        });
    } else {
        setControl(windowTitle_, kWindowTitle,
                   labelShowing(alert_.alertTitle.value_or(limits::kUntitled)));
    }
    const bool credentialForm = alert_.isFromUserCred;
    setControl(okButton_, kOkButton, buttonHidden(credentialForm));
    setControl(cancelButton_, kCancelButton, buttonHidden(credentialForm));
    setControl(mainOkButton_, kMainOkButton, buttonHidden(!credentialForm));
}

void DeviceActivityJobAlertViewController::viewDidAppear() {
    resizable_ = false;
    if (observer_ && presented_) {
        observer_(kResizable);
    }
}

void DeviceActivityJobAlertViewController::okBtnPressed() {
    dismissAlert();
}

void DeviceActivityJobAlertViewController::cancelBtnPressed() {
    dismissAlert();
}

void DeviceActivityJobAlertViewController::onClickMainOkButton() {
    collaborators_.mainQueue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->dismissAlert();
        }
    });
}

void DeviceActivityJobAlertViewController::startCountdown() {
    // The timer submits each tick to the main queue; the first one at once.
    countTimer_ = DispatchTimer::repeating(collaborators_.clock, collaborators_.mainQueue,
                                           notification_limits::kAlertCountdownTick, true,
                                           [weak = weak_from_this()] {
                                               if (auto self = weak.lock()) {
                                                   self->countdownTick();
                                               }
                                           });
}

void DeviceActivityJobAlertViewController::countdownTick() {
    const std::string title = alert_.isFromUserCred ? std::string(limits::kUntitled)
                                                    : std::string(limits::kCountdownTitle) + " (" +
                                                          std::to_string(counterDown_) + ")";
    setControl(windowTitle_, kWindowTitle, labelShowing(title));
    --counterDown_;
    if (counterDown_ >= 0) {
        return;
    }
    if (countTimer_) {
        countTimer_->cancel();
        countTimer_.reset();
    }
    if (!presented_) {
        return;
    }
    if (collaborators_.countdownEnded) {
        collaborators_.countdownEnded();
    }
    dismissAlert();
}

void DeviceActivityJobAlertViewController::dismissAlert() {
    if (!presented_) {
        return;
    }
    presented_ = false;
    if (collaborators_.dismiss) {
        collaborators_.dismiss();
    }
}

void DeviceActivityJobAlertViewController::setControl(ControlState& control, const char* name,
                                                      ControlState next) {
    if (control == next) {
        return;
    }
    control = std::move(next);
    if (observer_ && presented_) {
        observer_(name);
    }
}

}  // namespace corvane::ui
