#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/inventory/DeviceManager.h"
#include "Corvane_Agent/inventory/GeoFenceManager.h"
#include "Corvane_Agent/inventory/LocationTracker.h"
#include "Corvane_Agent/inventory/USBBlockHandler.h"
#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/wiring/AgentAnalytics.h"

// The device inventory the wiring puts in its slot, every member on the service that does it: USB
// blocking a new USBBlockHandler per call; geofences the one GeoFenceManager; the compliance check
// a new ComplianceManager per call over `complianceChecks` and the standard preferences; the screen
// resolution `hardware`; the device-information report a new DeviceManager per call over what
// `deviceInfo` makes then; the hardware baseline `saveBaseline`; location tracking
// `locationTracker`; the analytics switches, sessions, runs and start-up rewrite `analytics`. It
// also serves the push dispatch as its DeviceReports.
//
// Thread-safety: as its services are: the USB scans share only the environment's thread-safe
// parts, the geofence manager and compliance checks may be called from any thread, the location
// tracker queues its work on the main loop, and the analytics say which of their members are
// main-queue-only.
namespace corvane::wiring {

class AgentDeviceInventory : public shell::DeviceInventory {
  public:
    using DeviceInfoEnvironmentMaker =
        std::function<std::shared_ptr<const inventory::DeviceInfoEnvironment>()>;
    using BaselineSave = std::function<void(const std::vector<std::string>& components,
                                            std::function<void()> completion)>;

    AgentDeviceInventory(inventory::USBBlockEnvironment usbBlocking,
                         std::shared_ptr<inventory::GeoFenceManager> geoFences,
                         std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks,
                         std::shared_ptr<const HardwareUtil> hardware,
                         DeviceInfoEnvironmentMaker deviceInfo, BaselineSave saveBaseline,
                         std::shared_ptr<inventory::LocationTracker> locationTracker,
                         AgentAnalytics analytics)
        : usbBlocking_(std::move(usbBlocking)),
          geoFences_(std::move(geoFences)),
          complianceChecks_(std::move(complianceChecks)),
          hardware_(std::move(hardware)),
          deviceInfo_(std::move(deviceInfo)),
          saveBaseline_(std::move(saveBaseline)),
          locationTracker_(std::move(locationTracker)),
          analytics_(std::move(analytics)) {}

    void startLocationTracking() override;
    void stopLocationTracking() override;
    void clearLastLocationSent() override;
    void clearLastLocationTimeSent() override;

    void ejectAllUSBsAtLaunch() override;
    void stopAllMonitoredGeofences() override;
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override;
    void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                        std::function<void()> completion) override;
    void checkCompliance() override;
    void sendDeviceInfo() override;
    std::string getCurrentScreenResolution() override;

    void enableAnalyticsTask(const std::string& analyticsType, const std::string& trackingStatusKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey,
                             const std::string& customerDetailKey) override;
    void disableAnalyticsTask(const std::string& analyticsType,
                              const std::string& trackingStatusKey) override;
    void sendDeviceLoginLogoutMonitoringCaller() override;
    void sendUptimeDataMonitoringCaller() override;
    void createAnalyticsService() override;
    void updateAnalyticstDateToGregorian(const std::string& key) override;
    bool isAnalyticsTrackingEnabled(const std::string& stream) override;
    void addCurrentActiveAppInDB() override;
    void agentKillOrUptimeDisableHandling() override;
    void appCameInForeground(const ui::WorkspaceEventInfo& info) override;

  private:
    const inventory::USBBlockEnvironment usbBlocking_;
    const std::shared_ptr<inventory::GeoFenceManager> geoFences_;
    const std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks_;
    const std::shared_ptr<const HardwareUtil> hardware_;
    const DeviceInfoEnvironmentMaker deviceInfo_;
    const BaselineSave saveBaseline_;
    const std::shared_ptr<inventory::LocationTracker> locationTracker_;
    const AgentAnalytics analytics_;
};

}  // namespace corvane::wiring
