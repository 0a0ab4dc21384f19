#include "platform/ui/qt/QtApplication.h"

#include <utility>

namespace corvane::ui::qt {

QtApplication::QtApplication(std::shared_ptr<WindowLayer> windows, RecordingApplication::Sink sink,
                             DispatchQueue& mainQueue,
                             std::shared_ptr<UserNotificationCenter> notifications)
    : windows_(std::move(windows)),
      notifications_(std::move(notifications)),
      platformAnswers_(std::move(sink), mainQueue) {}

void QtApplication::setActivationPolicy(ActivationPolicy policy) {
    platformAnswers_.setActivationPolicy(policy);
    windows_->setActivationPolicy(policy);
}

void QtApplication::setNotificationDelegate(const std::string& name) {
    platformAnswers_.setNotificationDelegate(name);
}

void QtApplication::requestNotificationAuthorization(
    std::function<void(bool, std::optional<Error>)> completion) {
    if (!notifications_) {
        platformAnswers_.requestNotificationAuthorization(std::move(completion));
        return;
    }
    // Only written down: the centre answers.
    platformAnswers_.requestNotificationAuthorization(nullptr);
    notifications_->getNotificationSettings(
        [completion = std::move(completion)](NotificationAuthorizationStatus status) {
            if (completion) {
                completion(status == NotificationAuthorizationStatus::authorized, std::nullopt);
            }
        });
}

void QtApplication::registerForRemoteNotifications(TokenHandler onToken, FailureHandler onFailure) {
    platformAnswers_.registerForRemoteNotifications(std::move(onToken), std::move(onFailure));
}

FullDiskAccessStatus QtApplication::fullDiskAccessStatus() {
    return platformAnswers_.fullDiskAccessStatus();
}

void QtApplication::requestFullDiskAccess() {
    platformAnswers_.requestFullDiskAccess();
}

void QtApplication::requestMicrophoneAccess(std::function<void(bool)> completion) {
    platformAnswers_.requestMicrophoneAccess(std::move(completion));
}

void QtApplication::setURLEventHandler(URLEventHandler handler) {
    platformAnswers_.setURLEventHandler(std::move(handler));
}

}  // namespace corvane::ui::qt
