#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/wiring/ForwardingDeviceInventory.h"
#include "tests/Corvane_Agent/inventory/ScriptedLocationProvider.h"
#include "tests/Corvane_Agent/shell/DeviceChecksInventory.h"
#include "tests/Corvane_Agent/shell/RecordingPasswordRotation.h"
#include "tests/Corvane_Agent/shell/ShellFakes.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;
using std::chrono::seconds;

// The stand-in inventory with the real location tracker.
class TrackedStandInInventory : public wiring::ForwardingDeviceInventory {
  public:
    TrackedStandInInventory(std::shared_ptr<shell::DeviceInventory> rest,
                            std::shared_ptr<inventory::LocationTracker> tracker)
        : rest_(std::move(rest)), tracker_(std::move(tracker)) {}
    void startLocationTracking() override { tracker_->startLocationTracking(); }
    void stopLocationTracking() override { tracker_->stopLocationTracking(); }
    void clearLastLocationSent() override { tracker_->clearLastLocationSent(); }
    void clearLastLocationTimeSent() override { tracker_->clearLastLocationTimeSent(); }

  protected:
    std::shared_ptr<shell::DeviceInventory> target() override { return rest_; }

  private:
    const std::shared_ptr<shell::DeviceInventory> rest_;
    const std::shared_ptr<inventory::LocationTracker> tracker_;
};

