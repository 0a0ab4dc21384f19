#include "Corvane_Agent/core/NotificationCenterUtil.h"

#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/UtilityLimits.h"

namespace corvane {

namespace {

namespace limits = notification_center_util;

Error notificationError(int code, std::string description) {
    return Error{limits::kErrorDomain, code, std::move(description)};
}

Error invalidInput(const std::string& reason) {
    return notificationError(limits::kInvalidInput, "Invalid input: " + reason);
}

// Nothing but white space and line ends, as Unicode counts them.
bool isBlank(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            return false;
        }
    }
    return true;
}

// The first characters of a version-4 UUID are random hexadecimal digits.
std::string uuidPrefix() {
    std::array<unsigned char, utility_limits::kNotificationIdentifierSuffixLength / 2> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(device() & 0xFF);
        }
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string madeUpIdentifier(Clock::TimePoint now) {
    // Whole seconds and the fraction apart: nanoseconds since 1970 do not fit a double exactly.
    const auto since1970 = now.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since1970);
    const double seconds = static_cast<double>(whole.count()) +
                           std::chrono::duration<double>(since1970 - whole).count();
    return "Notification-" + StringUtil::decimalText(seconds) + "-" + uuidPrefix();
}

Clock::Duration delayOf(double timeInterval) {
    const std::chrono::duration<double> longest = utility_limits::kLongestNotificationDelay;
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(std::min(timeInterval, longest.count())));
}

void fail(DispatchQueue& mainQueue, Error error,
          const NotificationCenterUtil::Completion& completion) {
    LOG_ERROR("Notification failed: " + error.description);
    if (completion) {
        mainQueue.async([error = std::move(error), completion] { completion(error); });
    }
}

}  // namespace

NotificationCenterUtil::NotificationCenterUtil(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void NotificationCenterUtil::showNotificationWithBody(const std::string& title,
                                                      const std::optional<std::string>& body,
                                                      const std::optional<std::string>& identifier,
                                                      double timeInterval, Completion completion) {
    if (isBlank(title)) {
        fail(collaborators_.mainQueue, invalidInput("Title cannot be empty"), completion);
        return;
    }
    // NaN is no interval either.
    if (!(timeInterval >= 0)) {
        fail(collaborators_.mainQueue, invalidInput("Time interval cannot be negative"),
             completion);
        return;
    }
    // A copy, so that the answer does not depend on this object's lifetime.
    checkNotificationPermissionStatus(
        [util = *this, title, body, identifier, timeInterval,
         completion = std::move(completion)](bool authorized) mutable {
            if (!authorized) {
                fail(util.collaborators_.mainQueue,
                     notificationError(limits::kPermissionNotGranted,
                                       "Notification permission not granted"),
                     completion);
                return;
            }
            util.scheduleNotificationInternal(title, body, identifier, timeInterval,
                                              std::move(completion));
        });
}

void NotificationCenterUtil::checkNotificationPermissionStatus(
    std::function<void(bool authorized)> completion) {
    collaborators_.center->getNotificationSettings(
        [&mainQueue = collaborators_.mainQueue,
         completion = std::move(completion)](ui::NotificationAuthorizationStatus status) {
            const bool authorized = status == ui::NotificationAuthorizationStatus::authorized;
            mainQueue.async([completion, authorized] {
                LOG_INFO(std::string("Notification permission status: ") +
                         (authorized ? "authorized" : "not authorized"));
                completion(authorized);
            });
        });
}

void NotificationCenterUtil::scheduleNotificationInternal(
    const std::string& title, const std::optional<std::string>& body,
    const std::optional<std::string>& identifier, double timeInterval, Completion completion) {
    ui::NotificationRequest request;
    request.content.title = title;
    if (body && !isBlank(*body)) {
        request.content.body = *body;
    }
    request.identifier =
        identifier ? *identifier : madeUpIdentifier(collaborators_.currentLocalDate());
    std::string scheduled =
        "Successfully scheduled notification '" + title + "' with ID '" + request.identifier + "'";
    if (timeInterval > 0) {
        request.delay = delayOf(timeInterval);
        scheduled += " (delayed by " + StringUtil::decimalText(timeInterval) + "s)";
    }
    collaborators_.center->add(std::move(request), [&mainQueue = collaborators_.mainQueue, title,
                                                    scheduled = std::move(scheduled),
                                                    completion = std::move(completion)](
                                                       std::optional<Error> error) {
        mainQueue.async([title, scheduled, completion, error = std::move(error)] {
            if (error) {
                LOG_ERROR("Failed to schedule notification '" + title + "': " + error->description);
                if (completion) {
                    completion(notificationError(
                        limits::kSchedulingFailed,
                        "Failed to schedule notification: " + error->description));
                }
                return;
            }
            LOG_INFO(scheduled);
            if (completion) {
                completion(std::nullopt);
            }
        });
    });
}

}  // namespace corvane
