#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/defaults/UserDefaults.h"

// The agent's one location tracker: follows the computer's position through the location
// provider and hands a position to Utility::sendLocationToServer when the location job's time or
// distance rule says so, or about once an hour when the managed configuration has no "Location"
// section. Every position received is stored under "currentLatitude" and "currentLongitude",
// where the geofences read it.
//
// Without a location provider (Linux by default) no manager is made and no position arrives.
//
// Thread-safety: the location manager and the last-sent time and position belong to the main
// loop. Starts and stops are always queued there, in call order; the clears run at once on the
// main thread and are queued there from any other. Positions and errors arrive on the main loop.
// Nothing survives a restart but the stored position.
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
        // the main loop after a report of the time-and-distance mode. Empty: no timer to restart.
        std::function<void(double seconds)> restartLocationTimer;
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

    void didUpdateLocations(const std::vector<LocationFix>& locations) override;
    void didFailWithError(const Error& error) override;

  private:
    explicit LocationTracker(Environment environment);

    // Runs `work` on the main loop: at once on the main thread, else queued.
    void onMainLoop(std::function<void(LocationTracker&)> work);
    void queueOnMainLoop(std::function<void(LocationTracker&)> work);
    // Judges one position, logs the decision and sends it when due.
    void handle(const LocationFix& location, bool managedSection);
    bool timeRuleHolds(const LocationFix& location, double period) const;
    bool distanceRuleHolds(const LocationFix& location, double threshold) const;
    void send(const LocationFix& location, bool restartTimer, double period);

    const std::shared_ptr<LocationProvider> provider_;
    Utility& utility_;
    UserDefaults& preferences_;
    const std::function<void(double)> restartLocationTimer_;

    // Main loop only.
    std::unique_ptr<LocationManager> manager_;
    std::optional<Clock::TimePoint> lastLocationTimeToServer_;
    std::optional<LocationFix> lastLocationToServer_;
};

}  // namespace corvane::inventory
