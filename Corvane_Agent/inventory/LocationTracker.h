#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"

// The agent's one location tracker: follows the computer's position through the location
// provider and hands a position to Utility::sendLocationToServer when the location job's time or
// distance rule says so, or about once an hour when the managed configuration has no "Location"
// section. Every position received is stored under "currentLatitude" and "currentLongitude",
// where the geofences read it.
//
// Without a location provider (Linux by default) no manager is made and no position arrives.
//
// Thread-safety: the location manager and the last-sent time and position belong to the tracker's
// own serial queue, never the main queue, so a held display stops no report. Starts, stops,
// clears and the positions the provider delivers (on whatever thread) are queued there, in call
// order. Nothing survives a restart but the stored position.
namespace corvane::inventory {

class LocationTracker : public LocationManagerDelegate,
                        public std::enable_shared_from_this<LocationTracker> {
  public:
    struct Environment {
        // None: no position ever arrives.
        std::shared_ptr<LocationProvider> provider;
        // Where the job is read and reports go; none: the shared utility object.
        Utility* utility = nullptr;
        // Where the current position is stored; none: the standard preferences.
        UserDefaults* preferences = nullptr;
        // Starts the location timer anew with a period in seconds (none for 0 or less); called on
        // the tracker's queue after a report of the time-and-distance mode. Empty: no timer to
        // restart.
        std::function<void(double seconds)> restartLocationTimer;
        // Where the tracker's work runs; none: a serial queue of its own.
        std::shared_ptr<DispatchQueue> queue;
    };

    static std::shared_ptr<LocationTracker> make(Environment environment);
    LocationTracker(const LocationTracker&) = delete;
    LocationTracker& operator=(const LocationTracker&) = delete;

    // Starts (or restarts, for a fresh position) the updates unless a managed "Location" section
    // is there and its job is missing or switches tracking off.
    void startLocationTracking();
    // The unconditional start: makes the manager when there is none, then stops and starts it.
    void beginLocationUpdates();
    // Stops the updates and drops the manager; a later start makes a new one.
    void stopLocationTracking();
    // Forgets the time and the position last sent, so the next position is sent.
    void clearLastLocationSent();
    // Forgets only the time last sent (the location timer's tick).
    void clearLastLocationTimeSent();

    // Any thread: handled on the tracker's queue.
    void didUpdateLocations(const std::vector<LocationFix>& locations) override;
    void didFailWithError(const Error& error) override;

    DispatchQueue& queue() const { return *queue_; }

  private:
    explicit LocationTracker(Environment environment);

    void onQueue(std::function<void(LocationTracker&)> work);
    void handleLocations(const std::vector<LocationFix>& locations);
    // Judges one position, logs the decision and sends it when due.
    void handle(const LocationFix& location, bool managedSection);
    bool timeRuleHolds(const LocationFix& location, double period) const;
    bool distanceRuleHolds(const LocationFix& location, double threshold) const;
    void send(const LocationFix& location, bool restartTimer, double period);

    const std::shared_ptr<LocationProvider> provider_;
    Utility& utility_;
    UserDefaults& preferences_;
    const std::function<void(double)> restartLocationTimer_;
    const std::shared_ptr<DispatchQueue> queue_;

    // queue_ only.
    std::unique_ptr<LocationManager> manager_;
    std::optional<Clock::TimePoint> lastLocationTimeToServer_;
    std::optional<LocationFix> lastLocationToServer_;
};

}  // namespace corvane::inventory
