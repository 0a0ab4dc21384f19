#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/inventory/DeviceManager.h"
#include "Corvane_Agent/inventory/GeoFenceManager.h"
#include "Corvane_Agent/inventory/USBBlockHandler.h"
#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "Corvane_Agent/shell/ForwardingDeviceInventory.h"

// The device inventory the wiring puts in its slot: the members whose services exist go to them
// (USB blocking: a new USBBlockHandler per call; geofences: the one GeoFenceManager; the compliance
// check: a new ComplianceManager per call over `complianceChecks` and the standard preferences;
// the screen resolution: `hardware`; the device-information report: a new DeviceManager per call
// over what `deviceInfo` makes then, or `rest` without it; the hardware baseline: `saveBaseline`,
// or `rest` without it), the rest to `rest`, the stand-in for
// what is not built yet. It also serves the push dispatch as its DeviceReports.
//
// Thread-safety: as `rest` is; the USB scans share only the environment's thread-safe parts, and
// the geofence manager and compliance checks may be called from any thread.
namespace corvane::shell {

class AgentDeviceInventory : public ForwardingDeviceInventory {
  public:
    using DeviceInfoEnvironmentMaker =
        std::function<std::shared_ptr<const inventory::DeviceInfoEnvironment>()>;
    using BaselineSave = std::function<void(const std::vector<std::string>& components,
                                            std::function<void()> completion)>;

    AgentDeviceInventory(std::shared_ptr<DeviceInventory> rest,
                         inventory::USBBlockEnvironment usbBlocking,
                         std::shared_ptr<inventory::GeoFenceManager> geoFences,
                         std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks,
                         std::shared_ptr<const HardwareUtil> hardware,
                         DeviceInfoEnvironmentMaker deviceInfo = {}, BaselineSave saveBaseline = {})
        : rest_(std::move(rest)),
          usbBlocking_(std::move(usbBlocking)),
          geoFences_(std::move(geoFences)),
          complianceChecks_(std::move(complianceChecks)),
          hardware_(std::move(hardware)),
          deviceInfo_(std::move(deviceInfo)),
          saveBaseline_(std::move(saveBaseline)) {}

    void ejectAllUSBsAtLaunch() override;
    void stopAllMonitoredGeofences() override;
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override;
    void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                        std::function<void()> completion) override;
    void checkCompliance() override;
    void sendDeviceInfo() override;
    std::string getCurrentScreenResolution() override;

  protected:
    std::shared_ptr<DeviceInventory> target() override { return rest_; }

  private:
    const std::shared_ptr<DeviceInventory> rest_;
    const inventory::USBBlockEnvironment usbBlocking_;
    const std::shared_ptr<inventory::GeoFenceManager> geoFences_;
    const std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks_;
    const std::shared_ptr<const HardwareUtil> hardware_;
    const DeviceInfoEnvironmentMaker deviceInfo_;
    const BaselineSave saveBaseline_;
};

}  // namespace corvane::shell
