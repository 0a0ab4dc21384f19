#include "Corvane_Agent/login_plugin/AzureADManager.h"

#include <utility>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/Utf8.h"

namespace corvane::login {

namespace {

// Preference key -> details key.
constexpr std::pair<const char*, const char*> kIdentityKeys[] = {
    {"AADDeviceID", "AADDeviceId"},
    {"AADTenantID", "AADTenantId"},
    {"AADUserName", "AADUserName"},
};

constexpr const char* kAllKeys[] = {"AADClientID", "EnableAADConditionalAccess",
                                    "AADTenantID", "AADDeviceID",
                                    "AADUserName", "AADConditionalAccessConfig"};

AzureADManager::Details readAADDetails() {
    UserDefaults& defaults = UserDefaults::standard();
    AzureADManager::Details details;
    for (const auto& [preferenceKey, detailsKey] : kIdentityKeys) {
        const auto stored = defaults.object(preferenceKey);
        const auto* text = stored ? stored->getIf<PlistValue::Text>() : nullptr;
        const auto data = base64Decode(text ? *text : std::string());
        // Nothing to decipher: no cipher text is empty.
        if (!data || data->empty()) {
            continue;
        }
        const auto plain = EncryptionManager::shared().decrypt(*data);
        if (!plain) {
            continue;
        }
        std::string value(plain->begin(), plain->end());
        details[detailsKey] = utf8::isValid(value) ? std::move(value) : std::string();
    }
    return details;
}

}  // namespace

void AzureADManager::getAADDetails(std::function<void(Details)> completion) {
    DispatchQueue::global().async(
        [completion = std::move(completion), details = readAADDetails()]() mutable {
            completion(std::move(details));
        });
}

void AzureADManager::clearAADConfiguration() {
    UserDefaults& defaults = UserDefaults::standard();
    for (const char* key : kAllKeys) {
        if (defaults.string(key)) {
            defaults.remove(key);
        }
    }
    defaults.synchronize();
}

void AzureADManager::getAADDeviceID(int, std::function<void(bool)> completion) {
    completion(false);
}

}  // namespace corvane::login
