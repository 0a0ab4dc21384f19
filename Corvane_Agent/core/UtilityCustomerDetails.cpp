#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/SettingsWriter.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/defaults/UserDefaults.h"

// Lines from the completions carry the operation's name.
#define CUSTOMER_DETAILS_LOG_INFO(function, message)                                         \
    ::corvane::Logger::shared().log(::corvane::LogLevel::INFO, __FILE__, function, __LINE__, \
                                    message)

namespace corvane {
namespace {

constexpr std::string_view kVendorID = "vendorID";
constexpr std::string_view kCustomerID = "custemerID";
constexpr std::string_view kServerPath = "ServerPath";
constexpr std::string_view kLAPS = "Corvane-LAPS";
constexpr std::array<std::string_view, 4> kRestoredKeys = {kVendorID, kCustomerID, kServerPath,
                                                           kLAPS};
constexpr std::array<std::string_view, 2> kEnrollmentKeys = {"EnrollmentType", "deviceId"};

constexpr std::string_view kRestoreFunction = "setCustomerDetailsInDefaults()";
constexpr std::string_view kRemoveFunction = "removeUserEnrollmentData()";

// A plist value back into the preferences: strict Base64 as it is, other text enciphered.
void restoreFromPlist(const std::string& key, const PlistValue& value) {
    CUSTOMER_DETAILS_LOG_INFO(kRestoreFunction, "The Value is: '" + plistDescription(value) + "'");
    const auto* text = value.getIf<PlistValue::Text>();
    if (text == nullptr) {
        return;
    }
    UserDefaults& defaults = UserDefaults::standard();
    if (isStrictBase64(*text)) {
        defaults.set(key, *text);
    } else if (const auto sealed = EncryptionManager::shared().encryptToBase64(*text)) {
        defaults.set(key, *sealed);
    } else {
        defaults.remove(key);
    }
}

void fallBack(const std::string& key, const SerialNumberSource& serialNumber,
              const EnrollmentProfileSource& enrollmentProfile) {
    const EncryptionManager& cipher = EncryptionManager::shared();
    if (key == kVendorID) {
        saveDataInPlist(key, cipher.encryptToBase64(serialNumber.getSerialNumber()).value_or(""));
    } else if (key == kCustomerID) {
        const auto details = enrollmentProfile.getEnrollmentProfileDetails();
        if (!details) {
            return;
        }
        const std::string server = cipher.encryptToBase64(details->serverAddress).value_or("");
        const std::string account = cipher.encryptToBase64(details->accountId).value_or("");
        saveDataInPlist(std::string(kServerPath), server);
        saveDataInPlist(std::string(kCustomerID), account);
    }
}

}  // namespace

void Utility::setCustomerDetailsInDefaults(const SerialNumberSource& serialNumber,
                                           const EnrollmentProfileSource& enrollmentProfile) {
    const std::string plistName(kSettingsPlistName);
    for (const auto restored : kRestoredKeys) {
        const std::string key(restored);
        PlistStore::shared().getValue(
            key, plistName,
            [&](std::optional<PlistValue> value, std::optional<PlistStoreError> /*error*/) {
                if (value) {
                    restoreFromPlist(key, *value);
                } else {
                    fallBack(key, serialNumber, enrollmentProfile);
                }
            });
    }
}

void Utility::removeUserEnrollmentData(EnrollmentTypeHolder& enrollmentType) {
    enrollmentType.setEnrollmentType(std::nullopt);
    UserDefaults& defaults = UserDefaults::standard();
    for (const auto key : kEnrollmentKeys) {
        defaults.remove(std::string(key));
    }
    const std::string plistName(kSettingsPlistName);
    for (const auto removed : kEnrollmentKeys) {
        const std::string key(removed);
        PlistStore::shared().removeKeyValuePair(
            key, plistName, [&key](std::optional<PlistStoreError> error) {
                CUSTOMER_DETAILS_LOG_INFO(kRemoveFunction,
                                          "status for " + key + ": " + debugDescription(error));
            });
    }
}

}  // namespace corvane
