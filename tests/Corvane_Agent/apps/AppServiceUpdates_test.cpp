#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/apps/AppServiceTestBed.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;
using HomeBrewSettings = managed_config::CorvaneAppStoreModel::HomeBrewModel;

class FakeAppStoreSchedule : public apps::DailyTriggerSchedule {
  public:
    explicit FakeAppStoreSchedule(bool present) : present_(present) {}
    std::optional<std::string> scheduledEvent(const std::string& kind) const override {
        return present_ && kind == "DailyTrigger"
                   ? std::optional<std::string>("DAILY_TRIGGER_FIRED")
                   : std::nullopt;
    }

  private:
    const bool present_;
};

class FakeAppStoreIdentity : public apps::AppStoreIdentitySource {
  public:
    void searchIdentity() override { ++searches; }
    void dailyStep() override { ++dailySteps; }
    std::atomic<int> searches{0};
    std::atomic<int> dailySteps{0};
};

// The service's device-service requests go through a real MDMService to the fake management
// server on loopback, whose replies the test queues.
class AppUpdatesTest : public AppServiceTest {
  protected:
    AppUpdatesTest() {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::custemerID, "C1");
        serviceEnvironment.homebrewSettings = [this] {
            std::lock_guard lock(mutex_);
            return homebrew_;
        };
        serviceEnvironment.postDeviceService = [this](const std::string& body, auto completion) {
            postsInFlight_ += 1;
            mdm_.post(MDMService::kDeviceServicesEndpoint, body,
                      "fetchLastestDetailsOfAppAvailabeOnServer(_:completion:)",
                      [this, completion = std::move(completion)](Result<std::string> reply) {
                          completion(std::move(reply));
                          postsInFlight_ -= 1;
                      });
        };
    }
    ~AppUpdatesTest() override {
        EXPECT_TRUE(pumpMainUntil([this] { return postsInFlight_ == 0; }));
        releaseService();
    }
    void configure(std::int64_t frequency, std::vector<std::pair<std::string, std::string>> apps) {
        std::lock_guard lock(mutex_);
        homebrew_.AppAutoUpdateFrequency = frequency;
        homebrew_.Apps.clear();
        for (auto& [guid, token] : apps) {
            homebrew_.Apps.push_back({guid, token});
        }
    }
    // What the server answers the next request for the store's release records.
    void reply(const std::string& body) {
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, "GetEAMAppDetails",
                             FakeManagementServer::Reply::with(200, body));
    }
    // A reply whose "AppDetailsJSON" holds `json`.
    static std::string detailsReply(const std::string& json) {
        return "<Response><AppDetailsJSON>" + json + "</AppDetailsJSON></Response>";
    }
    // The device-service requests the server received, as sent.
    std::vector<std::string> requests() const {
        std::vector<std::string> bodies;
        for (const auto& request : server_.requests(FakeManagementServer::kDeviceServicesPath)) {
            bodies.push_back(request.plainBody);
        }
        return bodies;
    }
    // Runs one daily check and waits for `lastLine`.
    void check(const std::string& lastLine) {
        service().verifyAppUpdateAvailable();
        EXPECT_TRUE(pumpMainUntil([&] { return log->contains(lastLine); })) << lastLine;
    }

  private:
    mutable std::mutex mutex_;
    HomeBrewSettings homebrew_;  // guarded by mutex_
    FakeManagementServer server_;
    FakeSettings settings_;
    HMACService hmac_{
        std::make_shared<FakeKeychain>(),
        [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}, clock()};
    MDMService mdm_{hmac_, http::Session::shared(), settings_.reader(), UuidSource::random()};
    std::atomic<int> postsInFlight_{0};
};

TEST_F(AppUpdatesTest, DailyTriggerIsObservedOnlyWithTheSchedule) {
    const auto identity = std::make_shared<FakeAppStoreIdentity>();
    serviceEnvironment.identity = identity;
    serviceEnvironment.schedule = std::make_shared<FakeAppStoreSchedule>(false);
    {
        const auto unscheduled = apps::AppService::create(serviceEnvironment);
        EXPECT_EQ(notifications.observerCount(), 0u);
    }
    serviceEnvironment.schedule = std::make_shared<FakeAppStoreSchedule>(true);
    service();
    EXPECT_EQ(identity->searches.load(), 2);
    notifications.post("DAILY_TRIGGER_FIRED");
    EXPECT_TRUE(log->has(LogLevel::INFO, "Daily Trigger Handled: DailyScheduler"));
    EXPECT_EQ(identity->dailySteps.load(), 1);
}

