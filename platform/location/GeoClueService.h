#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

// The system's location service, GeoClue, on the system bus. The agent is one of its clients: each
// GeoClueClient asks for positions under the agent's desktop id, which GeoClue's configuration must
// allow (a system service has no desktop agent to ask the user); a refusal arrives as a failure.
//
// Threads: the service runs on a thread of its own with a Qt event loop, where every bus call is
// made and every handler runs. A QCoreApplication must exist. Clients may be started, stopped and
// dropped from any thread; their calls reach the bus in call order. A call that GeoClue does not
// answer within kGeoClueCallTimeout fails.
namespace corvane::location {

namespace detail {
class GeoClueBus;
class GeoClueWatcher;
}  // namespace detail

struct GeoPosition {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double accuracy = -1;  // metres; negative when GeoClue does not say
    // When GeoClue determined it; the time of arrival when it does not say.
    std::chrono::system_clock::time_point timestamp{};
};

// GeoClue's accuracy levels.
enum class AccuracyLevel : std::uint32_t {
    country = 1,
    city = 4,
    neighborhood = 5,
    street = 6,
    exact = 8,
};

// The coarsest level that still meets an accuracy in metres; 0 or less asks for the best.
AccuracyLevel accuracyLevelFor(double metres);

struct ClientHandlers {
    std::function<void(const GeoPosition& position)> position;
    // The bus's error name and message, or what was wrong with a position.
    std::function<void(const std::string& description)> failure;
};

class GeoClueClient;

class GeoClueService : public std::enable_shared_from_this<GeoClueService> {
  public:
    static constexpr const char* kServiceName = "org.freedesktop.GeoClue2";

    // Connects to the bus at `busAddress`, else DBUS_SYSTEM_BUS_ADDRESS, else the standard system
    // bus. None, after one line to `log`, without that bus. When GeoClue neither runs there nor can
    // be started by it, one line to `log` too, and the service waits for its name to appear (a
    // GeoClue installed later). The retries of GeoClue's start, while it is gone, run on `clock`,
    // which must outlive the service.
    static std::shared_ptr<GeoClueService> connect(std::string desktopId,
                                                   std::function<void(const std::string&)> log,
                                                   const std::string& busAddress = "",
                                                   Clock& clock = Clock::system());
    ~GeoClueService();
    GeoClueService(const GeoClueService&) = delete;
    GeoClueService& operator=(const GeoClueService&) = delete;

    // Whether GeoClue runs on the bus or the bus can start it, as last seen. Any thread.
    bool present() const;

    // A client of its own at GeoClue, made when it is first started. Returns at once: it does not
    // wait for the service's thread, which may be inside a call to a slow GeoClue.
    std::unique_ptr<GeoClueClient> makeClient(ClientHandlers handlers);

  private:
    GeoClueService() = default;
    friend class GeoClueClient;
    struct Thread;
    std::unique_ptr<Thread> thread_;
    detail::GeoClueBus* bus_ = nullptr;  // lives on thread_
    // Written by bus_ on thread_.
    const std::shared_ptr<std::atomic<bool>> present_ = std::make_shared<std::atomic<bool>>(false);
};

class GeoClueClient {
  public:
    // Stops the updates and removes the client from GeoClue; no handler runs after it returns.
    ~GeoClueClient();
    GeoClueClient(const GeoClueClient&) = delete;
    GeoClueClient& operator=(const GeoClueClient&) = delete;

    // Starts the updates, or restarts them so that GeoClue tells the position afresh. A position
    // is told when it has moved `distanceMetres` (0: every update) since the last one. While
    // GeoClue is not on the bus, and when it leaves the bus, the failure handler is told, the bus
    // is asked to start it again (with back-off, kActivationRetryFirst up to
    // kActivationRetryLongest apart, growing across a GeoClue that dies at its start and starting
    // afresh after one that stayed kServiceSettled), and once it is back the updates resume at a
    // new client, until stop().
    void start(AccuracyLevel accuracy, std::uint32_t distanceMetres);
    void stop();

  private:
    friend class GeoClueService;
    GeoClueClient(std::shared_ptr<GeoClueService> service, detail::GeoClueWatcher* watcher)
        : service_(std::move(service)), watcher_(watcher) {}
    const std::shared_ptr<GeoClueService> service_;
    detail::GeoClueWatcher* const watcher_;  // lives on the service's thread
};

}  // namespace corvane::location
