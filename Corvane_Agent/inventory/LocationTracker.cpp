#include "Corvane_Agent/inventory/LocationTracker.h"

#include <chrono>
#include <string>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/inventory/Geodesic.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::inventory {

namespace {

// A time stamp's description: ISO 8601 in UTC.
std::string timeDescription(Clock::TimePoint time) {
    const DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss'Z'", "en_US_POSIX", "UTC",
                                  DateFormatter::kGregorian);
    return formatter.format(time);
}

std::string positionDescription(const LocationFix& location) {
    return StringUtil::decimalText(location.latitude) + ", " +
           StringUtil::decimalText(location.longitude) + " +/- " +
           StringUtil::decimalText(location.horizontalAccuracy) + " m at " +
           timeDescription(location.timestamp);
}

std::string verdict(bool holds) {
    return holds ? "True" : "False";
}

}  // namespace

LocationTracker::LocationTracker(Environment environment)
    : provider_(std::move(environment.provider)),
      utility_(environment.utility ? *environment.utility : Utility::shared()),
      preferences_(environment.preferences ? *environment.preferences : UserDefaults::standard()),
      restartLocationTimer_(std::move(environment.restartLocationTimer)),
      queue_(environment.queue ? std::move(environment.queue)
                               : DispatchQueue::serial("agent.location")) {}

std::shared_ptr<LocationTracker> LocationTracker::make(Environment environment) {
    return std::shared_ptr<LocationTracker>(new LocationTracker(std::move(environment)));
}

void LocationTracker::onQueue(std::function<void(LocationTracker&)> work) {
    queue_->async([weak = serviceWeak(*this), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void LocationTracker::startLocationTracking() {
    if (Utility::hasManagedLocationConfig()) {
        const auto job = utility_.objLocationJob();
        if (!job || !job->locationTracking.value_or(false)) {
            LOG_INFO("Location access disabled in job : startLocationTracking");
            return;
        }
    }
    beginLocationUpdates();
}

void LocationTracker::beginLocationUpdates() {
    onQueue([](LocationTracker& self) {
        if (!self.provider_) {
            LOG_INFO("Location updates not started: this computer has no location provider.");
            return;
        }
        if (!self.manager_) {
            self.manager_ = self.provider_->makeLocationManager(self.weak_from_this());
            if (self.manager_) {
                self.manager_->setDesiredAccuracy(kLocationAccuracyBestForNavigation);
            }
        }
        // A restart makes the service deliver a fresh position.
        if (self.manager_) {
            self.manager_->stopUpdatingLocation();
            self.manager_->startUpdatingLocation();
        }
    });
}

void LocationTracker::stopLocationTracking() {
    onQueue([](LocationTracker& self) {
        if (self.manager_) {
            self.manager_->stopUpdatingLocation();
            self.manager_.reset();
        }
    });
}

void LocationTracker::clearLastLocationSent() {
    onQueue([](LocationTracker& self) {
        self.lastLocationTimeToServer_.reset();
        self.lastLocationToServer_.reset();
    });
}

void LocationTracker::clearLastLocationTimeSent() {
    onQueue([](LocationTracker& self) { self.lastLocationTimeToServer_.reset(); });
}

void LocationTracker::didUpdateLocations(const std::vector<LocationFix>& locations) {
    onQueue([locations](LocationTracker& self) { self.handleLocations(locations); });
}

void LocationTracker::handleLocations(const std::vector<LocationFix>& locations) {
    const bool managedSection = Utility::hasManagedLocationConfig();
    if (managedSection) {
        const auto job = utility_.objLocationJob();
        if (!job || !job->locationTracking.value_or(false)) {
            LOG_INFO("Location access disabled in job : didUpdateLocations");
            return;
        }
    }
    for (const LocationFix& location : locations) {
        handle(location, managedSection);
    }
}

void LocationTracker::handle(const LocationFix& location, bool managedSection) {
    LOG_INFO("Location Found\n    Latitude : " + StringUtil::decimalText(location.latitude) +
             "\n    Longitude : " + StringUtil::decimalText(location.longitude) +
             "\n    Accuracy : " + StringUtil::decimalText(location.horizontalAccuracy) +
             "\n    Location Time : " + timeDescription(location.timestamp));
    preferences_.set("currentLatitude", PlistValue(location.latitude));
    preferences_.set("currentLongitude", PlistValue(location.longitude));

    if (!managedSection) {
        LOG_INFO("Location Job is NOT available. So using default time interval location.");
        if (timeRuleHolds(location, kDefaultLocationPeriodSeconds)) {
            send(location, false, 0);
        } else {
            LOG_INFO("Not sending location to server. Condition doesn't match");
        }
        return;
    }
    LOG_INFO("Location Job is available.");
    const auto job = utility_.objLocationJob();
    const bool byTime = job && job->isTimeEnabled.value_or(false);
    const bool byDistance = job && job->isDistanceEnabled.value_or(false);
    if (!byTime && !byDistance) {
        return;
    }
    const double period = utility_.locationTimeIntervalInSeconds();
    // Both rules are judged (and logged) even when the first already holds.
    const bool timeHolds = byTime && timeRuleHolds(location, period);
    const bool distanceHolds =
        byDistance && distanceRuleHolds(location, utility_.locationDistanceInMeters());
    if (timeHolds || distanceHolds) {
        send(location, byTime && byDistance, period);
    } else {
        LOG_INFO("Not sending location to server. Condition doesn't match");
    }
}

bool LocationTracker::timeRuleHolds(const LocationFix& location, double period) const {
    if (!lastLocationTimeToServer_) {
        LOG_INFO("LastTimeToServer : nil");
        return true;
    }
    LOG_INFO("LastTimeToServer : " + timeDescription(*lastLocationTimeToServer_));
    const double elapsed =
        std::chrono::duration<double>(location.timestamp - *lastLocationTimeToServer_).count();
    const bool holds = elapsed >= period;
    LOG_INFO("TimeElapsed : " + StringUtil::decimalText(elapsed) + "  ==>  (" +
             StringUtil::decimalText(period) + ")  ==>  (" + verdict(holds) + ")");
    return holds;
}

bool LocationTracker::distanceRuleHolds(const LocationFix& location, double threshold) const {
    if (!lastLocationToServer_) {
        LOG_INFO("LastLocationToServer : nil");
        return true;
    }
    LOG_INFO("LastLocationToServer : " + positionDescription(*lastLocationToServer_));
    const double distance =
        geodesicDistance(lastLocationToServer_->latitude, lastLocationToServer_->longitude,
                         location.latitude, location.longitude);
    const bool holds = threshold <= distance;
    LOG_INFO("DistanceElapsed : " + StringUtil::decimalText(distance) + "  ==>  (" +
             StringUtil::decimalText(threshold) + ")  ==>  (" + verdict(holds) + ")");
    return holds;
}

void LocationTracker::send(const LocationFix& location, bool restartTimer, double period) {
    lastLocationTimeToServer_ = location.timestamp;
    lastLocationToServer_ = location;
    LOG_INFO("Sending location to server.");
    utility_.sendLocationToServer(location.latitude, location.longitude, location.timestamp);
    if (restartTimer && restartLocationTimer_) {
        // The next tick comes one full period after this report.
        restartLocationTimer_(period);
    }
}

void LocationTracker::didFailWithError(const Error& error) {
    LOG_INFO("Location didFailWithError : " + error.description);
}

}  // namespace corvane::inventory
