#include "Corvane_Agent/inventory/LocationTracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/inventory/Geodesic.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::FakeManagementServer;
using corvane::testing::pumpMainUntilIdle;
using corvane::testing::ScriptedLocationProvider;
using std::chrono::seconds;

constexpr double kTrackerLatitude = 52.52;
constexpr double kTrackerLongitude = 13.405;
// 2026-12-13T16:55:00Z
const Clock::TimePoint kFirstFix{seconds(1797180900)};

// The latitude `metres` north of kTrackerLatitude along its meridian, from the WGS-84 meridional
// radius of curvature (independent of the tracker's own distance formula; exact to centimetres
// over a few kilometres).
double northBy(double metres) {
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double e2 = f * (2 - f);
    const double s = std::sin(kTrackerLatitude * std::numbers::pi / 180);
    const double meridional = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
    return kTrackerLatitude + metres / meridional * 180 / std::numbers::pi;
}

LocationFix fixAt(seconds after, double northMetres = 0) {
    return LocationFix{northBy(northMetres), kTrackerLongitude, 5, kFirstFix + after};
}

class LocationTrackerTest : public corvane::testing::SettingsTest {
  protected:
    LocationTrackerTest() {
        UtilityNeighbours services;
        services.http = std::make_shared<ServerHttpClient>(session_);
        utility_.setNeighbours(services);
    }
    ~LocationTrackerTest() override {
        settle();
        tracker_.reset();
        pumpMainUntilIdle();
    }

    std::shared_ptr<LocationTracker> make() {
        LocationTracker::Environment environment;
        environment.provider = provider_;
        environment.utility = &utility_;
        environment.preferences = &preferences();
        environment.restartLocationTimer = [this](double period) { restarts_.push_back(period); };
        environment.queue = queue_;
        return LocationTracker::make(std::move(environment));
    }
    // Waits for the provider's deliveries and then for the tracker's queue, without running the
    // main queue: a held display must not hold the tracker.
    void settle() {
        deliveries_->sync([] {});
        queue_->sync([] {});
    }
    // Installs `section` as the managed "Location" section and its job as the current one.
    void useSection(const PlistDictionary& section) {
        writeManaged({{"Location", PlistValue(section)}});
        utility_.setObjLocationJob(Utility::initLocationJob(PlistValue(section)));
    }
    void start() {
        tracker_->startLocationTracking();
        settle();
    }
    // Delivers `fixes` as one list; returns the log lines they caused.
    std::vector<std::string> deliver(std::vector<LocationFix> fixes) {
        const std::size_t from = log_->entries().size();
        provider_->deliver(std::move(fixes));
        settle();
        std::vector<std::string> lines;
        const auto entries = log_->entries();
        for (auto i = from; i < entries.size(); ++i) {
            lines.push_back(entries[i].message);
        }
        return lines;
    }
    // Waits up to 30 s, without running the main queue, for a log line that `matches`.
    bool logs(const std::function<bool(const std::string&)>& matches) const {
        const auto until = std::chrono::steady_clock::now() + seconds(30);
        do {
            const auto entries = log_->entries();
            if (std::any_of(entries.begin(), entries.end(),
                            [&](const LogEntry& entry) { return matches(entry.message); })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    static bool sent(const std::vector<std::string>& lines) {
        return std::find(lines.begin(), lines.end(), "Sending location to server.") != lines.end();
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The distances of the "DistanceElapsed" lines, in metres.
    static std::vector<double> distances(const std::vector<std::string>& lines) {
        std::vector<double> metres;
        for (const auto& line : lines) {
            if (line.starts_with("DistanceElapsed : ")) {
                metres.push_back(std::stod(line.substr(18)));
            }
        }
        return metres;
    }

    FakeManagementServer server_;
    std::shared_ptr<http::Session> session_ =
        http::Session::make(http::SessionConfiguration{.label = "location"});
    Utility utility_;
    std::shared_ptr<DispatchQueue> deliveries_ = DispatchQueue::serial("test.locationDeliveries");
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.location");
    std::shared_ptr<ScriptedLocationProvider> provider_ =
        std::make_shared<ScriptedLocationProvider>(deliveries_);
    std::vector<double> restarts_;  // queue_ only
    std::shared_ptr<LocationTracker> tracker_ = make();
};

TEST(GeodesicDistance, MatchesTheEllipsoidsReferenceValues) {
    // Vincenty's own worked example, and one degree of the equator (a·π/180).
    EXPECT_NEAR(geodesicDistance(-37.95103342, 144.42486789, -37.65282114, 143.92649554), 54972.271,
                0.01);
    EXPECT_NEAR(geodesicDistance(0, 0, 0, 1), 111319.491, 0.01);
    EXPECT_NEAR(
        geodesicDistance(kTrackerLatitude, kTrackerLongitude, northBy(1609.344), kTrackerLongitude),
        1609.344, 0.01);
    EXPECT_EQ(
        geodesicDistance(kTrackerLatitude, kTrackerLongitude, kTrackerLatitude, kTrackerLongitude),
        0);
    // Nearly antipodal: the series does not converge and the great circle answers.
    const double far = geodesicDistance(0, 0, 0.5, 179.7);
    EXPECT_TRUE(std::isfinite(far));
    EXPECT_GT(far, 19.9e6);
}

TEST_F(LocationTrackerTest, DefaultModeSendsHourlyAndTheServerReceivesTheReport) {
    for (const auto& [key, value] :
         {std::pair{EncryptedSettingKey::serverPath, server_.serverPath()},
          std::pair{EncryptedSettingKey::custemerID, std::string("ACCOUNT-1")},
          std::pair{EncryptedSettingKey::vendorID, std::string("VENDOR-1")}}) {
        preferences().set(std::string(rawValue(key)), PlistValue(enciphered(value)));
    }
    start();
    EXPECT_EQ(provider_->calls(),
              (std::vector<std::string>{"make", "desiredAccuracy " + std::to_string(-2.0),
                                        "stopUpdatingLocation", "startUpdatingLocation"}));

    const auto first = deliver({fixAt(seconds(0))});
    // The report's own lines follow.
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4),
              (std::vector<std::string>{
                  "Location Found\n    Latitude : 52.52\n    Longitude : 13.405\n    "
                  "Accuracy : 5.0\n    Location Time : 2026-12-13T16:55:00Z",
                  "Location Job is NOT available. So using default time interval location.",
                  "LastTimeToServer : nil", "Sending location to server."}));
    ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kVornServicePath, 1));
    const auto report =
        nlohmann::json::parse(server_.requests(FakeManagementServer::kVornServicePath)[0].body);
    EXPECT_EQ(report["Latitude"], 52.52);
    EXPECT_EQ(report["Longitude"], 13.405);
    EXPECT_EQ(report["Timestamp"], "2026-12-13 16:55:00");
    EXPECT_EQ(report["Address"], "Not Available");
    // The report's answer is logged after the server has it; the next fix's lines come later.
    ASSERT_TRUE(
        logs([](const std::string& line) { return line.starts_with("Location API response"); }));

