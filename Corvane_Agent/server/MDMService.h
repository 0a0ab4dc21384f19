#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpSession.h"
#include "platform/url/Url.h"

// The agent's device-service client: every device-service request (post), the address of each,
// the "UEM-Authorization" value of HMAC mode and the key handshake.
//
// Thread-safety: every member may be called from any thread at once. One mutex guards the failure
// counter, the only state a call changes; it lives in memory only and starts at 0 at every launch.
// Another counts the posts in flight, which the destructor waits for.
namespace corvane {

// The two per-request texts of a signed request.
struct HMACRequestHeaders {
    std::string nonce;     // a fresh upper-case UUID
    std::string dateText;  // the "ClientDate" text
};

class MDMService {
  public:
    enum class MsgType {
        Handshake,
        ApplicationData,
        Job,
        DynamicJob,
        CustomFieldManagement,
        DataAnalytics,
        DeviceInfo,
        Admission,
        CorvaneLaps,
        RenewCertificate,
    };
    enum class SubMsgType {
        DeviceHandshake,
        PutApplicationData,
        GetNextJob,
        JobProgressAck,
        JobAck,
        GetCustomAttributes,
        LiveJitRequest,
        set_custom_property_value,
        GetS3SignedURL,
        UpdateDeviceName,
        ComplianceJobResponse,
        DeregisterVorn,
        GetIpAddress,
        GetEAMAppDetails,
        UpdateLapsAccount,
    };
    static std::string_view rawValue(MsgType type);
    static std::string_view rawValue(SubMsgType type);

    static constexpr const char* kDeviceServicesEndpoint = "/deviceservices.ashx";
    // Failure domains of handshake (code 0).
    static constexpr const char* kNoCustomerDomain = "error";
    static constexpr const char* kHandshakeInvalidUrlDomain = "handshake failed due to Invalid URL";
    static constexpr const char* kSomethingWentWrongDomain = "Something went wrong";
    static constexpr const char* kInvalidHandshakeReplyDomain = "Invalid handshake reply";

    // The identity settings (Utility::getValue in the agent): "" for no value.
    using SettingsReader = std::function<std::string(EncryptedSettingKey)>;

    // `clock` dates signed requests and must outlive the service.
    MDMService(HMACService& hmac, std::shared_ptr<http::Session> session, SettingsReader settings,
               UuidSource uuids, Clock& clock = Clock::system());
    // Waits until the replies to the posts in flight have been handled, completions included:
    // they use the service and `hmac`. Must not run inside a post's completion.
    ~MDMService();
    MDMService(const MDMService&) = delete;
    MDMService& operator=(const MDMService&) = delete;

    // The instance the wiring installed with setShared(); used before that, it stops the
    // process (a programming error).
    static MDMService& shared();
    static void setShared(std::shared_ptr<MDMService> service);

    // The stored server path with `endpoint` appended unchanged; nothing (logged) when there is
    // no server path or the result is no absolute http or https address.
    std::optional<Url> getBaseUrl(std::string_view endpoint) const;

    // The "UEM-Authorization" value: "hmacsha512-corvane-v1 ", the Base64 HMAC-SHA512 of the
    // canonical request text and ";" (left out when there is no signature), then the Base64 of
    // the info text. Signed with the mode's current key.
    std::string getHMACPayload(std::string_view url, std::string_view method, std::string_view body,
                               const HMACRequestHeaders& headers, std::string_view serverGuid,
                               std::string_view customerId) const;
    // The same on one snapshot of the mode (its GUID is the one sent), with the body's SHA-256
    // already computed (HMACService::sha256Hex), so that a request digests its body once.
    static std::string getHMACPayload(std::string_view url, std::string_view method,
                                      std::string_view body, const HMACRequestHeaders& headers,
                                      const HMACKeys& keys, std::string_view customerId,
                                      std::string_view bodySha256Hex);

    // Sends the key handshake (plain, not logged) and completes exactly once: with the reply's
    // Key, IV and ServerPathGuid, or a failure. Failures found before sending complete on the
    // caller's thread, the others on the HTTP session's callback queue.
    void handshake(const std::string& exponent, const std::string& modulus,
                   HMACService::HandshakeCompletion completion) const;

    // The handshake request text for these values ("" for no device ID leaves DeviceID out).
    static std::string handshakeRequest(const std::string& customerId,
                                        const std::string& handshakeGuid,
                                        const std::string& deviceId, const std::string& exponent,
                                        const std::string& modulus);

    // Device-service requests (MDMServicePost.cpp).
    // Failure domains of post (code 0); transport failures give kSomethingWentWrongDomain.
    static constexpr const char* kInvalidRequestUrlDomain = "Invalid Request URL";
    static constexpr const char* kEmptyResponseDomain = "Response From Quarn Is Empty";
    using PostCompletion = std::function<void(Result<std::string>)>;
    // Sends `xmlBody` to the server path + `endpoint` ("" for the server path itself) and
    // completes exactly once with the reply text (deciphered while HMAC mode runs) or a failure.
    // HMAC mode signs and enciphers requests to kDeviceServicesEndpoint when a customer ID is
    // stored; every other request goes plain. The completion runs on the session's callback
    // queue, or inside the call when no address can be built or the body cannot be enciphered
    // (then nothing is sent). `sourceFunction` up to its first "(" tags the log lines, which
    // show every secret as "****".
    void post(const std::string& endpoint, const std::string& xmlBody,
              const std::string& sourceFunction, PostCompletion completion);
    // While HMAC mode runs, counts back-to-back failed replies; the tenth in a row stops the mode
    // (its keychain items go) and the count starts again. A success resets it.
    void trackResponse(bool success);
    std::int64_t failCounter() const;

  private:
    // Deciphers and logs a post's reply, then completes it.
    void handleReply(const std::string& name, Result<std::string> reply,
                     const PostCompletion& completion);

    HMACService& hmac_;
    const std::shared_ptr<http::Session> session_;
    const SettingsReader settings_;
    const UuidSource uuids_;
    Clock& clock_;

    mutable std::mutex failMutex_;
    std::int64_t failCounter_ = 0;  // guarded by failMutex_

    std::mutex postsMutex_;
    std::condition_variable postsAnswered_;
    int postsInFlight_ = 0;  // guarded by postsMutex_
};

}  // namespace corvane
