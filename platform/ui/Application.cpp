#include "platform/ui/Application.h"

#include <utility>

namespace corvane::ui {

std::string_view fullDiskAccessStatusName(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::notDetermined:
            return "notDetermined";
        case FullDiskAccessStatus::denied:
            return "denied";
        case FullDiskAccessStatus::authorized:
            return "authorized";
        case FullDiskAccessStatus::limited:
            return "limited";
    }
    return "notDetermined";
}

RecordingApplication::RecordingApplication(Sink sink, DispatchQueue& mainQueue)
    : sink_(std::move(sink)), mainQueue_(mainQueue) {}

void RecordingApplication::record(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    if (sink_) {
        sink_("[UI] " + call);
    }
}

void RecordingApplication::setActivationPolicy(ActivationPolicy policy) {
    record("setActivationPolicy(" + std::string(activationPolicyName(policy)) + ")");
}

void RecordingApplication::setNotificationDelegate(const std::string& name) {
    record("setNotificationDelegate(" + name + ")");
}

void RecordingApplication::requestNotificationAuthorization(
    std::function<void(bool, std::optional<Error>)> completion) {
    record("requestNotificationAuthorization(alert, sound, badge)");
    if (completion) {
        completion(false, std::nullopt);
    }
}

void RecordingApplication::registerForRemoteNotifications(TokenHandler /*onToken*/,
                                                          FailureHandler onFailure) {
    record("registerForRemoteNotifications(badge, sound, alert)");
    mainQueue_.async([onFailure = std::move(onFailure)] {
        if (onFailure) {
            onFailure(Error{"PushRegistration", 3010, kPushUnavailable});
        }
    });
}

FullDiskAccessStatus RecordingApplication::fullDiskAccessStatus() {
    FullDiskAccessStatus status;
    {
        std::lock_guard lock(mutex_);
        status = fullDiskAccess_;
    }
    record("fullDiskAccessStatus() -> " + std::string(fullDiskAccessStatusName(status)));
    return status;
}

void RecordingApplication::requestFullDiskAccess() {
    record("requestFullDiskAccess()");
}

void RecordingApplication::requestMicrophoneAccess(std::function<void(bool)> completion) {
    record("requestMicrophoneAccess(audio)");
    if (completion) {
        completion(false);
    }
}

void RecordingApplication::setURLEventHandler(URLEventHandler handler) {
    {
        std::lock_guard lock(mutex_);
        urlHandler_ = std::move(handler);
    }
    record("setURLEventHandler(GURL, GURL)");
}

void RecordingApplication::setFullDiskAccessStatus(FullDiskAccessStatus status) {
    std::lock_guard lock(mutex_);
    fullDiskAccess_ = status;
}

std::vector<std::string> RecordingApplication::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingApplication::deliverURLEvent(std::optional<std::string> url) {
    URLEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = urlHandler_;
    }
    if (handler) {
        handler(std::move(url));
    }
}

}  // namespace corvane::ui
