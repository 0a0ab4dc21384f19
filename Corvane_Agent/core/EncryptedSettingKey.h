#pragma once

#include <optional>
#include <string_view>

namespace corvane {

// The identity settings of the agent's preferences domain, in their fixed order. Most are kept as
// Base64 text of the stored-data cipher; "DeviceToken" and "ChipInfo" are kept plain.
enum class EncryptedSettingKey {
    serverPath,      // "ServerPath"
    custemerID,      // "custemerID"
    deviceId,        // "deviceId"
    vendorID,        // "vendorID"
    deviceToken,     // "DeviceToken"
    chipInfo,        // "ChipInfo"
    enrollmentType,  // "EnrollmentType"
    corvaneLAPS,     // "Corvane-LAPS"
};

// The preference key.
std::string_view rawValue(EncryptedSettingKey key);

// The key whose preference key is exactly `raw` (case-sensitive); none for any other text.
std::optional<EncryptedSettingKey> encryptedSettingKeyFromRawValue(std::string_view raw);

}  // namespace corvane
