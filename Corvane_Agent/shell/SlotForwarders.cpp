#include "Corvane_Agent/shell/SlotForwarders.h"

#include <utility>

#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/shell/AgentDeps.h"

namespace corvane::shell {

void RemoteSupportSlot::handleRemoteSupportRequest(const std::optional<std::string>& make,
                                                   const std::optional<std::string>& sessionId,
                                                   const std::string& socketGuid,
                                                   const std::string& peerId,
                                                   const std::string& roomId,
                                                   const std::string& signallingServer) {
    deps_.remoteSupport()->handleRemoteSupportRequest(make, sessionId, socketGuid, peerId, roomId,
                                                      signallingServer);
}
void RemoteSupportSlot::setRemoteSupportOption(int option) {
    deps_.remoteSupport()->setRemoteSupportOption(option);
}
void RemoteSupportSlot::uploadFile(const std::string& guid, const std::string& path,
                                   const std::string& rangeHeader,
                                   const std::string& isZipAllDownloads) {
    deps_.remoteSupport()->uploadFile(guid, path, rangeHeader, isZipAllDownloads);
}

void InventorySlot::startLocationTracking() {
    deps_.inventory()->startLocationTracking();
}
void InventorySlot::stopLocationTracking() {
    deps_.inventory()->stopLocationTracking();
}
void InventorySlot::clearLastLocationSent() {
    deps_.inventory()->clearLastLocationSent();
}
void InventorySlot::stopAllMonitoredGeofences() {
    deps_.inventory()->stopAllMonitoredGeofences();
}
void InventorySlot::startMonitoringGeofence(double latitude, double longitude, double radius,
                                            const std::string& identifier, int fenceCount) {
    deps_.inventory()->startMonitoringGeofence(latitude, longitude, radius, identifier, fenceCount);
}
void InventorySlot::enableAnalyticsTask(const std::string& analyticsType,
                                        const std::string& trackingStatusKey,
                                        const std::string& lastDateKey,
                                        const std::string& secretKeyKey,
                                        const std::string& secretKey,
                                        const std::string& customerDetailKey) {
    deps_.inventory()->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey,
                                           secretKeyKey, secretKey, customerDetailKey);
}
void InventorySlot::disableAnalyticsTask(const std::string& analyticsType,
                                         const std::string& trackingStatusKey) {
    deps_.inventory()->disableAnalyticsTask(analyticsType, trackingStatusKey);
}
void InventorySlot::checkHardwareCompliance(const std::vector<std::string>& components,
                                            std::function<void()> completion) {
    deps_.inventory()->checkHardwareCompliance(components, std::move(completion));
}
void InventorySlot::checkCompliance() {
    deps_.inventory()->checkCompliance();
}
void InventorySlot::sendDeviceInfo() {
    deps_.inventory()->sendDeviceInfo();
}
void InventorySlot::sendDeviceLoginLogoutMonitoringCaller() {
    deps_.inventory()->sendDeviceLoginLogoutMonitoringCaller();
}
void InventorySlot::sendUptimeDataMonitoringCaller() {
    deps_.inventory()->sendUptimeDataMonitoringCaller();
}
void InventorySlot::createAnalyticsService() {
    deps_.inventory()->createAnalyticsService();
}
void InventorySlot::updateAnalyticstDateToGregorian(const std::string& key) {
    deps_.inventory()->updateAnalyticstDateToGregorian(key);
}
bool InventorySlot::isAnalyticsTrackingEnabled(const std::string& stream) {
    return deps_.inventory()->isAnalyticsTrackingEnabled(stream);
}
void InventorySlot::addCurrentActiveAppInDB() {
    deps_.inventory()->addCurrentActiveAppInDB();
}
void InventorySlot::agentKillOrUptimeDisableHandling() {
    deps_.inventory()->agentKillOrUptimeDisableHandling();
}
void InventorySlot::appCameInForeground(const std::string& applicationName) {
    deps_.inventory()->appCameInForeground(applicationName);
}
void InventorySlot::ejectAllUSBsAtLaunch() {
    deps_.inventory()->ejectAllUSBsAtLaunch();
}
std::string InventorySlot::getCurrentScreenResolution() {
    return deps_.inventory()->getCurrentScreenResolution();
}

void LoginPluginSlot::checkOSLoginProfileDataExist(const PlistDictionary& configuration) {
    deps_.loginPlugin()->checkOSLoginProfileDataExist(configuration);
}

void AppServiceSlot::obtainAppService() {
    deps_.appManagement()->obtainAppService();
}

void JobQueuesSlot::getNextJobQueue(std::function<void()> completion) {
    deps_.jobQueues()->getNextJobQueue(std::move(completion));
}

std::optional<int> EnrollmentSlot::enrollmentType() const {
    return deps_.enrollment()->enrollmentType();
}
void EnrollmentSlot::setDeviceAndGroupName(const std::string& deviceName,
                                           const std::string& groupName) {
    const auto service = deps_.enrollment();
    service->setDeviceNameString(deviceName);
    service->setGroupNameString(groupName);
}

}  // namespace corvane::shell