class SetUpTest : public testing::ShellTest {
  protected:
    // The inventory's calls are read from the stand-in's trace, the tracker's from its provider.
    SetUpTest() {
        // This bed has no database: the unenrolled set-up's rotation service is only recorded.
        deps_.setPasswordRotation(
            std::make_shared<testing::RecordingPasswordRotation>(standInCalls_));
        inventory::LocationTracker::Environment tracking;
        tracking.provider = provider_;
        tracking.preferences = &UserDefaults::standard();
        // The tracker works on the main queue here, which this bed pumps with the shell's timers.
        tracking.queue = DispatchQueue::main().shared_from_this();
        tracking.restartLocationTimer = [this](double seconds) {
            delegate().startLocationTimer(seconds);
        };
        deps_.setInventory(std::make_shared<TrackedStandInInventory>(
            std::make_shared<shell::StandInDeviceInventory>(standInCalls_),
            inventory::LocationTracker::make(std::move(tracking))));
    }
    ~SetUpTest() override {
        deps_.setInventory(nullptr);
        testing::pumpMainUntilIdle();
        Utility::shared().setObjLocationJob(std::nullopt);
    }
    std::size_t providerCount(const std::string& call) const {
        const auto calls = provider_->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::size_t sends() const {
        const auto lines = messages();
        return static_cast<std::size_t>(
            std::count(lines.begin(), lines.end(), "Sending location to server."));
    }
    // Delivers one position; true when it was sent.
    bool positionSent(double latitude, Clock::TimePoint at) {
        const auto before = sends();
        const auto found = log_->entries().size();
        provider_->deliver({LocationFix{latitude, 13.405, 5, at}});
        settle();
        EXPECT_GT(log_->entries().size(), found) << "no position arrived";
        return sends() > before;
    }
    std::shared_ptr<testing::ScriptedLocationProvider> provider_ =
        std::make_shared<testing::ScriptedLocationProvider>();
    void advance(seconds by) {
        clock_.advance(by);
        settle();
    }
    std::size_t deviceInfoRuns() { return standInCount("DeviceManager::sendDeviceInfo"); }
    std::size_t complianceRuns() { return standInCount("ComplianceManager::checkCompliance"); }
    std::size_t locationTicks() const {
        const auto lines = messages();
        return static_cast<std::size_t>(std::count(
            lines.begin(), lines.end(), "Timer location update call : startLocationTracking()"));
    }
};

TEST_F(SetUpTest, EnrolledSetUpRunsDeviceInformationAndLocationOnTheirTimers) {
    AppDelegate& shell = delegate();
    shell.setUpForEnrolledState();
    shell.setUpForEnrolledState();
    settle();
    const auto calls = standIns().calls();
    const auto compliance =
        std::find(calls.begin(), calls.end(), "ComplianceManager::checkCompliance");
    ASSERT_NE(compliance, calls.end());
    ASSERT_NE(compliance + 1, calls.end());
    EXPECT_EQ(*(compliance + 1), "DeviceManager::sendDeviceInfo");
    EXPECT_EQ(deviceInfoRuns(), 1u);
    EXPECT_EQ(providerCount("make"), 1u);
    EXPECT_EQ(providerCount("startUpdatingLocation"), 1u);

    advance(seconds(1799));
    EXPECT_EQ(deviceInfoRuns(), 1u);
    advance(seconds(1));
    EXPECT_EQ(complianceRuns(), 2u);
    EXPECT_EQ(deviceInfoRuns(), 2u);
    EXPECT_EQ(locationTicks(), 0u);
    advance(seconds(1800));
    EXPECT_EQ(deviceInfoRuns(), 3u);
    EXPECT_EQ(locationTicks(), 1u);
    EXPECT_EQ(providerCount("startUpdatingLocation"), 2u);
    EXPECT_EQ(providerCount("make"), 1u);

    // A later set-up finds both timers and adds none.
    shell.setUpForEnrolledState();
    settle();
    advance(seconds(3600));
    EXPECT_EQ(deviceInfoRuns(), 5u);
    EXPECT_EQ(locationTicks(), 2u);
}

// Nothing runs the main queue here, as when a stopped display holds it: the timers are armed and
// fire on their own queue, and the reports go out.
TEST_F(SetUpTest, TimersReportWhileTheMainQueueIsHeld) {
    AppDelegate& shell = delegate();
    shell.setUpForEnrolledState();
    deps_.startTimerQueue().sync([] {});
    EXPECT_TRUE(shell.hasDeviceInfoTimer());
    EXPECT_TRUE(shell.hasLocationTimer());
    EXPECT_EQ(complianceRuns(), 1u);
    EXPECT_EQ(deviceInfoRuns(), 1u);
    for (int period = 0; period < 2; ++period) {
        clock_.advance(seconds(1800));
        deps_.startTimerQueue().sync([] {});
    }
    EXPECT_EQ(complianceRuns(), 3u);
    EXPECT_EQ(deviceInfoRuns(), 3u);
    EXPECT_EQ(locationTicks(), 1u);
}

TEST_F(SetUpTest, UnenrolledSetUpStopsTheTimersFromAnotherThread) {
    AppDelegate& shell = delegate();
    shell.setUpForEnrolledState();
    settle();
    ASSERT_TRUE(shell.hasDeviceInfoTimer());
    ASSERT_TRUE(shell.hasLocationTimer());

    std::thread([&] { shell.setUpForUnEnrolledState(); }).join();
    EXPECT_FALSE(shell.hasDeviceInfoTimer());
    EXPECT_FALSE(shell.hasLocationTimer());
    EXPECT_EQ(standInCount("GlimtData::removeOSLoginConfig"), 1u);
    EXPECT_EQ(standInCount("LAPSService::setUpForUnEnrolledState"), 1u);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Stop the location service because device is not enrolled."));
    // Updates go on.
    settle();
    EXPECT_EQ(providerCount("dropped"), 0u);
    EXPECT_TRUE(positionSent(52.52, clock_.now()));
    const auto before = deviceInfoRuns();
    advance(seconds(3600));
    EXPECT_EQ(deviceInfoRuns(), before);
    EXPECT_EQ(locationTicks(), 0u);
}

TEST_F(SetUpTest, DispatcherDrivesTheTimerAndTheRealTrackerByTheLocationJob) {
    ManagedConfigDispatcher& dispatcher = deps_.dispatcher(delegate());
    const PlistDictionary timeRule{{"IsTimeEnabled", PlistValue("1")},
                                   {"Periodicity", PlistValue("15")},
                                   {"DurationType", PlistValue("minutes")}};
    const PlistDictionary distanceRule{{"IsDistanceEnabled", PlistValue("1")},
                                       {"LocationDist", PlistValue("1")},
                                       {"DisplacementType", PlistValue("kilometers")}};
    const auto section = [](std::initializer_list<PlistDictionary> parts, const char* tracking) {
        PlistDictionary merged{{"LocationTracking", PlistValue(tracking)}};
        for (const auto& part : parts) {
            merged.insert(part.begin(), part.end());
        }
        return merged;
    };
    PlistDictionary undecodable = section({timeRule}, "1");
    undecodable["DurationType"] = PlistValue("days");
    const struct {
        const char* name;
        PlistDictionary section;
        bool timer;
        bool tracking;
    } cases[] = {
        {"time and distance", section({timeRule, distanceRule}, "1"), true, true},
        {"no job", undecodable, false, false},
        {"time only", section({timeRule}, "1"), true, true},
        {"tracking off", section({timeRule, distanceRule}, "0"), false, false},
        {"distance only", section({distanceRule}, "1"), false, true},
        {"neither rule", section({}, "1"), false, false},
        {"period of 0", section({{{"IsTimeEnabled", PlistValue("1")}}}, "1"), false, true},
    };
    const Clock::TimePoint at = clock_.now();
    for (const auto& c : cases) {
        writeManaged({{"Location", PlistValue(c.section)}});
        dispatcher.nsuCallbackFunction();
        settle();
        EXPECT_EQ(delegate().hasLocationTimer(), c.timer) << c.name;
        if (c.tracking) {
            // The same position as the one sent before: only the clearing lets it through.
            EXPECT_TRUE(positionSent(52.52, at)) << c.name;
        } else {
            const auto found = log_->entries().size();
            provider_->deliver({LocationFix{52.52, 13.405, 5, at}});
            settle();
            EXPECT_EQ(log_->entries().size(), found) << c.name << ": a position arrived";
        }
    }
    EXPECT_EQ(providerCount("dropped"), 3u);
    EXPECT_EQ(providerCount("make"), 4u);
}

TEST_F(SetUpTest, ReportOfBothRulesRestartsTheTimerForAFullPeriod) {
    ManagedConfigDispatcher& dispatcher = deps_.dispatcher(delegate());
    writeManaged({{"Location",
                   PlistValue(PlistDictionary{{"LocationTracking", PlistValue("1")},
                                              {"IsTimeEnabled", PlistValue("1")},
                                              {"Periodicity", PlistValue("15")},
                                              {"DurationType", PlistValue("minutes")},
                                              {"IsDistanceEnabled", PlistValue("1")},
                                              {"LocationDist", PlistValue("1")},
                                              {"DisplacementType", PlistValue("kilometers")}})}});
    dispatcher.nsuCallbackFunction();
    settle();
    EXPECT_TRUE(positionSent(52.52, clock_.now()));
    // Moved about 1.1 km 300 s after the timer started.
    advance(seconds(300));
    EXPECT_TRUE(positionSent(52.53, clock_.now()));
    advance(seconds(899));
    EXPECT_EQ(locationTicks(), 0u);
    advance(seconds(1));
    EXPECT_EQ(locationTicks(), 1u);
    // The tick forgot the time only, and restarted the provider.
    EXPECT_TRUE(positionSent(52.53, clock_.now()));
    EXPECT_TRUE(log_->contains("DistanceElapsed : 0.0  ==>  (1000.0)  ==>  (False)"));
}

TEST_F(SetUpTest, ManagedLocationKeepsBothSetUpsOffTheLocationTimer) {
    writeManaged({{"Location", PlistValue(PlistDictionary{{"Periodicity", PlistValue("5")}})}});
    ASSERT_TRUE(Utility::hasManagedLocationConfig());
    AppDelegate& shell = delegate();
    shell.setUpForEnrolledState();
    settle();
    EXPECT_FALSE(shell.hasLocationTimer());

    // The dispatcher's own timer survives the unenrolled set-up.
    shell.startLocationTimer(300);
    shell.setUpForUnEnrolledState();
    EXPECT_TRUE(shell.hasLocationTimer());
    advance(seconds(300));
    EXPECT_EQ(locationTicks(), 1u);

    shell.startLocationTimer(0);
    EXPECT_FALSE(shell.hasLocationTimer());
}

TEST_F(SetUpTest, PushTokenIsStoredAsHexAndSentUntilTheServerAcceptsIt) {
    AppDelegate& shell = delegate();
    shell.didRegisterForRemoteNotificationsWithDeviceToken({0x0a, 0xff});
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::deviceToken), "0AFF");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "DeviceToken: 0AFF"));
    EXPECT_FALSE(service_->isDeviceTokenSendToServer());

    storeIdentity(server_.serverPath());
    storeEnciphered("deviceId", "DEV-7");
    server_.enqueueReply("/getdevicetoken", Reply::with(500, "busy"));
    server_.enqueueReply("/getdevicetoken", Reply::with(200, "ok"));

    shell.setUpForEnrolledState();
    ASSERT_TRUE(server_.waitForRequests("/getdevicetoken", 1));
    const auto request = server_.requests("/getdevicetoken").front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_NE(request.body.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(request.body),
              (nlohmann::json{{"DeviceToken", "0AFF"}, {"DeviceID", "DEV-7"}}));
    settle();
    EXPECT_FALSE(service_->isDeviceTokenSendToServer());

    shell.setUpForEnrolledState();
    ASSERT_TRUE(server_.waitForRequests("/getdevicetoken", 2));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return service_->isDeviceTokenSendToServer(); }));

    shell.setUpForEnrolledState();
    settle();
    EXPECT_EQ(server_.requestCount("/getdevicetoken"), 2u);

    // A new registration clears the flag, so the new token goes out.
    shell.didRegisterForRemoteNotificationsWithDeviceToken({0x01});
    EXPECT_FALSE(service_->isDeviceTokenSendToServer());
}

