#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/inventory/GeoFenceManager.h"
#include "Corvane_Agent/inventory/USBBlockHandler.h"
#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The device inventory the wiring puts in its slot: the members whose services exist go to them
// (USB blocking: a new USBBlockHandler per call; geofences: the one GeoFenceManager; the compliance
// check: a new ComplianceManager per call over `complianceChecks` and the standard preferences;
// the screen resolution: `hardware`), the rest to `rest`, the stand-in for what is not built yet.
// It also serves the push dispatch as its DeviceReports.
//
// Thread-safety: as `rest` is; the USB scans share only the environment's thread-safe parts, and
// the geofence manager and compliance checks may be called from any thread.
namespace corvane::shell {

class AgentDeviceInventory : public DeviceInventory {
  public:
    AgentDeviceInventory(std::shared_ptr<DeviceInventory> rest,
                         inventory::USBBlockEnvironment usbBlocking,
                         std::shared_ptr<inventory::GeoFenceManager> geoFences,
                         std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks,
                         std::shared_ptr<const HardwareUtil> hardware)
        : rest_(std::move(rest)),
          usbBlocking_(std::move(usbBlocking)),
          geoFences_(std::move(geoFences)),
          complianceChecks_(std::move(complianceChecks)),
          hardware_(std::move(hardware)) {}

    void ejectAllUSBsAtLaunch() override;

    void startLocationTracking() override;
    void stopLocationTracking() override;
    void clearLastLocationSent() override;
    void stopAllMonitoredGeofences() override;
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override;
    void enableAnalyticsTask(const std::string& analyticsType, const std::string& trackingStatusKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey,
                             const std::string& customerDetailKey) override;
    void disableAnalyticsTask(const std::string& analyticsType,
                              const std::string& trackingStatusKey) override;
    void checkHardwareCompliance(const std::vector<std::string>& components,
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
    void appCameInForeground(const std::string& applicationName) override;
    std::string getCurrentScreenResolution() override;

  private:
    const std::shared_ptr<DeviceInventory> rest_;
    const inventory::USBBlockEnvironment usbBlocking_;
    const std::shared_ptr<inventory::GeoFenceManager> geoFences_;
    const std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks_;
    const std::shared_ptr<const HardwareUtil> hardware_;
};

}  // namespace corvane::shell
