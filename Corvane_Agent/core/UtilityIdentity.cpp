#include <array>
#include <span>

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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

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
    if (!isUtf8(*plain)) {
        return {};
    }
    return std::string(plain->begin(), plain->end());
}

}  // namespace corvane
