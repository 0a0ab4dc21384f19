#include <array>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {

namespace {

using namespace std::string_view_literals;

constexpr std::array kRawValues = {
    "ServerPath"sv,  "custemerID"sv, "deviceId"sv,       "vendorID"sv,
    "DeviceToken"sv, "ChipInfo"sv,   "EnrollmentType"sv, "Corvane-LAPS"sv,
};

}  // namespace

std::string_view rawValue(EncryptedSettingKey key) {
    return kRawValues.at(static_cast<std::size_t>(key));
}

std::optional<EncryptedSettingKey> encryptedSettingKeyFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == raw) {
            return static_cast<EncryptedSettingKey>(i);
        }
    }
    return std::nullopt;
}

std::string Utility::getValue(EncryptedSettingKey key) {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string preference(rawValue(key));
    if (key == EncryptedSettingKey::deviceToken || key == EncryptedSettingKey::chipInfo) {
        return defaults.string(preference).value_or("");
    }

    const EncryptionManager& cipher = EncryptionManager::shared();
    const bool isServerPath = key == EncryptedSettingKey::serverPath;
    const std::string& defaultServerPath = AgentConfig::shared().defaultServerPath;
    if (isServerPath && !defaults.object(preference)) {
        if (const auto stored = cipher.encryptToBase64(defaultServerPath)) {
            defaults.set(preference, *stored);
        } else {
            defaults.remove(preference);
        }
    }

    const std::string stored = defaults.string(preference).value_or("");
    const auto cipherBytes = base64Decode(stored);
    if (!cipherBytes) {
        return stored;
    }
    const auto plain = cipher.decrypt(*cipherBytes);
    if (!plain) {
        return isServerPath ? defaultServerPath : std::string();
    }
    if (!isValidUtf8(*plain)) {
        return {};
    }
    return std::string(plain->begin(), plain->end());
}

}  // namespace corvane
