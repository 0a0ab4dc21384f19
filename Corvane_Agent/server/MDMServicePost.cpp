#include <chrono>
#include <cstdio>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/server/HTTPService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/ServerLimits.h"

namespace corvane {

namespace {

constexpr const char* kEmptyResponsePhrase = "Response From Quarn Is Empty";

// "EEE, dd MMM yyyy HH:mm:ss 'GMT'" in the Gregorian calendar, English names, GMT.
std::string clientDate(Clock::TimePoint now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(seconds - days);
    char text[40];
    std::snprintf(text, sizeof(text), "%s, %02u %s %04d %02ld:%02ld:%02ld GMT",
                  kDays[std::chrono::weekday(days).c_encoding()], static_cast<unsigned>(date.day()),
                  kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

}  // namespace

void MDMService::post(const std::string& endpoint, const std::string& xmlBody,
                      const std::string& sourceFunction, PostCompletion completion) {
    const std::string name = Logger::trimmedFunctionName(sourceFunction);
    LOG_INFO("[" + name + "] Request: " + redactSecrets(xmlBody) + " at: " + endpoint + " ");

    HTTPService service(session_);
    const std::optional<Url> url = getBaseUrl(endpoint);
    if (!url) {
        LOG_ERROR("[" + name + "] Request URL Invalid");
        completion(Error{kInvalidRequestUrlDomain, 0, ""});
        return;
    }

    const HMACKeys keys = hmac_.snapshot();
    const std::string customerId = keys.isRunning && endpoint == kDeviceServicesEndpoint
                                       ? settings_(EncryptedSettingKey::custemerID)
                                       : std::string();
    std::string body = xmlBody;
    if (!customerId.empty()) {
        LOG_INFO("[" + name + "] HMAC is enabled. Setting headers");
        Result<std::string> enciphered = HMACService::encryptWithKeyAndIV(xmlBody, keys);
        if (!enciphered.ok()) {
            // Sending the plain body under the HMAC headers would put it on the wire in clear.
            LOG_ERROR("[" + name + "] Request not sent: " + errorDescription(enciphered.error()));
            trackResponse(false);
            completion(Error{kSomethingWentWrongDomain, 0, ""});
            return;
        }
        body = std::move(enciphered).value();
        const HMACRequestHeaders headers{uuids_.next(), clientDate(clock_.now())};
        const std::string digest = HMACService::sha256Hex(xmlBody);
        service.setHeader("UEM-Authorization",
                          getHMACPayload(url->absoluteString(), "POST", xmlBody, headers, keys,
                                         customerId, digest));
        service.setHeader("Content-Sha2", digest);
        service.setHeader("Content-Type", "application/octet-stream");
        service.setHeader("ClientDate", headers.dateText);
    } else {
        service.setHeader("Content-Type", "text/xml");
    }

    {
        std::lock_guard lock(postsMutex_);
        ++postsInFlight_;
    }
    service.post(*url, body,
                 [this, name, completion = std::move(completion)](Result<std::string> reply) {
                     handleReply(name, std::move(reply), completion);
                     // Notified under the lock: the destructor cannot return, and free the
                     // condition, before this ends.
                     std::lock_guard lock(postsMutex_);
                     if (--postsInFlight_ == 0) {
                         postsAnswered_.notify_all();
                     }
                 });
}

void MDMService::handleReply(const std::string& name, Result<std::string> reply,
                             const PostCompletion& completion) {
    if (!reply.ok()) {
        trackResponse(false);
        LOG_ERROR("[" + name + "] Response Error: " + errorDescription(reply.error()));
        completion(Error{kSomethingWentWrongDomain, 0, ""});
        return;
    }
    std::string text = std::move(reply).value();
    const HMACKeys now = hmac_.snapshot();
    if (now.isRunning && !text.empty()) {
        if (auto plain = HMACService::decryptWithKeyAndIV(text, now)) {
            trackResponse(true);
            text = std::move(*plain);
        } else {
            trackResponse(false);
        }
    }
    if (text.find(kEmptyResponsePhrase) != std::string::npos) {
        LOG_INFO(std::string("Failed due to: Optional(\"") + kEmptyResponsePhrase + "\")");
        completion(Error{kEmptyResponseDomain, 0, ""});
        return;
    }
    if (text.empty()) {
        LOG_INFO("[" + name + "] Response: (Empty response)");
        completion(std::string());
        return;
    }
    LOG_INFO("[" + name + "] Response: " + redactSecrets(text));
    completion(std::move(text));
}

void MDMService::trackResponse(bool success) {
    if (!hmac_.isRunning()) {
        return;
    }
    {
        std::lock_guard lock(failMutex_);
        if (success) {
            failCounter_ = 0;
            return;
        }
        if (++failCounter_ < server_limits::kMaxBackToBackFailures) {
            return;
        }
        failCounter_ = 0;
    }
    LOG_ERROR("Disabling HMAC service due to back to back fail request");
    hmac_.stop();
}

std::int64_t MDMService::failCounter() const {
    std::lock_guard lock(failMutex_);
    return failCounter_;
}

}  // namespace corvane
