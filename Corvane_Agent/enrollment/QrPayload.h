#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The deciphered payload of an enrollment QR code: one JSON object in UTF-8, and the checks that
// decide whether a code is meant for this platform. Pure functions; safe from any thread.
namespace corvane {

namespace qr_payload {

// `qrPayloadFormat` values.
inline constexpr const char* kOldFormat = "old";
inline constexpr const char* kNewFormat = "new";

// The platform a new-form code must name, compared exactly.
inline constexpr const char* kPlatform = "macOS";

// `qrDeviceNameType` values of the new form.
inline constexpr const char* kSetManually = "SetManually";
inline constexpr const char* kUseMac = "UseMac";
inline constexpr const char* kUseSerialNumber = "UseSerialNumber";
inline constexpr const char* kUseSystemGenerated = "UseSystemGenerated";

}  // namespace qr_payload

// The members the agent reads. A text member that is missing or not a JSON string is "".
struct QrPayload {
    std::string qrCodeId;        // "QRCodeId"
    std::string customerId;      // "CustomerId"
    std::string serverPath;      // "ServerPath", as written
    std::string groupPath;       // "GroupPath"
    std::string groupId;         // "GroupId"
    std::string platform;        // "Platform": empty in the old form
    std::string deviceNameType;  // "DeviceNameType"
    // "IsAndroidAllowed": none when missing or not an integer number (a text, a fraction, a
    // boolean, null).
    std::optional<std::int64_t> isAndroidAllowed;

    bool operator==(const QrPayload&) const = default;
};

// None when the bytes are not UTF-8 JSON or the top-level value is not an object.
std::optional<QrPayload> parseQrPayload(std::span<const std::uint8_t> plaintext);

struct QrPlatformCheck {
    std::string payloadFormat;  // qr_payload::kOldFormat or kNewFormat
    bool accepted = false;
};

// New form (a "Platform"): accepted when it is exactly "macOS". Old form (no "Platform"): accepted
// when "IsAndroidAllowed" is an integer other than 1.
QrPlatformCheck checkQrPlatform(const QrPayload& payload);

// The server path to enroll with: "ServerPath" trimmed of white space and line ends at both ends,
// prefixed with "https://" unless the text as written already reads as an address with a scheme.
// An "http" scheme becomes "https": the identity and every later request must not travel in
// clear.
std::string completeQrServerPath(std::string_view serverPath);

}  // namespace corvane