// The wiring's inventory over recording compliance checks: the device-information timer's
// compliance check reaches the compliance settings, which start the uptime check; fences reach the
// geofence manager, which has no location provider here.
using WiredInventoryTest = testing::ShellTest;

TEST_F(WiredInventoryTest, StoredUptimePolicyStartsTheUptimeCheckOnTheDeviceInformationTimer) {
    const std::shared_ptr<shell::StandInCalls> calls = standInCalls_;
    const auto compliance = std::make_shared<testing::RecordingComplianceChecks>();
    deps_.setInventory(std::make_shared<testing::DeviceChecksInventory>(
        std::make_shared<shell::StandInDeviceInventory>(calls),
        inventory::USBBlockEnvironment::system(clock_), inventory::GeoFenceManager::make({}),
        compliance, deps_.hardware()));
    const std::string uptimeCheck = "checkUptimeCompliant 24 Hours";
    UserDefaults::standard().set("IsUptimeComplianceIsEnabled", PlistValue("24--Hours"));
    delegate().setUpForEnrolledState();
    settle();
    EXPECT_EQ(compliance->count(uptimeCheck), 1u);
    clock_.advance(seconds(1799));
    settle();
    EXPECT_EQ(compliance->count(uptimeCheck), 1u);
    clock_.advance(seconds(1));
    settle();
    EXPECT_EQ(compliance->count(uptimeCheck), 2u);
    EXPECT_FALSE(log_->contains("[StandIn] ComplianceManager::checkCompliance"));

    deps_.inventory()->startMonitoringGeofence(1, 2, 100, R"(R1--["j1"]--["j2"])", 1);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Geofence monitoring Error Encountered at Applying fence."));
    EXPECT_FALSE(log_->contains("[StandIn] GeoFenceManager"));
}

}  // namespace
}  // namespace corvane
