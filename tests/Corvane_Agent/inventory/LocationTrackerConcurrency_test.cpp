#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Corvane_Agent/inventory/LocationTracker.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/support/MainLoop.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::pumpMainUntil;
using corvane::testing::pumpMainUntilIdle;
using corvane::testing::ScriptedLocationProvider;

class LocationTrackerThreadsTest : public corvane::testing::SettingsTest {};

TEST_F(LocationTrackerThreadsTest, CallsFromAnotherThreadRunOnTheMainLoop) {
    Utility utility;
    const auto provider = std::make_shared<ScriptedLocationProvider>();
    LocationTracker::Environment environment;
    environment.provider = provider;
    environment.utility = &utility;
    environment.preferences = &preferences();
    auto tracker = LocationTracker::make(std::move(environment));

    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < 40; ++i) {
            tracker->startLocationTracking();
            provider->deliver(
                {LocationFix{52.52, 13.405, 5, Clock::TimePoint(std::chrono::hours(i))}});
            tracker->clearLastLocationTimeSent();
            if (i % 10 == 9) {
                tracker->clearLastLocationSent();
                tracker->stopLocationTracking();
            }
        }
        done = true;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return done.load(); }));
    caller.join();
    pumpMainUntilIdle();

    EXPECT_FALSE(provider->calledOffMainThread());
    const auto calls = provider->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped"), 4);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sending location to server."));
    tracker.reset();
    pumpMainUntilIdle();
}

}  // namespace
}  // namespace corvane::inventory::testing
