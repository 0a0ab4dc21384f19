#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/SystemBusStandIn.h"

// GeoClue as a test's own, on a system bus of the test's own (see SystemBusStandIn): its clients
// refuse to start without a desktop id, and every started client is told each position the test
// sets. Main thread only.
namespace corvane::testing {

class GeoClueStandIn {
  public:
    struct Client {
        std::string path;
        std::string desktopId;
        std::uint32_t accuracyLevel = 0;
        std::uint32_t distanceThreshold = 0;
        bool active = false;
    };

    // Fails the current test when it cannot be started; ready() tells.
    GeoClueStandIn();

    bool ready() const { return bus_.ready(); }
    const std::string& address() const { return bus_.address(); }
    // The names of the methods called so far ("CreateClient", "Start", ...), in order.
    std::vector<std::string> calls() const { return bus_.calls(); }

    // A new position, told to every started client now and to every client when it starts.
    void setLocation(double latitude, double longitude, double accuracy);
    // Whether Start is refused, as GeoClue does for a desktop id its configuration does not allow.
    void setRefused(bool refused);
    std::vector<Client> clients() const;
    // GeoClue leaves the bus, and comes back without clients or a position.
    bool stop() { return bus_.stopService(); }
    bool start() { return bus_.startService(); }
    // Whether the bus starts GeoClue itself for a call that names it, as Debian's is started.
    bool setActivatable(bool activatable) { return bus_.setActivatable(activatable); }
    bool running() const { return bus_.running(); }
    // Holds every call to GeoClue unanswered until resumed, as a GeoClue busy at its start does.
    bool pause(bool paused) const { return bus_.pauseService(paused); }

  private:
    SystemBusStandIn bus_;
};

}  // namespace corvane::testing
