#include "Corvane_Agent/shell/AgentDeviceInventory.h"

#include "Corvane_Agent/inventory/ComplianceManager.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::shell {

void AgentDeviceInventory::ejectAllUSBsAtLaunch() {
    inventory::USBBlockHandler(usbBlocking_).ejectAllUSBsAtLaunch();
}

void AgentDeviceInventory::startLocationTracking() {
    rest_->startLocationTracking();
}
void AgentDeviceInventory::stopLocationTracking() {
    rest_->stopLocationTracking();
}
void AgentDeviceInventory::clearLastLocationSent() {
    rest_->clearLastLocationSent();
}
void AgentDeviceInventory::stopAllMonitoredGeofences() {
    geoFences_->stopAllMonitoredGeofences();
}
void AgentDeviceInventory::startMonitoringGeofence(double latitude, double longitude, double radius,
                                                   const std::string& identifier, int fenceCount) {
    geoFences_->startMonitoringGeofence(latitude, longitude, radius, identifier, fenceCount);
}
void AgentDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                               const std::string& trackingStatusKey,
                                               const std::string& lastDateKey,
                                               const std::string& secretKeyKey,
                                               const std::string& secretKey,
                                               const std::string& customerDetailKey) {
    rest_->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey, secretKeyKey,
                               secretKey, customerDetailKey);
}
void AgentDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                const std::string& trackingStatusKey) {
    rest_->disableAnalyticsTask(analyticsType, trackingStatusKey);
}
void AgentDeviceInventory::checkHardwareCompliance(const std::vector<std::string>& components,
                                                   std::function<void()> completion) {
    rest_->checkHardwareCompliance(components, std::move(completion));
}
void AgentDeviceInventory::checkCompliance() {
    inventory::ComplianceManager(*complianceChecks_, UserDefaults::standard()).checkCompliance();
}
void AgentDeviceInventory::sendDeviceInfo() {
    rest_->sendDeviceInfo();
}
void AgentDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    rest_->sendDeviceLoginLogoutMonitoringCaller();
}
void AgentDeviceInventory::sendUptimeDataMonitoringCaller() {
    rest_->sendUptimeDataMonitoringCaller();
}
void AgentDeviceInventory::createAnalyticsService() {
    rest_->createAnalyticsService();
}
void AgentDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    rest_->updateAnalyticstDateToGregorian(key);
}
bool AgentDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    return rest_->isAnalyticsTrackingEnabled(stream);
}
void AgentDeviceInventory::addCurrentActiveAppInDB() {
    rest_->addCurrentActiveAppInDB();
}
void AgentDeviceInventory::agentKillOrUptimeDisableHandling() {
    rest_->agentKillOrUptimeDisableHandling();
}
void AgentDeviceInventory::appCameInForeground(const std::string& applicationName) {
    rest_->appCameInForeground(applicationName);
}
std::string AgentDeviceInventory::getCurrentScreenResolution() {
    return hardware_->getCurrentScreenResolution();
}

}  // namespace corvane::shell
