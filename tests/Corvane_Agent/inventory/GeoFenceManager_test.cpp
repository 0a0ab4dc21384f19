#include "Corvane_Agent/inventory/GeoFenceManager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <utility>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::FakeManagementServer;
using corvane::testing::pumpMainUntil;
using corvane::testing::pumpMainUntilIdle;
using corvane::testing::ScriptedLocationProvider;

const std::string kFence = R"(R1--["j1"]--["j2"])";
constexpr double kLatitude = 52.52;
constexpr double kLongitude = 13.405;
constexpr double kRadius = 500;
constexpr double kOutsideLatitude = 52.6;

class GeoFenceTest : public corvane::testing::SettingsTest {
  protected:
    GeoFenceTest() {
        UtilityNeighbours services;
        services.http = std::make_shared<ServerHttpClient>(session_);
        utility_.setNeighbours(services);
    }

    std::shared_ptr<GeoFenceManager> make(std::shared_ptr<LocationProvider> provider) {
        GeoFenceManager::Environment environment;
        environment.provider = std::move(provider);
        environment.utility = &utility_;
        environment.preferences = &preferences();
        return GeoFenceManager::make(environment);
    }
    // Reports then reach the fake management server.
    void storeIdentity() {
        for (const auto& [key, value] :
             {std::pair{EncryptedSettingKey::serverPath, server_.serverPath()},
              std::pair{EncryptedSettingKey::custemerID, std::string("ACCOUNT-1")},
              std::pair{EncryptedSettingKey::vendorID, std::string("VENDOR-1")},
              std::pair{EncryptedSettingKey::deviceId, std::string("DEVICE-1")}}) {
            preferences().set(std::string(rawValue(key)), PlistValue(enciphered(value)));
        }
    }
    // The fence's own lines: the fixture's stored identity texts are not enciphered, and reading
    // them logs that they could not be deciphered.
    std::vector<std::string> messagesFrom(std::size_t from) const {
        std::vector<std::string> lines;
        const auto entries = log_->entries();
        for (auto i = from; i < entries.size(); ++i) {
            if (!entries[i].message.starts_with("Decryption failed")) {
                lines.push_back(entries[i].message);
            }
        }
        return lines;
    }

    FakeManagementServer server_;
    std::shared_ptr<http::Session> session_ =
        http::Session::make(http::SessionConfiguration{.label = "geofence"});
    Utility utility_;
    std::shared_ptr<ScriptedLocationProvider> provider_ =
        std::make_shared<ScriptedLocationProvider>();
};

TEST_F(GeoFenceTest, CreationAsksForAlwaysAuthorisationAndStartsTenMetreUpdates) {
    const auto manager = make(provider_);
    EXPECT_EQ(provider_->calls(), (std::vector<std::string>{
                                      "make", "requestAlwaysAuthorization", "startUpdatingLocation",
                                      "desiredAccuracy " + std::to_string(10.0),
                                      "distanceFilter " + std::to_string(200.0)}));
}

TEST_F(GeoFenceTest, AppliedFenceReportsAtOnceWhereTheStoredPositionLies) {
    const std::vector<std::string> out = {
        "already Out Of Region " + kFence + " and fence Count is 1", "outside of fence R1",
        "Started monitoring geofence: " + kFence + " and fenceCount =1"};
    const auto in = [](int count) {
        return std::vector<std::string>{
            "already in Region " + kFence, "inside of fence R1",
            "Started monitoring geofence: " + kFence + " and fenceCount =" + std::to_string(count)};
    };
    const std::optional<PlistValue> none;
    const struct {
        const char* name;
        std::optional<PlistValue> latitude;
        std::optional<PlistValue> longitude;
        int count;
        std::vector<std::string> lines;
    } cases[] = {
        {"outside, one fence", PlistValue(kOutsideLatitude), PlistValue(kLongitude), 1, out},
        {"outside, two fences",
         PlistValue(kOutsideLatitude),
         PlistValue(kLongitude),
         2,
         {"Started monitoring geofence: " + kFence + " and fenceCount =2"}},
        {"inside, one fence", PlistValue(kLatitude), PlistValue(kLongitude), 1, in(1)},
        {"inside, three fences", PlistValue(kLatitude), PlistValue(kLongitude), 3, in(3)},
        {"no stored position", none, none, 1, out},
        {"latitude stored as text", PlistValue("52.52"), PlistValue(kLongitude), 1, out},
        {"whole numbers", PlistValue(52), PlistValue(13), 1, out},
    };
    for (const auto& c : cases) {
        for (const auto& [key, value] : {std::pair{"currentLatitude", c.latitude},
                                         std::pair{"currentLongitude", c.longitude}}) {
            value ? preferences().set(key, *value) : preferences().remove(key);
        }
        const auto manager = make(provider_);
        const std::size_t from = log_->entries().size();
        manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, kFence, c.count);
        EXPECT_EQ(messagesFrom(from), c.lines) << c.name;
        EXPECT_EQ(manager->regionMonitor().monitoredRegions().size(), 1u) << c.name;
    }
    // A whole-number position counts as a number: inside a fence around it.
    const auto manager = make(provider_);
    const std::size_t from = log_->entries().size();
    manager->startMonitoringGeofence(52, 13, kRadius, kFence, 2);
    EXPECT_EQ(messagesFrom(from).front(), "already in Region " + kFence);
}

