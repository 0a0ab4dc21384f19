#include "Corvane_Agent/wiring/AgentDeviceInventory.h"

#include "Corvane_Agent/inventory/ComplianceManager.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::wiring {

void AgentDeviceInventory::startLocationTracking() {
    locationTracker_->startLocationTracking();
}
void AgentDeviceInventory::stopLocationTracking() {
    locationTracker_->stopLocationTracking();
}
void AgentDeviceInventory::clearLastLocationSent() {
    locationTracker_->clearLastLocationSent();
}
void AgentDeviceInventory::clearLastLocationTimeSent() {
    locationTracker_->clearLastLocationTimeSent();
}

void AgentDeviceInventory::ejectAllUSBsAtLaunch() {
    inventory::USBBlockHandler(usbBlocking_).ejectAllUSBsAtLaunch();
}

void AgentDeviceInventory::stopAllMonitoredGeofences() {
    geoFences_->stopAllMonitoredGeofences();
}
void AgentDeviceInventory::startMonitoringGeofence(double latitude, double longitude, double radius,
                                                   const std::string& identifier, int fenceCount) {
    geoFences_->startMonitoringGeofence(latitude, longitude, radius, identifier, fenceCount);
}
void AgentDeviceInventory::saveHardwareComplianceDataList(
    const std::vector<std::string>& components, std::function<void()> completion) {
    saveBaseline_(components, std::move(completion));
}
void AgentDeviceInventory::checkCompliance() {
    inventory::ComplianceManager(*complianceChecks_, UserDefaults::standard()).checkCompliance();
}
void AgentDeviceInventory::sendDeviceInfo() {
    inventory::DeviceManager(deviceInfo_()).sendDeviceInfo();
}
std::string AgentDeviceInventory::getCurrentScreenResolution() {
    return hardware_->getCurrentScreenResolution();
}

}  // namespace corvane::wiring
