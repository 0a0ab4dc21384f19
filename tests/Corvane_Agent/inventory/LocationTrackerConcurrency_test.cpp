#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Corvane_Agent/inventory/LocationTracker.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/MainLoop.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::pumpMainUntilIdle;
using corvane::testing::ScriptedLocationProvider;

class LocationTrackerThreadsTest : public corvane::testing::SettingsTest {
  protected:
    ~LocationTrackerThreadsTest() override {
        queue_->sync([] {});
        tracker_.reset();
        pumpMainUntilIdle();
    }

    std::shared_ptr<LocationTracker> make(Utility& utility) {
        LocationTracker::Environment environment;
        environment.provider = provider_;
        environment.utility = &utility;
        environment.preferences = &preferences();
        environment.queue = queue_;
        environment.restartLocationTimer = [this](double period) {
            std::lock_guard lock(mutex_);
            restarts_.push_back(period);
        };
        return LocationTracker::make(std::move(environment));
    }
    // The provider delivers on the tracker's queue, behind the start that made its manager, and
    // the tracker queues each list's handling behind the delivery: two turns of the queue.
    void settle() {
        queue_->sync([] {});
        queue_->sync([] {});
    }
    std::vector<double> restarts() {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.location");
    std::shared_ptr<ScriptedLocationProvider> provider_ =
        std::make_shared<ScriptedLocationProvider>(queue_);
    std::shared_ptr<LocationTracker> tracker_;
    std::mutex mutex_;
    std::vector<double> restarts_;  // guarded by mutex_
};

TEST_F(LocationTrackerThreadsTest, CallsFromAnotherThreadRunOnTheTrackersQueueInOrder) {
    Utility utility;
    tracker_ = make(utility);

    std::thread caller([&] {
        for (int i = 0; i < 40; ++i) {
            tracker_->startLocationTracking();
            provider_->deliver(
                {LocationFix{52.52, 13.405, 5, Clock::TimePoint(std::chrono::hours(i))}});
            tracker_->clearLastLocationTimeSent();
            if (i % 10 == 9) {
                tracker_->clearLastLocationSent();
                tracker_->stopLocationTracking();
            }
        }
    });
    caller.join();
    settle();

    EXPECT_FALSE(provider_->calledOnMainThread());
    const auto calls = provider_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped"), 4);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sending location to server."));
}

// The display's thread is inside a main-queue block that does not end (a stopped X server): the
// position is still judged, reported and the location timer restarted.
TEST_F(LocationTrackerThreadsTest,
       PositionsAreReportedAndTheTimerRestartedWhileTheMainQueueIsHeld) {
    const PlistDictionary section{{"LocationTracking", PlistValue("1")},
                                  {"IsTimeEnabled", PlistValue("1")},
                                  {"Periodicity", PlistValue("15")},
                                  {"DurationType", PlistValue("minutes")},
                                  {"IsDistanceEnabled", PlistValue("1")},
                                  {"LocationDist", PlistValue("1")},
                                  {"DisplacementType", PlistValue("kilometers")}};
    writeManaged({{"Location", PlistValue(section)}});
    Utility utility;
    utility.setObjLocationJob(Utility::initLocationJob(PlistValue(section)));
    tracker_ = make(utility);

    corvane::testing::HeldMainQueue display;

    tracker_->startLocationTracking();
    settle();
    provider_->deliver({LocationFix{52.52, 13.405, 5, Clock::TimePoint(std::chrono::hours(1))}});
    settle();
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sending location to server."));
    EXPECT_EQ(restarts(), std::vector<double>{900});
    const auto calls = provider_->calls();
    EXPECT_EQ(calls.back(), "startUpdatingLocation");

    display.release();
}

}  // namespace
}  // namespace corvane::inventory::testing
