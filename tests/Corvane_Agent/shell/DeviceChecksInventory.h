#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/wiring/AgentDeviceInventory.h"
#include "Corvane_Agent/wiring/ForwardingDeviceInventory.h"

// The wiring's inventory class for its device checks only (the USB scan, geofences, the compliance
// check and the screen resolution) over a test's services, and `rest` for every other member: a
// test reads the checks' effects and keeps the rest in its trace. The wiring's inventory gets no
// analytics, device information, baseline or location tracker here; those members never reach it.
//
// Thread-safety: as `rest` and the checks' services are.
namespace corvane::testing {

class DeviceChecksInventory : public wiring::ForwardingDeviceInventory {
  public:
    DeviceChecksInventory(std::shared_ptr<shell::DeviceInventory> rest,
                          inventory::USBBlockEnvironment usbBlocking,
                          std::shared_ptr<inventory::GeoFenceManager> geoFences,
                          std::shared_ptr<inventory::UptimeAndHardwareChecks> complianceChecks,
                          std::shared_ptr<const HardwareUtil> hardware)
        : rest_(std::move(rest)),
          checks_(std::make_shared<wiring::AgentDeviceInventory>(
              std::move(usbBlocking), std::move(geoFences), std::move(complianceChecks),
              std::move(hardware), nullptr, nullptr, nullptr, wiring::AgentAnalytics{})) {}

    void ejectAllUSBsAtLaunch() override { checks_->ejectAllUSBsAtLaunch(); }
    void stopAllMonitoredGeofences() override { checks_->stopAllMonitoredGeofences(); }
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override {
        checks_->startMonitoringGeofence(latitude, longitude, radius, identifier, fenceCount);
    }
    void checkCompliance() override { checks_->checkCompliance(); }
    std::string getCurrentScreenResolution() override {
        return checks_->getCurrentScreenResolution();
    }

  protected:
    std::shared_ptr<shell::DeviceInventory> target() override { return rest_; }

  private:
    const std::shared_ptr<shell::DeviceInventory> rest_;
    const std::shared_ptr<wiring::AgentDeviceInventory> checks_;
};

}  // namespace corvane::testing
