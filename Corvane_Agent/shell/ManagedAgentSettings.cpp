#include "Corvane_Agent/shell/ManagedAgentSettings.h"

#include <optional>
#include <string>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/ShellLimits.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {
namespace {

std::optional<std::string> text(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    if (const auto* value = found->second.getIf<PlistValue::Text>()) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    if (const auto* value = found->second.getIf<PlistValue::Integer>()) {
        return *value;
    }
    return std::nullopt;
}

void storePreference(const std::string& key, const std::string& value) {
    UserDefaults::standard().set(key, value);
}

// Stored in the preferences and mirrored, enciphered, into the settings plist.
void storeMirrored(const std::string& key, const std::string& value) {
    storePreference(key, value);
    UserDefaultsUtil::saveData(key, value);
}

}  // namespace

void ManagedAgentSettings::applyVornConfig(const PlistDictionary& vornConfigDict) {
    handleDeviceNameAndGroupName(vornConfigDict);

    if (const auto jit = text(vornConfigDict, "EnableMACJIT")) {
        UserDefaultsUtil::set(*jit == "True" ? "True" : "False", "EnabledOnMiscSettingOnServer");
        services_.notifications.post("handleCorvaneJITTab");
    }

    if (const auto polling = text(vornConfigDict, "Polling")) {
        Utility::saveRemoteSupportPollingMechanism(*polling);
        // The device information carries the mechanism, so the server learns it at once.
        services_.deviceInfo.sendDeviceInfo();
        if (Utility::getPollingMechanism() == "APNs") {
            services_.polling.stopLongPoll();
            services_.polling.stopLongPollTimer();
        } else {
            services_.polling.startLongPoll();
            services_.polling.startLongPollTimer();
        }
    }
}

void ManagedAgentSettings::handleDeviceNameAndGroupName(const PlistDictionary& vornConfigDict) {
    UserDefaults& defaults = UserDefaults::standard();
    if (const auto recoveryKey = text(vornConfigDict, "PersonalRecoveryKey")) {
        defaults.set("isRecoveryKeyVisible", "true");
        defaults.set("RecoveryKeyValue", *recoveryKey);
    } else {
        defaults.set("isRecoveryKeyVisible", "false");
        if (defaults.object("RecoveryKeyValue")) {
            defaults.remove("RecoveryKeyValue");
        }
    }

    const auto deviceName = text(vornConfigDict, "DeviceName");
    const auto groupPath = text(vornConfigDict, "GroupPath");
    if (!deviceName || !groupPath) {
        LOG_INFO("DeviceName or GroupPath not found in VORNConfig");
        return;
    }
    LOG_INFO("DeviceName: " + *deviceName);
    LOG_INFO("GroupPath: " + *groupPath);
    defaults.set("DeviceName", *deviceName);
    defaults.set("GroupName", *groupPath);
    services_.enrollment.setDeviceAndGroupName(*deviceName, *groupPath);
    services_.mainQueue.async([&notifications = services_.notifications] {
        notifications.post("refresh");
        notifications.post("changeDeviceNameInSettingTab");
    });
}

void ManagedAgentSettings::applyVornSettings(const PlistDictionary& vornSettings) {
    const auto password = text(vornSettings, "Password");
    const auto unattended = text(vornSettings, "UnAttendedRemoteSupport");
    const auto hideMenuBar = text(vornSettings, "HideVornMenuBar");
    const auto passwordEnabled = text(vornSettings, "isPasswordEnabled");
    const auto unenrollVisible = integer(vornSettings, "isUnenrollVisible");
    const auto orgName = text(vornSettings, "orgName");
    if (password && unattended && hideMenuBar && passwordEnabled && unenrollVisible && orgName) {
        services_.vornSettings.macOSVornSettings(*passwordEnabled == "True", *password,
                                                 *hideMenuBar == "True", *unattended, "", "");
        if (*unenrollVisible == 1) {
            storePreference("IsUnenrollButtonVisible", "true");
            storePreference("OrganisationName", *orgName);
        } else {
            storePreference("IsUnenrollButtonVisible", "false");
        }
        services_.notifications.post("showOrHideUnenrollmentInSettingTab");
    }
    applyJITSettings(vornSettings);
}

void ManagedAgentSettings::applyJITSettings(const PlistDictionary& settings) {
    if (const auto hidden = text(settings, "HideJitSection")) {
        storeMirrored("IsJITAccesHidden", *hidden);
        storeMirrored("AllowJitRequests",
                      text(settings, "AllowJitRequests") == "True" ? "True" : "False");
        storeMirrored("NumberOfAllowedJITRequests",
                      text(settings, "MaxJitRequestPerDay")
                          .value_or(std::string(shell::kDefaultJitRequestsPerDay)));
    } else {
        UserDefaultsUtil::removeData(
            {"IsJITAccesHidden", "NumberOfAllowedJITRequests", "AllowJitRequests"});
    }
    services_.notifications.post("handleCorvaneJITTab");
}

}  // namespace corvane
