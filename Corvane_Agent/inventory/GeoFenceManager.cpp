#include "Corvane_Agent/inventory/GeoFenceManager.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::inventory {

namespace {

// Reals and integers are numbers; texts are not.
std::optional<double> storedNumber(const UserDefaults& preferences, const std::string& key) {
    if (const auto real = preferences.real(key)) {
        return *real;
    }
    if (const auto integer = preferences.integer(key)) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

}  // namespace

GeoFenceManager::GeoFenceManager(Environment environment)
    : provider_(std::move(environment.provider)),
      utility_(environment.utility ? *environment.utility : Utility::shared()),
      preferences_(environment.preferences ? *environment.preferences : UserDefaults::standard()),
      queue_(environment.queue ? std::move(environment.queue)
                               : DispatchQueue::serial("agent.location")) {}

std::shared_ptr<GeoFenceManager> GeoFenceManager::make(Environment environment) {
    std::shared_ptr<GeoFenceManager> manager(new GeoFenceManager(std::move(environment)));
    // Events queued before the manager goes away find it gone and are dropped.
    manager->monitor_ = std::make_unique<RegionMonitor>(
        *manager->queue_, [weak = serviceWeak(*manager)](const Region& region, bool entered) {
            if (const auto self = weak.lock()) {
                entered ? self->didEnterRegion(region) : self->didExitRegion(region);
            }
        });
    if (manager->provider_) {
        manager->locationManager_ = manager->provider_->makeLocationManager(manager);
    }
    if (LocationManager* location = manager->locationManager_.get()) {
        location->requestAlwaysAuthorization();
        location->startUpdatingLocation();
        location->setDesiredAccuracy(kGeofenceDesiredAccuracyMetres);
        location->setDistanceFilter(kGeofenceDistanceFilterMetres);
    }
    return manager;
}

void GeoFenceManager::startMonitoringGeofence(double latitude, double longitude, double radius,
                                              const std::string& identifierNew, int fenceCount) {
    if (!provider_ || !provider_->isMonitoringAvailable()) {
        LOG_INFO("Geofence monitoring Error Encountered at Applying fence.");
        return;
    }
    Region fence;
    fence.identifier = identifierNew;
    fence.latitude = latitude;
    fence.longitude = longitude;
    fence.radius = radius;

    const auto position = lastKnownPosition();
    if (position && fence.contains(position->first, position->second)) {
        LOG_INFO("already in Region " + identifierNew);
        utility_.sendFenceJobs(identifierNew, "in");
    } else if (fenceCount == 1) {
        LOG_INFO("already Out Of Region " + identifierNew + " and fence Count is 1");
        utility_.sendFenceJobs(identifierNew, "out");
    }
    monitor_->startMonitoring(std::move(fence));
    LOG_INFO("Started monitoring geofence: " + identifierNew +
             " and fenceCount =" + std::to_string(fenceCount));
}

void GeoFenceManager::stopAllMonitoredGeofences() {
    for (const Region& region : monitor_->monitoredRegions()) {
        if (region.isCircular()) {
            monitor_->stopMonitoring(region.identifier);
            LOG_INFO("Stopped monitoring geofence: " + region.identifier);
        }
    }
}

void GeoFenceManager::didEnterRegion(const Region& region) {
    if (region.isCircular()) {
        utility_.sendFenceJobs(region.identifier, "in");
    }
}

void GeoFenceManager::didExitRegion(const Region& region) {
    if (region.isCircular()) {
        utility_.sendFenceJobs(region.identifier, "out");
    }
}

void GeoFenceManager::didUpdateLocations(const std::vector<LocationFix>& locations) {
    for (const LocationFix& location : locations) {
        monitor_->updatePosition(location.latitude, location.longitude);
    }
}

void GeoFenceManager::didFailWithError(const Error& error) {
    LOG_INFO("Location Manager Error: " + error.description);
}

std::optional<std::pair<double, double>> GeoFenceManager::lastKnownPosition() const {
    const auto latitude = storedNumber(preferences_, "currentLatitude");
    const auto longitude = storedNumber(preferences_, "currentLongitude");
    if (!latitude || !longitude) {
        return std::nullopt;
    }
    return std::pair{*latitude, *longitude};
}

}  // namespace corvane::inventory
