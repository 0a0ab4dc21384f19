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

}  // namespace corvane::shell
