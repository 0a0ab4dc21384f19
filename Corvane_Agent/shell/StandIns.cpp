#include "Corvane_Agent/shell/StandIns.h"

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::shell {

std::string notSupportedMessage() {
    return "Job is not supported by Corvane Agent " + HardwareUtil::getAppVersion();
}

void StandInCalls::record(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    LOG_INFO("[StandIn] " + call);
}

std::vector<std::string> StandInCalls::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void StandInAppManagement::obtainAppService() {
    calls_->record("AppService::shared");
}
void StandInAppManagement::createAppFileOldService() {
    calls_->record("AppFileOldService::shared");
}
void StandInAppManagement::refreshApps() {
    calls_->record("AppService::refreshApps");
}
void StandInAppManagement::isHomebrewInstalled(std::function<void(bool)> completion) {
    calls_->record("AppManager.HomebrewAppManager::isHomebrewInstalled");
    if (completion) {
        completion(false);
    }
}
void StandInAppManagement::changeBrewOwnerShip() {
    calls_->record("AppManager.HomebrewAppManager::changeBrewOwnerShip");
}

void StandInDeviceInventory::stopAllMonitoredGeofences() {
    calls_->record("GeoFenceManager::stopAllMonitoredGeofences");
}
void StandInDeviceInventory::startMonitoringGeofence(double, double, double,
                                                     const std::string& identifier,
                                                     int fenceCount) {
    calls_->record("GeoFenceManager::startMonitoringGeofence " + identifier + " " +
                   std::to_string(fenceCount));
}
void StandInDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                                 const std::string&, const std::string&,
                                                 const std::string&, const std::string&,
                                                 const std::string&) {
    calls_->record("AnalyticsHelper::enableAnalyticsTask " + analyticsType);
}
void StandInDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                  const std::string&) {
    calls_->record("AnalyticsHelper::disableAnalyticsTask " + analyticsType);
}
void StandInDeviceInventory::saveHardwareComplianceDataList(const std::vector<std::string>&,
                                                            std::function<void()> completion) {
    calls_->record("ComplienceJobNHelper::saveHardwareComplianceDataList");
    if (completion) {
        completion();
    }
}
void StandInDeviceInventory::checkCompliance() {
    calls_->record("ComplianceManager::checkCompliance");
}
void StandInDeviceInventory::sendDeviceInfo() {
    calls_->record("DeviceManager::sendDeviceInfo");
}
void StandInDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    calls_->record("AnalyticsHelper::sendDeviceLoginLogoutMonitoringCaller");
}
void StandInDeviceInventory::sendUptimeDataMonitoringCaller() {
    calls_->record("AnalyticsHelper::sendUptimeDataMonitoringCaller");
}
void StandInDeviceInventory::createAnalyticsService() {
    calls_->record("AnalyticsService::shared");
}
void StandInDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    calls_->record("AnalyticsService::updateAnalyticstDateToGregorian " + key);
}
bool StandInDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    calls_->record("AnalyticsHelper::isAnalyticsTrackingEnabled " + stream);
    return false;
}
void StandInDeviceInventory::addCurrentActiveAppInDB() {
    calls_->record("AnalyticsHelper::addCurrentActiveAppInDB");
}
void StandInDeviceInventory::agentKillOrUptimeDisableHandling() {
    calls_->record("AnalyticsHelper::agentKillOrUptimeDisableHandling");
}
void StandInDeviceInventory::appCameInForeground(const ui::WorkspaceEventInfo& info) {
    calls_->record("AnalyticsHelper::appCameInForeground " + info.applicationName);
}
void StandInDeviceInventory::ejectAllUSBsAtLaunch() {
    calls_->record("USBBlockHandler::ejectAllUSBsAtLaunch");
}
std::string StandInDeviceInventory::getCurrentScreenResolution() {
    calls_->record("HardwareUtil::getCurrentScreenResolution");
    return "";
}