    const auto early = deliver({fixAt(seconds(3599))});
    EXPECT_FALSE(sent(early));
    EXPECT_EQ(early.back(), "Not sending location to server. Condition doesn't match");
    const auto due = deliver({fixAt(seconds(3600))});
    EXPECT_TRUE(has(due, "LastTimeToServer : 2026-12-13T16:55:00Z"));
    EXPECT_TRUE(has(due, "TimeElapsed : 3600.0  ==>  (3600.0)  ==>  (True)"));
    EXPECT_TRUE(sent(due));
    EXPECT_TRUE(restarts_.empty());
    EXPECT_FALSE(provider_->calledOnMainThread());
}

TEST_F(LocationTrackerTest, TimeRuleUsesThePeriodInItsUnit) {
    const struct {
        const char* periodicity;
        const char* unit;
        seconds notYet;  // sent only when notYet is 0
        seconds due;
    } cases[] = {
        {"15", "minutes", seconds(899), seconds(900)},
        {"2", "hours", seconds(7199), seconds(7200)},
        // Not a number: the period is 0 and every position is sent.
        {"ten", "minutes", seconds(0), seconds(1)},
        {" 15", "minutes", seconds(0), seconds(1)},
    };
    for (const auto& c : cases) {
        useSection({{"LocationTracking", PlistValue("1")},
                    {"IsTimeEnabled", PlistValue("1")},
                    {"Periodicity", PlistValue(c.periodicity)},
                    {"DurationType", PlistValue(c.unit)}});
        tracker_->clearLastLocationSent();
        start();
        EXPECT_TRUE(sent(deliver({fixAt(seconds(0))}))) << c.periodicity;
        if (c.notYet.count() > 0) {
            EXPECT_FALSE(sent(deliver({fixAt(c.notYet)}))) << c.periodicity;
        }
        EXPECT_TRUE(sent(deliver({fixAt(c.due)}))) << c.periodicity;
    }
    EXPECT_TRUE(restarts_.empty());
}

