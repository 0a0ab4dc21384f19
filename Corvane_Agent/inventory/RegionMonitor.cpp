#include "Corvane_Agent/inventory/RegionMonitor.h"

#include <cmath>

#include "Corvane_Agent/inventory/Geodesic.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"

namespace corvane::inventory {

double greatCircleDistance(double latitude1, double longitude1, double latitude2,
                           double longitude2) {
    // Haversine: well conditioned for the short distances fences are made of.
    const double halfLatitude = std::sin(radians(latitude2 - latitude1) / 2);
    const double halfLongitude = std::sin(radians(longitude2 - longitude1) / 2);
    const double a = halfLatitude * halfLatitude + std::cos(radians(latitude1)) *
                                                       std::cos(radians(latitude2)) *
                                                       halfLongitude * halfLongitude;
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Region::contains(double pointLatitude, double pointLongitude) const {
    return greatCircleDistance(latitude, longitude, pointLatitude, pointLongitude) <=
           radius + kGeofenceBorderToleranceMetres;
}

void RegionMonitor::startMonitoring(Region region) {
    std::lock_guard lock(mutex_);
    std::string identifier = region.identifier;
    regions_.insert_or_assign(std::move(identifier), Watched{std::move(region), std::nullopt});
}

void RegionMonitor::stopMonitoring(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    regions_.erase(identifier);
}

std::vector<Region> RegionMonitor::monitoredRegions() const {
    std::lock_guard lock(mutex_);
    std::vector<Region> regions;
    for (const auto& [identifier, watched] : regions_) {
        regions.push_back(watched.region);
    }
    return regions;
}

void RegionMonitor::updatePosition(double latitude, double longitude) {
    std::vector<std::pair<Region, bool>> crossings;
    {
        std::lock_guard lock(mutex_);
        for (auto& [identifier, watched] : regions_) {
            if (!watched.region.isCircular()) {
                continue;
            }
            const bool inside = watched.region.contains(latitude, longitude);
            const bool crossed = watched.inside && *watched.inside != inside;
            watched.inside = inside;
            if (crossed && (inside ? watched.region.notifyOnEntry : watched.region.notifyOnExit)) {
                crossings.emplace_back(watched.region, inside);
            }
        }
    }
    for (auto& [region, entered] : crossings) {
        queue_.async([event = onEvent_, region = std::move(region), entered = entered] {
            event(region, entered);
        });
    }
}

}  // namespace corvane::inventory
