#include "Corvane_Agent/wiring/ForwardingDeviceInventory.h"

#include <utility>

namespace corvane::wiring {

void ForwardingDeviceInventory::startLocationTracking() {
    target()->startLocationTracking();
}
void ForwardingDeviceInventory::stopLocationTracking() {
    target()->stopLocationTracking();
}
void ForwardingDeviceInventory::clearLastLocationSent() {
    target()->clearLastLocationSent();
}
void ForwardingDeviceInventory::clearLastLocationTimeSent() {
    target()->clearLastLocationTimeSent();
}
void ForwardingDeviceInventory::stopAllMonitoredGeofences() {
    target()->stopAllMonitoredGeofences();
}
void ForwardingDeviceInventory::startMonitoringGeofence(double latitude, double longitude,
                                                        double radius,
                                                        const std::string& identifier,
                                                        int fenceCount) {
    target()->startMonitoringGeofence(latitude, longitude, radius, identifier, fenceCount);
}
void ForwardingDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                                    const std::string& trackingStatusKey,
                                                    const std::string& lastDateKey,
                                                    const std::string& secretKeyKey,
                                                    const std::string& secretKey,
                                                    const std::string& customerDetailKey) {
    target()->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey, secretKeyKey,
                                  secretKey, customerDetailKey);
}
void ForwardingDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                     const std::string& trackingStatusKey) {
    target()->disableAnalyticsTask(analyticsType, trackingStatusKey);
}
void ForwardingDeviceInventory::saveHardwareComplianceDataList(
    const std::vector<std::string>& components, std::function<void()> completion) {
    target()->saveHardwareComplianceDataList(components, std::move(completion));
}
void ForwardingDeviceInventory::checkCompliance() {
    target()->checkCompliance();
}
void ForwardingDeviceInventory::sendDeviceInfo() {
    target()->sendDeviceInfo();
}
void ForwardingDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    target()->sendDeviceLoginLogoutMonitoringCaller();
}
void ForwardingDeviceInventory::sendUptimeDataMonitoringCaller() {
    target()->sendUptimeDataMonitoringCaller();
}
void ForwardingDeviceInventory::createAnalyticsService() {
    target()->createAnalyticsService();
}
void ForwardingDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    target()->updateAnalyticstDateToGregorian(key);
}
bool ForwardingDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    return target()->isAnalyticsTrackingEnabled(stream);
}
void ForwardingDeviceInventory::addCurrentActiveAppInDB() {
    target()->addCurrentActiveAppInDB();
}
void ForwardingDeviceInventory::agentKillOrUptimeDisableHandling() {
    target()->agentKillOrUptimeDisableHandling();
}
void ForwardingDeviceInventory::appCameInForeground(const ui::WorkspaceEventInfo& info) {
    target()->appCameInForeground(info);
}
void ForwardingDeviceInventory::ejectAllUSBsAtLaunch() {
    target()->ejectAllUSBsAtLaunch();
}
std::string ForwardingDeviceInventory::getCurrentScreenResolution() {
    return target()->getCurrentScreenResolution();
}

}  // namespace corvane::wiring
