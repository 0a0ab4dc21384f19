#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::testing {

// A location service whose positions, errors and availability the test gives. Its managers
// record what they are asked to do ("startUpdatingLocation", "dropped", ...); positions and
// errors reach the delegate of the newest manager on the delivery queue (by default the main
// queue), and only while that manager lives and updates.
class ScriptedLocationProvider : public LocationProvider {
    // Shared with the managers and the queued deliveries, which may outlive the provider.
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> calls;  // guarded by mutex
        bool offMainThread = false;      // guarded by mutex
        bool onMainThread = false;       // guarded by mutex
        const void* current = nullptr;   // guarded by mutex; the newest manager while it lives
        std::weak_ptr<LocationManagerDelegate> delegate;  // guarded by mutex; of current
        bool updating = false;                            // guarded by mutex; of current

        void record(const std::string& call) {
            std::lock_guard lock(mutex);
            calls.push_back(call);
            offMainThread = offMainThread || !isMainThread();
            onMainThread = onMainThread || isMainThread();
        }
        std::shared_ptr<LocationManagerDelegate> liveDelegate() const {
            std::lock_guard lock(mutex);
            return current != nullptr && updating ? delegate.lock() : nullptr;
        }
    };

  public:
    explicit ScriptedLocationProvider(
        std::shared_ptr<DispatchQueue> deliveries = DispatchQueue::main().shared_from_this())
        : deliveries_(std::move(deliveries)) {}

    class Manager : public LocationManager {
      public:
        explicit Manager(std::shared_ptr<State> state) : state_(std::move(state)) {}
        ~Manager() override {
            state_->record("dropped");
            std::lock_guard lock(state_->mutex);
            if (state_->current == this) {
                state_->current = nullptr;
                state_->updating = false;
            }
        }
        void requestAlwaysAuthorization() override { state_->record("requestAlwaysAuthorization"); }
        void startUpdatingLocation() override {
            state_->record("startUpdatingLocation");
            setUpdating(true);
        }
        void stopUpdatingLocation() override {
            state_->record("stopUpdatingLocation");
            setUpdating(false);
        }
        void setDesiredAccuracy(double metres) override {
            state_->record("desiredAccuracy " + std::to_string(metres));
        }
        void setDistanceFilter(double metres) override {
            state_->record("distanceFilter " + std::to_string(metres));
        }

      private:
        void setUpdating(bool updating) {
            std::lock_guard lock(state_->mutex);
            if (state_->current == this) {
                state_->updating = updating;
            }
        }
        const std::shared_ptr<State> state_;
    };

    bool monitoringAvailable = true;

    bool locationServicesEnabled() const override { return true; }
    int authorizationStatus() const override { return 3; }
    bool isMonitoringAvailable() const override { return monitoringAvailable; }
    std::unique_ptr<LocationManager> makeLocationManager(
        std::weak_ptr<LocationManagerDelegate> delegate) override {
        auto manager = std::make_unique<Manager>(state_);
        state_->record("make");
        std::lock_guard lock(state_->mutex);
        state_->current = manager.get();
        state_->delegate = std::move(delegate);
        state_->updating = false;
        return manager;
    }

    void deliver(std::vector<LocationFix> locations) {
        deliveries_->async([state = state_, locations = std::move(locations)] {
            if (const auto target = state->liveDelegate()) {
                target->didUpdateLocations(locations);
            }
        });
    }
    void moveTo(double latitude, double longitude) {
        deliver({LocationFix{latitude, longitude, 5, {}}});
    }
    void fail(const std::string& description) {
        deliveries_->async([state = state_, description] {
            if (const auto target = state->liveDelegate()) {
                target->didFailWithError(Error{"kCLErrorDomain", 1, description});
            }
        });
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    // Whether a manager was made, started, stopped or dropped off the main thread.
    bool calledOffMainThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->offMainThread;
    }
    // Whether a manager was made, started, stopped or dropped on the main thread.
    bool calledOnMainThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->onMainThread;
    }

  private:
    const std::shared_ptr<DispatchQueue> deliveries_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::testing
