#include "Corvane_Agent/shell/AgentDeviceInventory.h"

// The analytics members of the device inventory: each goes to the analytics helper or service
// when the wiring made them, else to the stand-in.
namespace corvane::shell {

void AgentDeviceInventory::enableAnalyticsTask(const std::string& analyticsType,
                                               const std::string& trackingStatusKey,
                                               const std::string& lastDateKey,
                                               const std::string& secretKeyKey,
                                               const std::string& secretKey,
                                               const std::string& customerDetailKey) {
    if (!analytics_.helper) {
        rest_->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey, secretKeyKey,
                                   secretKey, customerDetailKey);
        return;
    }
    analytics_.helper->enableAnalyticsTask(analyticsType, trackingStatusKey, lastDateKey,
                                           secretKeyKey, secretKey, customerDetailKey);
}
void AgentDeviceInventory::disableAnalyticsTask(const std::string& analyticsType,
                                                const std::string& trackingStatusKey) {
    if (!analytics_.helper) {
        rest_->disableAnalyticsTask(analyticsType, trackingStatusKey);
        return;
    }
    analytics_.helper->disableAnalyticsTask(analyticsType, trackingStatusKey);
}
void AgentDeviceInventory::sendDeviceLoginLogoutMonitoringCaller() {
    if (!analytics_.helper) {
        rest_->sendDeviceLoginLogoutMonitoringCaller();
        return;
    }
    analytics_.helper->sendDeviceLoginLogoutMonitoringCaller();
}
void AgentDeviceInventory::sendUptimeDataMonitoringCaller() {
    if (!analytics_.helper) {
        rest_->sendUptimeDataMonitoringCaller();
        return;
    }
    analytics_.helper->sendUptimeDataMonitoringCaller();
}
void AgentDeviceInventory::createAnalyticsService() {
    // The service is made with the inventory; only the stand-in has something to do.
    if (!analytics_.service) {
        rest_->createAnalyticsService();
    }
}
void AgentDeviceInventory::updateAnalyticstDateToGregorian(const std::string& key) {
    if (!analytics_.service) {
        rest_->updateAnalyticstDateToGregorian(key);
        return;
    }
    analytics_.service->updateAnalyticstDateToGregorian(key);
}
bool AgentDeviceInventory::isAnalyticsTrackingEnabled(const std::string& stream) {
    return analytics_.helper ? analytics_.helper->isAnalyticsTrackingEnabled(stream)
                             : rest_->isAnalyticsTrackingEnabled(stream);
}
void AgentDeviceInventory::addCurrentActiveAppInDB() {
    if (!analytics_.helper) {
        rest_->addCurrentActiveAppInDB();
        return;
    }
    analytics_.helper->addCurrentActiveAppInDB();
}
void AgentDeviceInventory::agentKillOrUptimeDisableHandling() {
    if (!analytics_.helper) {
        rest_->agentKillOrUptimeDisableHandling();
        return;
    }
    analytics_.helper->agentKillOrUptimeDisableHandling();
}
void AgentDeviceInventory::appCameInForeground(const ui::WorkspaceEventInfo& info) {
    if (!analytics_.helper) {
        rest_->appCameInForeground(info);
        return;
    }
    analytics_.helper->appCameInForeground(info.applicationName, info.applicationIdentifier);
}

}  // namespace corvane::shell