TEST_F(AppUpdatesTest, GatesStopTheCheckBeforeAnyRequestOrUpgrade) {
    stubFile("brew.list.out", "fx\n");
    struct Case {
        bool enrolled;
        std::int64_t frequency;
        std::vector<std::pair<std::string, std::string>> apps;
        std::string listed;
        std::string customer;
        LogLevel level;
        std::string line;
    };
    const Case cases[] = {
        {false,
         0,
         {{"g1", "fx"}},
         "fx\n",
         "C1",
         LogLevel::INFO,
         "Device not enrolled or Corvane AppStore no Homebrew apps are configured for updates."},
        {true,
         0,
         {},
         "fx\n",
         "C1",
         LogLevel::INFO,
         "Device not enrolled or Corvane AppStore no Homebrew apps are configured for updates."},
        {true,
         -1,
         {{"g1", "fx"}},
         "fx\n",
         "C1",
         LogLevel::INFO,
         "Auto-update is disabled for Homebrew apps. UpdateFrequency is set to `Never`"},
        {true,
         0,
         {{"g1", "fx"}},
         "",
         "C1",
         LogLevel::INFO,
         "No Homebrew apps are installed. Total apps in AppStore: 1."},
        {true,
         0,
         {{"g1", "other"}},
         "fx\n",
         "C1",
         LogLevel::INFO,
         "No Homebrew AppStore apps are installed. Total apps in AppStore: 1."},
        {true, 0, {{"g1", "fx"}}, "fx\n", "", LogLevel::ERROR, "Customer id is missing"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.line);
        serviceEnvironment.isEnrolled = [enrolled = each.enrolled] { return enrolled; };
        serviceEnvironment.customerId = [customer = each.customer] { return customer; };
        configure(each.frequency, each.apps);
        stubFile("brew.list.out", each.listed);
        const auto seen = [&] {
            const auto entries = log->entries();
            return std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.level == each.level && entry.message == each.line;
            });
        };
        const auto before = seen();
        const auto service = apps::AppService::create(serviceEnvironment);
        service->verifyAppUpdateAvailable();
        EXPECT_TRUE(pumpMainUntil([&] { return seen() > before; }));
        EXPECT_TRUE(pumpMainUntil([&] { return service.use_count() == 1; }));
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(actionRuns().empty());
}

TEST_F(AppUpdatesTest, RequestNamesEveryConfiguredGuidAndTheReplyIsReadRecordByRecord) {
    configure(0, {{"g1", "fx"}, {"g2", "fx"}, {"g3", "absent"}});
    stubFile("brew.list.out", "fx\n");
    caskInfo("fx", "Fx.app", "1.0");
    reply(detailsReply(
        R"({"eamApplist":[)"
        R"({"GUID":"g1","AppPackage":"fx","AppTitle":"Fx","AppVersion":"2.0","LastUpdateDate":"13/45/2024 1:00:00 PM"},)"
        R"({"GUID":"g2","AppPackage":"fx","AppTitle":"Fx","AppVersion":"0.9","LastUpdateDate":"1/2/2024 1:00:00 PM"}]})"));
    check("All apps have been successfully updated.");
    EXPECT_EQ(requests(),
              std::vector<std::string>{
                  "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Admission</MsgType>"
                  "<SubMsgType>GetEAMAppDetails</SubMsgType><CustomerID>C1</CustomerID>"
                  "<AppGUIDs>g1,g2</AppGUIDs><RequestType>VORN</RequestType>"
                  "<XMLVersion>1</XMLVersion></Request>"});
    // Frequency 0 upgrades to any other version, a lower one included; the bad date is skipped.
    EXPECT_EQ(actionRuns(), std::vector<std::string>{"upgrade fx"});
    EXPECT_TRUE(log->has(LogLevel::INFO, "Apps available for auto-update: Fx."));

    reply("<Response></Response>");
    check("No apps are available on the server for updates.");
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Failed to decode eamApplist"));
    reply(detailsReply("{not json"));
    check("Failed to decode AppDetailsJSON: ");
}

TEST_F(AppUpdatesTest, AnUpdateIsDueAfterTheConfiguredDaysFromTheRelease) {
    apps::AppModel installed;
    installed.name = "Fx";
    installed.token = "fx";
    installed.version = "1.0";
    const auto release = [&](std::string version, Clock::TimePoint date) {
        apps::AppModel made;
        made.name = "Fx";
        made.token = "fx";
        made.version = std::move(version);
        made.lastUpdateDate = date;
        return made;
    };
    const auto now = clock().now();
    struct Case {
        std::int64_t frequency;
        std::string version;
        Clock::TimePoint released;
        bool due;
    };
    const Case cases[] = {
        {0, "0.5", now, true},
        {7, "2.0", now - (6 * 24h + 23h), false},
        {7, "2.0", now + 24h, false},
        {0, "1.0", now - 100 * 24h, false},
    };
    for (const auto& each : cases) {
        configure(each.frequency, {{"g1", "fx"}});
        EXPECT_EQ(service().filterAppUpdateAvailability(release(each.version, each.released),
                                                        {installed}),
                  each.due)
            << each.frequency << " " << each.version;
    }
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Skipping update for Fx. Days since last update: 6, AutoUpdateAfter: 7."));
    clock().advance(24h);
    configure(7, {{"g1", "fx"}});
    EXPECT_TRUE(
        service().filterAppUpdateAvailability(release("2.0", now - (6 * 24h + 23h)), {installed}));
}

TEST_F(AppUpdatesTest, UpgradesRunOneAfterAnotherAndAFailureDoesNotStopTheRest) {
    stubFile("brew.upgrade.a.out", "boom\n");
    stubFile("brew.upgrade.a.status", "1");
    std::vector<apps::AppModel> due(3);
    due[0].name = "A";
    due[0].token = "a";
    due[1].name = "NoToken";
    due[2].name = "B";
    due[2].token = "b";
    auto done = std::make_shared<CallWaiter<bool>>();
    service().updateAppsSequentially(due, manager(),
                                     [finished = done->completion()] { finished(true); });
    EXPECT_TRUE(pumpMainUntil([&] { return done->completions() > 0; }));
    EXPECT_EQ(done->completions(), 1);
    EXPECT_EQ(actionRuns(), (std::vector<std::string>{"upgrade a", "upgrade b"}));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Failed to update app 'A'. Reason: Something went wrong. "
                         "Please try again later."));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Skipping update for app 'NoToken' due to missing or invalid token."));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Successfully updated app B"));
}

}  // namespace

}  // namespace corvane::testing