TEST_F(LocationTrackerTest, DistanceRuleUsesTheDisplacementInItsUnit) {
    const struct {
        const char* distance;
        const char* unit;
        double notYet;
        double due;
        std::string threshold;
    } cases[] = {
        {"1", "miles", 1600, 1610, "1609.344"},
        {"2", "kilometers", 1990, 2010, "2000.0"},
    };
    for (const auto& c : cases) {
        useSection({{"LocationTracking", PlistValue("1")},
                    {"IsDistanceEnabled", PlistValue("1")},
                    {"LocationDist", PlistValue(c.distance)},
                    {"DisplacementType", PlistValue(c.unit)}});
        tracker_->clearLastLocationSent();
        start();
        const auto first = deliver({fixAt(seconds(0))});
        EXPECT_TRUE(has(first, "LastLocationToServer : nil")) << c.unit;
        EXPECT_FALSE(has(first, "LastTimeToServer : nil")) << c.unit;
        EXPECT_TRUE(sent(first)) << c.unit;
        const auto near = deliver({fixAt(seconds(7200), c.notYet)});
        EXPECT_FALSE(sent(near)) << c.unit;
        const auto far = deliver({fixAt(seconds(7201), c.due)});
        ASSERT_TRUE(sent(far)) << c.unit;
        const auto line = std::find_if(far.begin(), far.end(), [](const std::string& text) {
            return text.starts_with("DistanceElapsed : ");
        });
        ASSERT_NE(line, far.end());
        EXPECT_TRUE(line->ends_with("  ==>  (" + c.threshold + ")  ==>  (True)")) << *line;
        EXPECT_NEAR(distances(far).at(0), c.due, 1) << *line;
    }
    EXPECT_TRUE(restarts_.empty());
}

TEST_F(LocationTrackerTest, BothRulesRestartTheTimerAfterEitherSends) {
    useSection({{"LocationTracking", PlistValue("1")},
                {"IsTimeEnabled", PlistValue("1")},
                {"Periodicity", PlistValue("15")},
                {"DurationType", PlistValue("minutes")},
                {"IsDistanceEnabled", PlistValue("1")},
                {"LocationDist", PlistValue("1")},
                {"DisplacementType", PlistValue("kilometers")}});
    start();
    EXPECT_TRUE(sent(deliver({fixAt(seconds(0))})));
    EXPECT_EQ(restarts_, std::vector<double>{900});
    // Neither rule holds.
    EXPECT_FALSE(sent(deliver({fixAt(seconds(200), 500)})));
    // Moved past the threshold 300 s after the report.
    const auto moved = deliver({fixAt(seconds(300), 1200)});
    EXPECT_TRUE(has(moved, "TimeElapsed : 300.0  ==>  (900.0)  ==>  (False)"));
    EXPECT_TRUE(sent(moved));
    EXPECT_EQ(restarts_, (std::vector<double>{900, 900}));
    // The time rule alone, from that report on.
    EXPECT_TRUE(sent(deliver({fixAt(seconds(1200), 1200)})));
    EXPECT_EQ(restarts_.size(), 3u);

    // The tick forgets the time only: the kept position is still judged.
    tracker_->clearLastLocationTimeSent();
    start();
    const auto afterTick = deliver({fixAt(seconds(1201), 1200)});
    EXPECT_TRUE(has(afterTick, "LastTimeToServer : nil"));
    const auto kept = std::find_if(afterTick.begin(), afterTick.end(), [](const auto& text) {
        return text.starts_with("LastLocationToServer : ") && text != "LastLocationToServer : nil";
    });
    ASSERT_NE(kept, afterTick.end());
    EXPECT_EQ(*kept, "LastLocationToServer : " + StringUtil::decimalText(northBy(1200)) +
                         ", 13.405 +/- 5.0 m at 2026-12-13T17:15:00Z");
    EXPECT_TRUE(std::any_of(afterTick.begin(), afterTick.end(), [](const auto& text) {
        return text.starts_with("DistanceElapsed : 0.0  ==>  (1000.0)  ==>  (False)");
    }));
    EXPECT_TRUE(sent(afterTick));
    // The tick restarted the provider for a fresh position.
    const auto calls = provider_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"stopUpdatingLocation", "startUpdatingLocation"}));
}

