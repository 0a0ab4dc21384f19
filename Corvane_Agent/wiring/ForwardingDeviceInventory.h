#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/ShellNeighbours.h"

// A device inventory that hands every member to the inventory `target()` answers at the time of
// the call, keeping it for the length of the call; subclasses override the members they serve
// themselves.
//
// Thread-safety: as `target()` and the target are.
namespace corvane::wiring {

class ForwardingDeviceInventory : public shell::DeviceInventory {
  public:
    void startLocationTracking() override;
    void stopLocationTracking() override;
    void clearLastLocationSent() override;
    void clearLastLocationTimeSent() override;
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

  protected:
    virtual std::shared_ptr<shell::DeviceInventory> target() = 0;
};

}  // namespace corvane::wiring
