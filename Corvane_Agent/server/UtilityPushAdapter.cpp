#include "Corvane_Agent/server/UtilityPushAdapter.h"

namespace corvane {

void UtilityPushAdapter::caffineateApp(const std::string& rowId) {
    utility_.caffineateApp(rowId);
}

void UtilityPushAdapter::removeAppCaffeination() {
    utility_.removeAppCaffeination(nullptr);
}

void UtilityPushAdapter::downloadDMGFileFromServer(
    const std::string& url, const std::string& appName,
    std::function<void(std::optional<std::string>)> completion) {
    utility_.downloadDMGFileFromServer(url, appName, std::move(completion));
}

void UtilityPushAdapter::sendDmgInstallationAck(const std::string& rowId, const std::string& jobId,
                                                bool success,
                                                const std::optional<std::string>& ackMsg) {
    utility_.sendDmgInstallationAck(rowId, jobId, success, ackMsg);
}

void UtilityPushAdapter::downloadRunScriptFileFromServer(const std::string& url,
                                                         const std::string& fileName,
                                                         const std::string& rowId,
                                                         const std::string& jobId) {
    utility_.downloadRunScriptFileFromServer(url, fileName, rowId, jobId);
}

void UtilityPushAdapter::showUSBModeNotification(const std::string& type) {
    utility_.showUSBModeNotification(type);
}

void UtilityPushAdapter::showAppInstallNotification(const std::string& appNameList) {
    utility_.showAppInstallNotification(appNameList);
}

void UtilityPushAdapter::saveRemoteSupportPollingMechanism(const std::string& value) {
    Utility::saveRemoteSupportPollingMechanism(value);
}

}  // namespace corvane
