#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/GeoClueStandIn.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocationDeviceId = "DEVICE-E2E-LOCATION";

// The reports that reached the server's "vornservice" address and carry `key`, in order.
std::vector<nlohmann::json> reportsWith(testing::InstalledAgent& agent, const std::string& key) {
    std::vector<nlohmann::json> reports;
    for (const auto& request :
         agent.server().requests(testing::FakeManagementServer::kVornServicePath)) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains(key)) {
            reports.push_back(std::move(body));
        }
    }
    return reports;
}

// Whether the office fence's reports so far said, in order, "entered" as in `expected`.
bool fenceReportsAre(testing::InstalledAgent& agent, const std::vector<bool>& expected) {
    std::vector<bool> entered;
    for (const auto& report : reportsWith(agent, "Regions")) {
        const auto& region = report["Regions"][0];
        if (region.value("Identifier", "") == "Office") {
            entered.push_back(region.value("EnteredRegion", false));
        }
    }
    return entered == expected;
}

// The installed agent enrolls without a managed "Location" section, so the enrolled set-up starts
// the hourly timer and the real tracker; on a machine without GeoClue there is no location
// provider, so the tracker says so and no position is reported.
TEST(LocationExecutableTest, EnrolledAgentStartsTheTrackerAndReportsNoPositionWithoutAProvider) {
    testing::InstalledAgent agent(kLocationDeviceId);
    ASSERT_TRUE(agent.installHelper());
    // A bus that is not there: whatever this machine runs, the agent finds no GeoClue.
    ASSERT_TRUE(agent.startAgent(
        {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (agent.root().path() / "no-bus").string()}));

    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent.logged(
                "Location updates not started: this computer has no location provider.");
        },
        60s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged("Location service unavailable: no system bus"));
    EXPECT_TRUE(agent.logged("Timer location update initial call : refresh()"));
    EXPECT_FALSE(agent.logged("[StandIn] LocationTracker"));
    // Other reports (device information) share the address; none carries a position.
    EXPECT_TRUE(reportsWith(agent, "Latitude").empty());
}

// With GeoClue on the system bus, the agent's first position reaches the server as a location
// report, and crossing the edge of a managed fence reports the entry and the exit.
TEST(LocationExecutableTest, GeoCluePositionsAreReportedAndFenceCrossingsToo) {
    testing::GeoClueStandIn geoClue;
    ASSERT_TRUE(geoClue.ready());
    // About 11 km north of the office.
    geoClue.setLocation(52.6, 13.4, 30);
    testing::InstalledAgent agent(kLocationDeviceId);
    agent.addManagedSections(
        "<key>Geofencecollection</key><array><dict>"
        "<key>Radius</key><real>100</real><key>Latitude</key><real>52.5</real>"
        "<key>Longitude</key><real>13.4</real><key>FenceName</key><string>Office</string>"
        "<key>JobIn</key><array><string>JOB-IN</string></array>"
        "<key>JobOut</key><array><string>JOB-OUT</string></array></dict></array>");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor([&] { return !reportsWith(agent, "Latitude").empty(); }, 60s))
        << agent.agentOutput();
    const auto location = reportsWith(agent, "Latitude").front();
    EXPECT_DOUBLE_EQ(location["Latitude"].get<double>(), 52.6) << location;
    EXPECT_DOUBLE_EQ(location["Longitude"].get<double>(), 13.4) << location;
    // The stand-in's first position is stamped 1700000001 seconds after 1970.
    EXPECT_EQ(location["Timestamp"], "2023-11-14 22:13:21") << location;
    // One fence applied while outside: "out" at once.
    ASSERT_TRUE(testing::waitFor([&] { return fenceReportsAre(agent, {false}); }, 60s))
        << agent.agentOutput();
    for (const auto& client : geoClue.clients()) {
        EXPECT_EQ(client.desktopId, "corvane-agent");
    }
    // A fence's state is known from the first position after its monitoring starts: one more
    // outside, then the crossings ...
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("Started monitoring geofence: Office--"); }, 60s))
        << agent.logText();
    // ... and from a position its client is told after it started (the tracker's and the
    // fences' clients both run).
    ASSERT_TRUE(testing::waitFor(
        [&] {
            std::size_t active = 0;
            for (const auto& client : geoClue.clients()) {
                active += client.active ? 1 : 0;
            }
            return active >= 2;
        },
        60s));
    geoClue.setLocation(52.61, 13.4, 10);
    geoClue.setLocation(52.5001, 13.4001, 10);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return fenceReportsAre(agent, {false, true});
        },
        60s))
        << agent.logText();
    geoClue.setLocation(52.6, 13.4, 10);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return fenceReportsAre(agent, {false, true, false});
        },
        60s))
        << agent.agentOutput();
    const auto fences = reportsWith(agent, "Regions");
    EXPECT_EQ(fences[1]["Regions"][0]["JobID"], nlohmann::json::array({"JOB-IN"})) << fences[1];
    EXPECT_EQ(fences[2]["Regions"][0]["JobID"], nlohmann::json::array({"JOB-OUT"})) << fences[2];
    // Within the hour and without a "Location" section, the positions after the first are not
    // sent (the start's timer tick may send the first one again).
    for (const auto& report : reportsWith(agent, "Latitude")) {
        EXPECT_DOUBLE_EQ(report["Latitude"].get<double>(), 52.6) << report;
    }
}

}  // namespace
}  // namespace corvane
