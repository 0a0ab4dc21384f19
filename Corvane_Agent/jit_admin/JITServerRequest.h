#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
class NotificationCenter;
}

// A user's request for administrator rights, or for more time in a running session, on its way to
// the management server as a "LiveJitRequest" device-service request. The user name is the
// console user's, taken by the caller from the session, never from a form.
namespace corvane::jit {

// Posted without object or user information on the thread of the server's reply.
inline constexpr const char* kDismissCreateJITRequestController =
    "dismissCreateJITRequestController";
inline constexpr const char* kErrorInCreatingJITRequest = "errorInCreatingJITRequest";

// What a request needs beyond the service. The referenced centre must outlive the service.
struct JITRequestServices {
    // MDMService::post of the agent.
    std::function<void(const std::string& endpoint, const std::string& xmlBody,
                       const std::string& sourceFunction, MDMService::PostCompletion completion)>
        post;
    // The identity settings; "" for no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    UuidSource uuids = UuidSource::random();
    // The computer's name; none when it has none.
    std::function<std::optional<std::string>()> computerName;
    NotificationCenter& notifications;
};

// The fields of one request document.
struct LiveJitRequestFields {
    std::int32_t durationInMinutes = 0;
    std::string userName;
    std::string reason;
    std::string deviceId;
    std::string jitId;
    std::string name;
    Clock::TimePoint requestedAt;
    bool isExtension = false;
    std::string customerId;
};

// The document: the declaration, then "Request" with its elements in the server's order; user
// name and reason as Base64 of their UTF-8 bytes, every other text escaped.
std::string liveJitRequestDocument(const LiveJitRequestFields& fields);

// "MM/dd/yyyy HH:mm:ss" in UTC, without a fraction of a second.
std::string utcRequestDateText(Clock::TimePoint instant);

}  // namespace corvane::jit
