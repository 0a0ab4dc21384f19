#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

// Region monitoring fed by a location manager's positions: it keeps the monitored regions by
// identifier and tells which of them a position has entered or left. The first position after a
// region starts only sets its state; a later one that crosses its border raises one event.
//
// Thread-safety: every member may be called from any thread; mutex_ guards regions_. Events run
// on the queue the owner names, without the lock.
namespace corvane::inventory {

struct Region {
    // Only circular regions are watched for crossings; other kinds are only kept.
    enum class Kind { circular, other };

    std::string identifier;
    Kind kind = Kind::circular;
    double latitude = 0;   // centre, degrees
    double longitude = 0;  // centre, degrees
    double radius = 0;     // metres
    bool notifyOnEntry = true;
    bool notifyOnExit = true;

    bool isCircular() const { return kind == Kind::circular; }
    // True when the great-circle distance from the centre is at most the radius.
    bool contains(double pointLatitude, double pointLongitude) const;
};

// Metres along the Earth's surface between two positions given in degrees.
double greatCircleDistance(double latitude1, double longitude1, double latitude2,
                           double longitude2);

class RegionMonitor {
  public:
    using Event = std::function<void(const Region& region, bool entered)>;

    // `queue` outlives the monitor.
    RegionMonitor(DispatchQueue& queue, Event onEvent)
        : queue_(queue), onEvent_(std::move(onEvent)) {}

    // Replaces a region of the same identifier; its state is unknown until the next position.
    void startMonitoring(Region region);
    void stopMonitoring(const std::string& identifier);
    std::vector<Region> monitoredRegions() const;

    void updatePosition(double latitude, double longitude);

  private:
    struct Watched {
        Region region;
        std::optional<bool> inside;  // none until the first position
    };

    DispatchQueue& queue_;
    const Event onEvent_;
    mutable std::mutex mutex_;
    std::map<std::string, Watched> regions_;  // guarded by mutex_
};

}  // namespace corvane::inventory
