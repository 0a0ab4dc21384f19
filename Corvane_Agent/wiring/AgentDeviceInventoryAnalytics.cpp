#include "Corvane_Agent/wiring/AgentDeviceInventory.h"

// The analytics members of the device inventory, on the analytics helper and service.
namespace corvane::wiring {

void AgentDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                               const std::string& trackingStatusKey,
                                               const std::string& lastDateKey,
                                               const std::string& secretKeyKey,
                                               const std::string& secretKey,
                                               const std::string& customerDetailKey) {
    analytics_.helper->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey,
                                           secretKeyKey, secretKey, customerDetailKey);
}
void AgentDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                const std::string& trackingStatusKey) {
    analytics_.helper->disableAnalyticsTask(analyticsType, trackingStatusKey);
}
void AgentDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    analytics_.helper->sendDeviceLoginLogoutMonitoringCaller();
}
void AgentDeviceInventory::sendUptimeDataMonitoringCaller() {
    analytics_.helper->sendUptimeDataMonitoringCaller();
}
void AgentDeviceInventory::createAnalyticsService() {
    // The service is made with the inventory: there is nothing left to create.
}
void AgentDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    analytics_.service->updateAnalyticstDateToGregorian(key);
}
bool AgentDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    return analytics_.helper->isAnalyticsTrackingEnabled(stream);
}
void AgentDeviceInventory::addCurrentActiveAppInDB() {
    analytics_.helper->addCurrentActiveAppInDB();
}
void AgentDeviceInventory::agentKillOrUptimeDisableHandling() {
    analytics_.helper->agentKillOrUptimeDisableHandling();
}
void AgentDeviceInventory::appCameInForeground(const ui::WorkspaceEventInfo& info) {
    analytics_.helper->appCameInForeground(info.applicationName, info.applicationIdentifier);
}

}  // namespace corvane::wiring
