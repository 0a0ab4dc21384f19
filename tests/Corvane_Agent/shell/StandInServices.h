#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"

// Recording stand-ins that tests put in the wiring's slots in place of the real services: each call
// is kept in the shared call record and logged as "[StandIn] " + the service and call, and answers
// "nothing there" (no Homebrew, no host-name refresh, no remote session, no analytics stream
// tracked, no screen resolution). The login plug-in's keeps its profile in memory; the inventory's
// location members do nothing and write no line.
//
// Thread-safety: every member may be called from any thread; the login plug-in's profile has a
// mutex.
namespace corvane::shell {

class StandInAppManagement : public AppManagement {
  public:
    explicit StandInAppManagement(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void obtainAppService() override;
    void createAppFileOldService() override;
    void refreshApps() override;
    void isHomebrewInstalled(std::function<void(bool)> completion) override;
    void changeBrewOwnerShip() override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

// Keeps the profile in memory: `storedProfile` stands for the profile file (none: unreadable).
class StandInLoginPlugin : public LoginPlugin {
  public:
    explicit StandInLoginPlugin(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void checkOSLoginProfileDataExist(const PlistDictionary& configuration) override;
    void createGlimtData() override;
    std::optional<ProfileData> getProfileData(bool reload) override;
    std::optional<ProfileData> loadProfileData() override;
    std::optional<std::string> saveProfileData(const ProfileData& profile) override;
    void setGlimtCheckSum(const std::string& checksum) override;
    void removeOSLoginConfig() override;
    bool updateHostNameUsingOSLoginProfile() override;
    bool hostNameConfigAllowsRefresh() override;
    void refreshIDPUserName(std::function<void()> completion) override;
    void checkHostNameStatusAndUpdateToSever() override;
    void saveTimerState() override;
    void saveCACheckTimerState() override;
    void invalidateConditionalAccessTimer() override;

    // For tests: the cached profile and the file's content.
    void setProfiles(std::optional<ProfileData> cached, std::optional<ProfileData> stored);
    std::optional<ProfileData> storedProfile() const;
    std::string glimtCheckSum() const;

  private:
    const std::shared_ptr<StandInCalls> calls_;
    mutable std::mutex mutex_;
    std::optional<ProfileData> cached_;  // guarded by mutex_
    std::optional<ProfileData> stored_;  // guarded by mutex_
    std::string glimtCheckSum_;          // guarded by mutex_
};

class StandInRemoteSupport : public RemoteSupport {
  public:
    explicit StandInRemoteSupport(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string& peerId,
                                    const std::string& roomId,
                                    const std::string& signallingServer) override;
    void setRemoteSupportOption(int option) override;
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override;
    void createRemoteService() override;
    void checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) override;
    void handlePromptRequest() override;
    // No session: false.
    bool hasOpenSocketOrPeer() const override;
    void endNextGenRemoteSession(bool terminateApp) override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

class StandInDeviceInventory : public DeviceInventory {
  public:
    explicit StandInDeviceInventory(std::shared_ptr<StandInCalls> calls)
        : calls_(std::move(calls)) {}
    void startLocationTracking() override {}
    void stopLocationTracking() override {}
    void clearLastLocationSent() override {}
    void clearLastLocationTimeSent() override {}
    void stopAllMonitoredGeofences() override;
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override;
    void enableAnalyticsTask(const std::string& analyticsType, const std::string& trackingStatusKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey,
                             const std::string& customerDetailKey) override;
    void disableAnalyticsTask(const std::string& analyticsType,
                              const std::string& trackingStatusKey) override;
    void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                        std::function<void()> completion) override;
    void checkCompliance() override;
    void sendDeviceInfo() override;
    void sendDeviceLoginLogoutMonitoringCaller() override;
    void sendUptimeDataMonitoringCaller() override;
    void createAnalyticsService() override;
    void updateAnalyticstDateToGregorian(const std::string& key) override;
    bool isAnalyticsTrackingEnabled(const std::string& stream) override;
    void addCurrentActiveAppInDB() override;
    void agentKillOrUptimeDisableHandling() override;
    void appCameInForeground(const ui::WorkspaceEventInfo& info) override;
    void ejectAllUSBsAtLaunch() override;
    std::string getCurrentScreenResolution() override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

inline void StandInAppManagement::obtainAppService() {
    calls_->record("AppService::shared");
}
inline void StandInAppManagement::createAppFileOldService() {
    calls_->record("AppFileOldService::shared");
}
inline void StandInAppManagement::refreshApps() {
    calls_->record("AppService::refreshApps");
}
inline void StandInAppManagement::isHomebrewInstalled(std::function<void(bool)> completion) {
    calls_->record("AppManager.HomebrewAppManager::isHomebrewInstalled");
    if (completion) {
        completion(false);
    }
}
inline void StandInAppManagement::changeBrewOwnerShip() {
    calls_->record("AppManager.HomebrewAppManager::changeBrewOwnerShip");
}

inline void StandInLoginPlugin::checkOSLoginProfileDataExist(const PlistDictionary&) {
    calls_->record("AppDelegate::checkOSLoginProfileDataExist");
}
inline void StandInLoginPlugin::createGlimtData() {
    calls_->record("GlimtData::shared");
}
inline std::optional<ProfileData> StandInLoginPlugin::getProfileData(bool reload) {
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
inline std::optional<ProfileData> StandInLoginPlugin::loadProfileData() {
    calls_->record("GlimtData::loadProfileData");
    std::lock_guard lock(mutex_);
    if (stored_) {
        cached_ = stored_;
    }
    return stored_;
}
inline std::optional<std::string> StandInLoginPlugin::saveProfileData(const ProfileData& profile) {
    calls_->record("GlimtData::saveProfileData checksum \"" + profile.checksum + "\"");
    std::lock_guard lock(mutex_);
    stored_ = profile;
    cached_ = profile;
    return std::nullopt;
}
inline void StandInLoginPlugin::setGlimtCheckSum(const std::string& checksum) {
    calls_->record("GlimtData::glimtCheckSum = \"" + checksum + "\"");
    std::lock_guard lock(mutex_);
    glimtCheckSum_ = checksum;
}
inline void StandInLoginPlugin::removeOSLoginConfig() {
    calls_->record("GlimtData::removeOSLoginConfig");
}
inline bool StandInLoginPlugin::updateHostNameUsingOSLoginProfile() {
    return false;
}
inline bool StandInLoginPlugin::hostNameConfigAllowsRefresh() {
    return false;
}
inline void StandInLoginPlugin::refreshIDPUserName(std::function<void()> completion) {
    calls_->record("ZentridUtil::refreshIDPUserName");
    if (completion) {
        completion();
    }
}
inline void StandInLoginPlugin::checkHostNameStatusAndUpdateToSever() {
    calls_->record("ZentridUtil::checkHostNameStatusAndUpdateToSever");
}
inline void StandInLoginPlugin::saveTimerState() {
    calls_->record("OSLoginConditionalAccess::saveTimerState");
}
inline void StandInLoginPlugin::saveCACheckTimerState() {
    calls_->record("OSLoginConditionalAccess::saveCACheckTimerState");
}
inline void StandInLoginPlugin::invalidateConditionalAccessTimer() {
    calls_->record("OSLoginConditionalAccess::timer invalidate");
}
inline void StandInLoginPlugin::setProfiles(std::optional<ProfileData> cached,
                                            std::optional<ProfileData> stored) {
    std::lock_guard lock(mutex_);
    cached_ = std::move(cached);
    stored_ = std::move(stored);
}
inline std::optional<ProfileData> StandInLoginPlugin::storedProfile() const {
    std::lock_guard lock(mutex_);
    return stored_;
}
inline std::string StandInLoginPlugin::glimtCheckSum() const {
    std::lock_guard lock(mutex_);
    return glimtCheckSum_;
}

inline void StandInRemoteSupport::handleRemoteSupportRequest(const std::optional<std::string>&,
                                                             const std::optional<std::string>&,
                                                             const std::string&, const std::string&,
                                                             const std::string&,
                                                             const std::string&) {
    calls_->record("RemoteService::handleRemoteSupportRequest");
}
inline void StandInRemoteSupport::setRemoteSupportOption(int option) {
    calls_->record("RemoteService::setRemoteSupportOption " + std::to_string(option));
}
inline void StandInRemoteSupport::uploadFile(const std::string&, const std::string&,
                                             const std::string&, const std::string&) {
    calls_->record("RemoteService::uploadFile");
}
inline void StandInRemoteSupport::createRemoteService() {
    calls_->record("RemoteService::shared");
}
inline void StandInRemoteSupport::checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) {
    calls_->record(std::string("NextGenUtility::checkLogFileAndLaunchFlutter ") +
                   (toGetNextGenRemotePermission ? "true" : "false"));
}
inline void StandInRemoteSupport::handlePromptRequest() {
    calls_->record("RemoteService::handlePromptRequest");
}
inline bool StandInRemoteSupport::hasOpenSocketOrPeer() const {
    calls_->record("RemoteService::hasOpenSocketOrPeer");
    return false;
}
inline void StandInRemoteSupport::endNextGenRemoteSession(bool terminateApp) {
    calls_->record(std::string("NextGenUtility::endNextGenRemoteSession ") +
                   (terminateApp ? "true" : "false"));
}

inline void StandInDeviceInventory::stopAllMonitoredGeofences() {
    calls_->record("GeoFenceManager::stopAllMonitoredGeofences");
}
inline void StandInDeviceInventory::startMonitoringGeofence(double, double, double,
                                                            const std::string& identifier,
                                                            int fenceCount) {
    calls_->record("GeoFenceManager::startMonitoringGeofence " + identifier + " " +
                   std::to_string(fenceCount));
}
inline void StandInDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                                        const std::string&, const std::string&,
                                                        const std::string&, const std::string&,
                                                        const std::string&) {
    calls_->record("AnalyticsHelper::enableAnalyticsTask " + analyticsType);
}
inline void StandInDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                         const std::string&) {
    calls_->record("AnalyticsHelper::disableAnalyticsTask " + analyticsType);
}
inline void StandInDeviceInventory::saveHardwareComplianceDataList(
    const std::vector<std::string>&, std::function<void()> completion) {
    calls_->record("ComplienceJobNHelper::saveHardwareComplianceDataList");
    if (completion) {
        completion();
    }
}
inline void StandInDeviceInventory::checkCompliance() {
    calls_->record("ComplianceManager::checkCompliance");
}
inline void StandInDeviceInventory::sendDeviceInfo() {
    calls_->record("DeviceManager::sendDeviceInfo");
}
inline void StandInDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    calls_->record("AnalyticsHelper::sendDeviceLoginLogoutMonitoringCaller");
}
inline void StandInDeviceInventory::sendUptimeDataMonitoringCaller() {
    calls_->record("AnalyticsHelper::sendUptimeDataMonitoringCaller");
}
inline void StandInDeviceInventory::createAnalyticsService() {
    calls_->record("AnalyticsService::shared");
}
inline void StandInDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    calls_->record("AnalyticsService::updateAnalyticstDateToGregorian " + key);
}
inline bool StandInDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    calls_->record("AnalyticsHelper::isAnalyticsTrackingEnabled " + stream);
    return false;
}
inline void StandInDeviceInventory::addCurrentActiveAppInDB() {
    calls_->record("AnalyticsHelper::addCurrentActiveAppInDB");
}
inline void StandInDeviceInventory::agentKillOrUptimeDisableHandling() {
    calls_->record("AnalyticsHelper::agentKillOrUptimeDisableHandling");
}
inline void StandInDeviceInventory::appCameInForeground(const ui::WorkspaceEventInfo& info) {
    calls_->record("AnalyticsHelper::appCameInForeground " + info.applicationName);
}
inline void StandInDeviceInventory::ejectAllUSBsAtLaunch() {
    calls_->record("USBBlockHandler::ejectAllUSBsAtLaunch");
}
inline std::string StandInDeviceInventory::getCurrentScreenResolution() {
    calls_->record("HardwareUtil::getCurrentScreenResolution");
    return "";
}

}  // namespace corvane::shell
