#include "tests/support/GeoClueStandIn.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace corvane::testing {

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

std::string decimal(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

}  // namespace

GeoClueStandIn::GeoClueStandIn()
    : bus_(CORVANE_SOURCE_DIR "/tests/fixtures/dbus/geoclue.py", "org.freedesktop.GeoClue2") {}

void GeoClueStandIn::setLocation(double latitude, double longitude, double accuracy) {
    bus_.call(kManagerPath, kMockInterface, "SetLocation",
              {"ddd", decimal(latitude), decimal(longitude), decimal(accuracy)});
}

void GeoClueStandIn::setRefused(bool refused) {
    bus_.call(kManagerPath, kMockInterface, "SetRefused", {"b", refused ? "true" : "false"});
}

std::vector<GeoClueStandIn::Client> GeoClueStandIn::clients() const {
    // a(ssuub) N "path" "desktop id" level threshold true|false ...
    std::istringstream words(bus_.call(kManagerPath, kMockInterface, "Clients"));
    std::string signature;
    std::size_t count = 0;
    std::vector<Client> clients;
    if (!(words >> signature >> count)) {
        ADD_FAILURE() << "cannot list the fake GeoClue's clients";
        return clients;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Client client;
        std::string active;
        words >> std::quoted(client.path) >> std::quoted(client.desktopId) >>
            client.accuracyLevel >> client.distanceThreshold >> active;
        client.active = active == "true";
        clients.push_back(std::move(client));
    }
    return clients;
}

}  // namespace corvane::testing
