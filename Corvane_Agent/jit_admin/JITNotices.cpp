// The service's notices to the user: status notifications, the floating alert and the session
// countdown window; and its plain store calls.
#include <chrono>
#include <cstdio>
#include <utility>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/NotificationCenterUtil.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/jit_admin/NSAlertUtil.h"

namespace corvane::jit {

namespace {

constexpr double kAlertSeconds = 10;
constexpr const char* kCountdownMessage = "You are admin user now";
constexpr const char* kCountdownTitle = "Remaining Just-In-Time Admin Access duration";

bool is(const std::string& status, JITStatus expected) {
    return status == rawValue(expected);
}

// Seconds since 1970 with their fraction.
std::string secondsSince1970(Clock::TimePoint instant) {
    const double seconds = std::chrono::duration<double>(instant.time_since_epoch()).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

}  // namespace

std::pair<std::string, std::string> JITService::notificationContent(const std::string& status,
                                                                    std::int32_t duration,
                                                                    const std::string& adminMessage,
                                                                    std::int64_t leftTime) {
    const std::string minutes = std::to_string(duration);
    const std::string reason = ". Reason \u2013 " + adminMessage;
    if (is(status, JITStatus::ACTIVE)) {
        return {"JIT Request Approved",
                "Your request for Just-In-Time Admin Access is approved for " + minutes +
                    " Minutes" + reason};
    }
    if (is(status, JITStatus::SCHEDULED)) {
        return {"JIT Request Scheduled",
                "Your request for Just-In-Time Admin Access is scheduled for " + minutes +
                    " Minutes" + reason};
    }
    if (is(status, JITStatus::RESUMED)) {
        return {"JIT Access Resumed", "You have " + DateUtil::durationText(leftTime) +
                                          " remaining for your Just-In-Time Admin Access session."};
    }
    if (is(status, JITStatus::REVOKED)) {
        return {"JIT Access Revoked",
                "Your Just-In-Time Admin Access is revoked by your IT Admin" + reason};
    }
    if (is(status, JITStatus::COMPLETED)) {
        return {"JIT Access Completed",
                "Your Just-In-Time Admin Access duration of " + minutes + " Minutes is completed."};
    }
    if (is(status, JITStatus::PAUSED)) {
        return {"JIT Access Paused",
                "Your Just-In-Time Admin Access session has been paused" + reason};
    }
    if (is(status, JITStatus::EXPIRED)) {
        return {"JIT Access Expired", "Your Just-In-Time Admin Access is expired."};
    }
    if (is(status, JITStatus::DENIED)) {
        return {"JIT Request Denied",
                "Your request for Just-In-Time Admin Access is denied" + reason};
    }
    return {"JIT Notification", adminMessage};
}

void JITService::showNotificationInNotificationCentre(const std::string& status,
                                                      std::int32_t duration,
                                                      const std::string& adminMessage,
                                                      std::int64_t leftTime) {
    auto [title, body] = notificationContent(status, duration, adminMessage, leftTime);
    const std::string identifier = "JIT-" + status + "-" + secondsSince1970(now_->getCurrentDate());
    NotificationCenterUtil notices(NotificationCenterUtil::Collaborators{
        userNotifications_, [now = now_] { return now->getCurrentDate(); }, *mainQueue_});
    notices.showNotificationWithBody(
        title, body, identifier, 0, [title = title](const std::optional<Error>& error) {
            if (error) {
                LOG_ERROR("Error scheduling JIT notification: " + error->description);
            } else {
                LOG_INFO("JIT notification scheduled: " + title);
            }
        });
    if (!is(status, JITStatus::PAUSED)) {
        NSAlertUtil::showAlert(std::move(title), std::move(body), kAlertSeconds);
    }
}

void JITService::showSessionCountdown(std::int64_t leftTime, const std::string& jitId,
                                      const std::string& users) {
    mainQueue_->async([weak = ownerWeak(), leftTime, jitId, users] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& countdown = self->timerNotify();
        if (countdown) {
            countdown->cancelAllNotifications();
        }
        countdown = std::make_unique<TimerNotificationUtil>();
        countdown->showTimerNotification(
            kCountdownMessage, kCountdownTitle, static_cast<double>(leftTime),
            "jit-" + jitId + "-notification",
            [users] { LOG_INFO("JIT session completed for user: " + users); });
    });
}

void JITService::closeSessionCountdown() {
    mainQueue_->async([weak = ownerWeak()] {
        const auto self = weak.lock();
        if (self && self->timerNotify()) {
            self->timerNotify()->cancelAllNotifications();
            self->timerNotify().reset();
        }
    });
}

void JITService::updateJITStatus(const std::string& jitId, const std::string& status,
                                 std::function<void()> then) {
    store().updateStatusInDB(jitId, status, [then = std::move(then)](bool success) {
        LOG_INFO(std::string("updateStatusInDB success: ") + (success ? "true" : "false"));
        if (then) {
            then();
        }
    });
}

void JITService::countDeviceRequests(std::function<void(std::size_t)> completion) {
    store().countDeviceRequests([completion = std::move(completion)](Result<std::size_t> count) {
        if (!count) {
            LOG_ERROR("countDeviceRequests: Failed to count device requests: " +
                      count.error().description);
            completion(0);
            return;
        }
        completion(*count);
    });
}

}  // namespace corvane::jit
