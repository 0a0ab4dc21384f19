#pragma once

#include <memory>
#include <string>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/shell/qt/core/BundleFiles.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/GeoClueService.h"

// The location service of a Linux machine: GeoClue, asked under the agent's desktop id. Each
// location manager is a GeoClue client of its own; its positions and failures reach the delegate
// on the provider's delivery queue (never the main queue: a held display must not hold the
// location reports) while the manager lives and updates. GeoClue's own configuration authorises the
// agent, so the status reads "authorised always" and a refusal arrives as didFailWithError. Regions
// are watched by the agent itself from the positions, so monitoring is always available.
//
// Thread-safety: managers may be used from any thread.
namespace corvane {

class GeoClueLocationProvider : public LocationProvider {
  public:
    // The desktop id the agent's desktop entry and GeoClue's configuration name.
    static constexpr const char* kDesktopId = shell::kDesktopId;

    // None, after one logged line, without a system bus; without GeoClue on it, one logged line,
    // and its locations start once GeoClue appears. `busAddress` as GeoClueService::connect()
    // takes it.
    static std::shared_ptr<GeoClueLocationProvider> start(const std::string& busAddress = "");

    GeoClueLocationProvider(std::shared_ptr<location::GeoClueService> service,
                            std::shared_ptr<DispatchQueue> deliveries)
        : service_(std::move(service)), deliveries_(std::move(deliveries)) {}

    // On while GeoClue runs on the bus or the bus can start it.
    bool locationServicesEnabled() const override { return service_->present(); }
    int authorizationStatus() const override { return 3; }
    bool isMonitoringAvailable() const override { return true; }
    std::unique_ptr<LocationManager> makeLocationManager(
        std::weak_ptr<LocationManagerDelegate> delegate) override;

  private:
    const std::shared_ptr<location::GeoClueService> service_;
    const std::shared_ptr<DispatchQueue> deliveries_;
};

}  // namespace corvane