TEST_F(GeoFenceTest, BorderIsOneRadiusOfGreatCircleDistanceFromTheCentre) {
    // Along a meridian one radian is one Earth radius.
    const auto latitudeAt = [](double metres) {
        return kLatitude + metres / kEarthRadiusMetres * 180 / std::numbers::pi;
    };
    Region fence{
        .identifier = kFence, .latitude = kLatitude, .longitude = kLongitude, .radius = kRadius};
    EXPECT_TRUE(fence.contains(latitudeAt(kRadius), kLongitude));
    EXPECT_FALSE(fence.contains(latitudeAt(kRadius + 1), kLongitude));
    // Along a parallel the degrees shrink with the latitude's cosine.
    const double eastOneRadius =
        kLongitude + 2 *
                         std::asin(std::sin(kRadius / kEarthRadiusMetres / 2) /
                                   std::cos(kLatitude * std::numbers::pi / 180)) *
                         180 / std::numbers::pi;
    EXPECT_TRUE(fence.contains(kLatitude, eastOneRadius));
    EXPECT_FALSE(fence.contains(kLatitude, eastOneRadius + 2e-5));
}

TEST_F(GeoFenceTest, CrossingsReachTheServerAsOneEntryThenOneExit) {
    storeIdentity();
    const auto manager = make(provider_);
    manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, kFence, 2);
    provider_->moveTo(kOutsideLatitude, kLongitude);
    provider_->moveTo(kLatitude, kLongitude);
    provider_->moveTo(kLatitude + 0.001, kLongitude);
    provider_->moveTo(kOutsideLatitude, kLongitude);
    provider_->fail("The operation couldn't be completed.");
    ASSERT_TRUE(pumpMainUntil(
        [&] { return server_.requestCount(FakeManagementServer::kVornServicePath) >= 2; }));
    pumpMainUntilIdle();

    const auto requests = server_.requests(FakeManagementServer::kVornServicePath);
    ASSERT_EQ(requests.size(), 2u);
    // Each crossing is posted on its own, so the two may reach the server in either order.
    auto entered = nlohmann::json::parse(requests[0].body);
    auto left = nlohmann::json::parse(requests[1].body);
    if (left["Regions"][0]["EnteredRegion"] == true) {
        std::swap(entered, left);
    }
    EXPECT_EQ(entered["MsgType"], "GeoFenceManagement");
    EXPECT_EQ(entered["Regions"][0],
              (nlohmann::json{{"EnteredRegion", true}, {"JobID", {"j1"}}, {"Identifier", "R1"}}));
    EXPECT_EQ(left["Regions"][0],
              (nlohmann::json{{"EnteredRegion", false}, {"JobID", {"j2"}}, {"Identifier", "R1"}}));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Location Manager Error: The operation couldn't be completed."));

    // Events of regions that are not circular are ignored.
    const Region beacon{.identifier = "B1--[\"j3\"]--[\"j4\"]", .kind = Region::Kind::other};
    manager->didEnterRegion(beacon);
    manager->didExitRegion(beacon);
    EXPECT_FALSE(log_->contains("side of fence B1"));
}

TEST_F(GeoFenceTest, WithoutMonitoringEveryFenceIsSkipped) {
    preferences().set("currentLatitude", PlistValue(kLatitude));
    preferences().set("currentLongitude", PlistValue(kLongitude));
    provider_->monitoringAvailable = false;
    for (const auto& provider :
         {std::shared_ptr<LocationProvider>(), std::shared_ptr<LocationProvider>(provider_)}) {
        const auto manager = make(provider);
        const std::size_t from = log_->entries().size();
        manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, kFence, 1);
        manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, "R2--[]--[]", 1);
        EXPECT_EQ(messagesFrom(from),
                  std::vector<std::string>(
                      2, "Geofence monitoring Error Encountered at Applying fence."));
        EXPECT_TRUE(manager->regionMonitor().monitoredRegions().empty());
    }
}

TEST_F(GeoFenceTest, StoppingAllFencesLeavesOtherRegionsMonitored) {
    const auto manager = make(provider_);
    manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, kFence, 2);
    manager->startMonitoringGeofence(kLatitude, kLongitude, kRadius, "R2--[]--[]", 2);
    manager->regionMonitor().startMonitoring(
        Region{.identifier = "beacon", .kind = Region::Kind::other});
    const std::size_t from = log_->entries().size();
    manager->stopAllMonitoredGeofences();
    EXPECT_EQ(messagesFrom(from),
              (std::vector<std::string>{"Stopped monitoring geofence: " + kFence,
                                        "Stopped monitoring geofence: R2--[]--[]"}));
    const auto left = manager->regionMonitor().monitoredRegions();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].identifier, "beacon");
}

}  // namespace
}  // namespace corvane::inventory::testing