TEST_F(LocationTrackerTest, WithNeitherRulePositionsAreStoredButNeverSent) {
    useSection({{"LocationTracking", PlistValue("1")}, {"IsTimeEnabled", PlistValue("0")}});
    start();
    const auto lines = deliver({fixAt(seconds(0)), fixAt(seconds(7200), 5000)});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Location Job is available.");
    EXPECT_EQ(lines[3], "Location Job is available.");
    EXPECT_EQ(preferences().real("currentLatitude"), northBy(5000));
    EXPECT_EQ(preferences().real("currentLongitude"), kTrackerLongitude);
}

TEST_F(LocationTrackerTest, ListOfThreeIsJudgedAgainstItsFirstAndEveryPositionIsStored) {
    useSection({{"LocationTracking", PlistValue("1")},
                {"IsDistanceEnabled", PlistValue("1")},
                {"LocationDist", PlistValue("100")},
                {"DisplacementType", PlistValue("meters")}});
    start();
    const auto lines = deliver({fixAt(seconds(0)), fixAt(seconds(1), 50), fixAt(seconds(2), 150)});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sending location to server."), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Not sending location to server. Condition doesn't match"),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& text) { return text.starts_with("Location Found\n"); }),
              3);
    // The second is 50 m from the first, the third 150 m from it: both judged against the first.
    const auto metres = distances(lines);
    ASSERT_EQ(metres.size(), 2u);
    EXPECT_NEAR(metres[0], 50, 1);
    EXPECT_NEAR(metres[1], 150, 1);
    EXPECT_EQ(preferences().real("currentLatitude"), northBy(150));
}

TEST_F(LocationTrackerTest, TrackingSwitchGatesStartsAndPositions) {
    const PlistDictionary rules{{"IsTimeEnabled", PlistValue("1")}};
    const auto withTracking = [&](const char* text) {
        PlistDictionary section = rules;
        section["LocationTracking"] = PlistValue(text);
        return section;
    };
    const struct {
        const char* name;
        PlistDictionary section;
        bool on;
    } cases[] = {
        {"0", withTracking("0"), false},
        {"false", withTracking("false"), true},
        {"no", withTracking("no"), true},
        {"1", withTracking("1"), true},
        {"missing", rules, false},
        {"days",
         {{"LocationTracking", PlistValue("1")}, {"DurationType", PlistValue("days")}},
         false},
    };
    for (const auto& c : cases) {
        useSection(c.section);
        settle();
        provider_ = std::make_shared<ScriptedLocationProvider>(deliveries_);
        tracker_ = make();
        const std::size_t from = log_->entries().size();
        start();
        EXPECT_EQ(!provider_->calls().empty(), c.on) << c.name;
        const auto refused = [&] {
            const auto lines = log_->entries();
            return std::count_if(lines.begin() + static_cast<long>(from), lines.end(),
                                 [](const LogEntry& entry) {
                                     return entry.message ==
                                            "Location access disabled in job : "
                                            "startLocationTracking";
                                 });
        };
        EXPECT_EQ(refused(), c.on ? 0 : 1) << c.name;
        // A list the platform still delivers is dropped whole.
        tracker_->didUpdateLocations({fixAt(seconds(0))});
        settle();
        const auto entries = log_->entries();
        const auto dropped = std::count_if(entries.begin() + static_cast<long>(from), entries.end(),
                                           [](const LogEntry& entry) {
                                               return entry.message ==
                                                      "Location access disabled in job : "
                                                      "didUpdateLocations";
                                           });
        EXPECT_EQ(dropped, c.on ? 0 : 1) << c.name;
    }
}

TEST_F(LocationTrackerTest, ErrorsAreOnlyLoggedAndStopDropsTheManager) {
    start();
    EXPECT_TRUE(sent(deliver({fixAt(seconds(0))})));
    const std::size_t callsBefore = provider_->calls().size();
    provider_->fail("The operation couldn't be completed.");
    settle();
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Location didFailWithError : The operation couldn't be completed."));
    EXPECT_EQ(provider_->calls().size(), callsBefore);
    // Still judged against the position sent before the error.
    EXPECT_FALSE(sent(deliver({fixAt(seconds(60))})));

    tracker_->stopLocationTracking();
    settle();
    EXPECT_TRUE(deliver({fixAt(seconds(7200))}).empty());
    start();
    EXPECT_TRUE(sent(deliver({fixAt(seconds(7200))})));
    const auto calls = provider_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "make"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "dropped"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "requestAlwaysAuthorization"), 0);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& call) { return call.starts_with("distanceFilter"); }),
              0);
}

}  // namespace
}  // namespace corvane::inventory::testing
