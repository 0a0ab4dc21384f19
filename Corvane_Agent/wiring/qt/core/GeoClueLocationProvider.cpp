#include "Corvane_Agent/wiring/qt/core/GeoClueLocationProvider.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

class GeoClueLocationManager : public LocationManager {
  public:
    GeoClueLocationManager(location::GeoClueService& service,
                           std::shared_ptr<DispatchQueue> deliveries,
                           std::weak_ptr<LocationManagerDelegate> delegate)
        : client_(service.makeClient(handlers(std::move(deliveries), std::move(delegate)))) {}
    ~GeoClueLocationManager() override { *updating_ = false; }

    // GeoClue's configuration authorises the agent's desktop id; there is nobody to ask.
    void requestAlwaysAuthorization() override {}
    void startUpdatingLocation() override {
        *updating_ = true;
        client_->start(accuracy_, distance_);
    }
    void stopUpdatingLocation() override {
        *updating_ = false;
        client_->stop();
    }
    // Both take effect at the next start, as GeoClue reads them when a client starts.
    void setDesiredAccuracy(double metres) override {
        accuracy_ = location::accuracyLevelFor(metres);
    }
    void setDistanceFilter(double metres) override {
        distance_ = metres > 0 && std::isfinite(metres)
                        ? static_cast<std::uint32_t>(
                              std::min(metres, double(std::numeric_limits<std::uint32_t>::max())))
                        : 0;
    }

  private:
    // Delivered on `deliveries`, and only while this manager lives and updates: a position that
    // was on its way when updates stopped is dropped.
    location::ClientHandlers handlers(std::shared_ptr<DispatchQueue> deliveries,
                                      std::weak_ptr<LocationManagerDelegate> delegate) {
        auto deliver = [deliveries = std::move(deliveries), delegate,
                        updating = updating_](std::function<void(LocationManagerDelegate&)> tell) {
            deliveries->async([delegate, updating, tell = std::move(tell)] {
                const auto target = delegate.lock();
                if (target && *updating) {
                    tell(*target);
                }
            });
        };
        return {[deliver](const location::GeoPosition& position) {
                    const LocationFix fix{position.latitude, position.longitude, position.accuracy,
                                          position.timestamp};
                    deliver([fix](LocationManagerDelegate& target) {
                        target.didUpdateLocations({fix});
                    });
                },
                [deliver](const std::string& description) {
                    deliver([description](LocationManagerDelegate& target) {
                        target.didFailWithError(Error{"GeoClue", 1, description});
                    });
                }};
    }

    const std::shared_ptr<std::atomic<bool>> updating_ = std::make_shared<std::atomic<bool>>(false);
    location::AccuracyLevel accuracy_ = location::AccuracyLevel::exact;
    std::uint32_t distance_ = 0;
    const std::unique_ptr<location::GeoClueClient> client_;
};

}  // namespace

std::shared_ptr<GeoClueLocationProvider> GeoClueLocationProvider::start(
    const std::string& busAddress) {
    auto service = location::GeoClueService::connect(
        kDesktopId, [](const std::string& line) { LOG_INFO(line); }, busAddress);
    if (!service) {
        return nullptr;
    }
    return std::make_shared<GeoClueLocationProvider>(
        std::move(service), DispatchQueue::serial("agent.locationDeliveries"));
}

std::unique_ptr<LocationManager> GeoClueLocationProvider::makeLocationManager(
    std::weak_ptr<LocationManagerDelegate> delegate) {
    return std::make_unique<GeoClueLocationManager>(*service_, deliveries_, std::move(delegate));
}

}  // namespace corvane
