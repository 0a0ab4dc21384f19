#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/inventory/RegionMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"

// Watches the circular geofences that the managed configuration defines and reports each entry
// and exit through Utility::sendFenceJobs. When a fence is applied it also reports whether the
// Mac is already inside, judged from the last position the location tracker stored
// ("currentLatitude", "currentLongitude"). A fence's identifier is "name--[entry jobs]--[exit
// jobs]" as the shell composes it.
//
// Without a location provider (Linux by default) monitoring is not available: every fence is
// skipped with a log line and nothing is reported.
//
// Thread-safety: every member may be called from any thread; the only mutable state is the
// region monitor's, which guards itself. Region events arrive on the manager's own queue, never
// the main queue, so a held display keeps no crossing from the server.
namespace corvane::inventory {

class GeoFenceManager : public LocationManagerDelegate,
                        public std::enable_shared_from_this<GeoFenceManager> {
  public:
    struct Environment {
        // None: no location manager, and monitoring is not available.
        std::shared_ptr<LocationProvider> provider;
        // Where reports go; none: the shared utility object.
        Utility* utility = nullptr;
        // Where the last position is read; none: the standard preferences.
        const UserDefaults* preferences = nullptr;
        // Where region events are delivered; none: a serial queue of its own.
        std::shared_ptr<DispatchQueue> queue;
    };

    // Makes the location manager, asks it for authorisation at all times and starts its updates
    // with an accuracy of ten metres and a distance filter of 200 metres.
    static std::shared_ptr<GeoFenceManager> make(Environment environment);
    GeoFenceManager(const GeoFenceManager&) = delete;
    GeoFenceManager& operator=(const GeoFenceManager&) = delete;

    // `fenceCount`: how many fences the caller is applying in this set.
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifierNew, int fenceCount);
    // Stops every circular region; regions of other kinds stay monitored.
    void stopAllMonitoredGeofences();

    // Region events; those of regions that are not circular are ignored.
    void didEnterRegion(const Region& region);
    void didExitRegion(const Region& region);
    // Positions feed the region monitor; errors are only logged.
    void didUpdateLocations(const std::vector<LocationFix>& locations) override;
    void didFailWithError(const Error& error) override;

    RegionMonitor& regionMonitor() { return *monitor_; }

  private:
    explicit GeoFenceManager(Environment environment);
    // The stored position when both values are numbers.
    std::optional<std::pair<double, double>> lastKnownPosition() const;

    const std::shared_ptr<LocationProvider> provider_;
    Utility& utility_;
    const UserDefaults& preferences_;
    const std::shared_ptr<DispatchQueue> queue_;
    // Both set once by make().
    std::unique_ptr<RegionMonitor> monitor_;
    std::unique_ptr<LocationManager> locationManager_;
};

}  // namespace corvane::inventory