void StandInLoginPlugin::checkOSLoginProfileDataExist(const PlistDictionary&) {
    calls_->record("AppDelegate::checkOSLoginProfileDataExist");
}
void StandInLoginPlugin::createGlimtData() {
    calls_->record("GlimtData::shared");
}
std::optional<ProfileData> StandInLoginPlugin::getProfileData(bool reload) {
    calls_->record(std::string("GlimtData::getProfileData reload ") + (reload ? "true" : "false"));
    std::lock_guard lock(mutex_);
    if (reload || !cached_) {
        cached_ = stored_;
        if (cached_) {
            glimtCheckSum_ = cached_->checksum;
        }
    }
    return cached_;
}
std::optional<ProfileData> StandInLoginPlugin::loadProfileData() {
    calls_->record("GlimtData::loadProfileData");
    std::lock_guard lock(mutex_);
    if (stored_) {
        cached_ = stored_;
    }
    return stored_;
}
void StandInLoginPlugin::saveProfileData(const ProfileData& profile) {
    calls_->record("GlimtData::saveProfileData checksum \"" + profile.checksum + "\"");
    std::lock_guard lock(mutex_);
    stored_ = profile;
    cached_ = profile;
}
void StandInLoginPlugin::setGlimtCheckSum(const std::string& checksum) {
    calls_->record("GlimtData::glimtCheckSum = \"" + checksum + "\"");
    std::lock_guard lock(mutex_);
    glimtCheckSum_ = checksum;
}
void StandInLoginPlugin::removeOSLoginConfig() {
    calls_->record("GlimtData::removeOSLoginConfig");
}
bool StandInLoginPlugin::updateHostNameUsingOSLoginProfile() {
    return false;
}
bool StandInLoginPlugin::hostNameConfigAllowsRefresh() {
    return false;
}
void StandInLoginPlugin::refreshIDPUserName(std::function<void()> completion) {
    calls_->record("ZentridUtil::refreshIDPUserName");
    if (completion) {
        completion();
    }
}
void StandInLoginPlugin::checkHostNameStatusAndUpdateToSever() {
    calls_->record("ZentridUtil::checkHostNameStatusAndUpdateToSever");
}
void StandInLoginPlugin::saveTimerState() {
    calls_->record("OSLoginConditionalAccess::saveTimerState");
}
void StandInLoginPlugin::saveCACheckTimerState() {
    calls_->record("OSLoginConditionalAccess::saveCACheckTimerState");
}
void StandInLoginPlugin::invalidateConditionalAccessTimer() {
    calls_->record("OSLoginConditionalAccess::timer invalidate");
}
void StandInLoginPlugin::setProfiles(std::optional<ProfileData> cached,
                                     std::optional<ProfileData> stored) {
    std::lock_guard lock(mutex_);
    cached_ = std::move(cached);
    stored_ = std::move(stored);
}
std::optional<ProfileData> StandInLoginPlugin::storedProfile() const {
    std::lock_guard lock(mutex_);
    return stored_;
}
std::string StandInLoginPlugin::glimtCheckSum() const {
    std::lock_guard lock(mutex_);
    return glimtCheckSum_;
}

void StandInRemoteSupport::handleRemoteSupportRequest(const std::optional<std::string>&,
                                                      const std::optional<std::string>&,
                                                      const std::string&, const std::string&,
                                                      const std::string&, const std::string&) {
    calls_->record("RemoteService::handleRemoteSupportRequest");
}
void StandInRemoteSupport::setRemoteSupportOption(int option) {
    calls_->record("RemoteService::setRemoteSupportOption " + std::to_string(option));
}
void StandInRemoteSupport::uploadFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) {
    calls_->record("RemoteService::uploadFile");
}
void StandInRemoteSupport::createRemoteService() {
    calls_->record("RemoteService::shared");
}
void StandInRemoteSupport::checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) {
    calls_->record(std::string("NextGenUtility::checkLogFileAndLaunchFlutter ") +
                   (toGetNextGenRemotePermission ? "true" : "false"));
}
void StandInRemoteSupport::handlePromptRequest() {
    calls_->record("RemoteService::handlePromptRequest");
}
bool StandInRemoteSupport::hasOpenSocketOrPeer() const {
    calls_->record("RemoteService::hasOpenSocketOrPeer");
    return false;
}
void StandInRemoteSupport::endNextGenRemoteSession(bool terminateApp) {
    calls_->record(std::string("NextGenUtility::endNextGenRemoteSession ") +
                   (terminateApp ? "true" : "false"));
}

}  // namespace corvane::shell
