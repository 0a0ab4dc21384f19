#include <gtest/gtest.h>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/AgentUpdateCheck.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"
#include "tests/Corvane_Agent/shell/DeviceChecksInventory.h"
#include "tests/Corvane_Agent/shell/RecordingJustInTimeAccess.h"
#include "tests/Corvane_Agent/shell/ShellFakes.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/support/DummyXorg.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/StubTools.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;

class LoggedPollSwitch : public LongPollSwitch {
  public:
    DispatchQueue& longpollQueue() override { return *queue_; }
    DispatchQueue& backgroundQueue() override { return *queue_; }
    void startLongPoll() override { LOG_INFO("[Test] startLongPoll"); }
    void stopLongPoll() override { LOG_INFO("[Test] stopLongPoll"); }
    void startLongPollTimer() override { LOG_INFO("[Test] startLongPollTimer"); }
    void stopLongPollTimer() override { LOG_INFO("[Test] stopLongPollTimer"); }

  private:
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.poll");
};

class ThreadNotingRemoteSupport : public shell::StandInRemoteSupport {
  public:
    using StandInRemoteSupport::StandInRemoteSupport;
    void checkLogFileAndLaunchFlutter(bool permission) override {
        onMainThread = isMainThread();
        StandInRemoteSupport::checkLogFileAndLaunchFlutter(permission);
        ran = true;
    }
    std::atomic<bool> onMainThread{true};
    std::atomic<bool> ran{false};
};

class StartupTest : public testing::ShellTest {
  protected:
    StartupTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.longPoll = std::make_shared<LoggedPollSwitch>();
        Utility::shared().setNeighbours(std::move(services));
        deps_.setRemoteSupport(remote_);
        // The trace reads the app stand-in's calls, the application-job service's among them.
        deps_.setAppManagement(std::make_shared<shell::StandInAppManagement>(standInCalls_));
        deps_.setJit(std::make_shared<testing::RecordingJustInTimeAccess>(standInCalls_));
    }

    void launch() {
        delegate_.reset();
        delegate().applicationDidFinishLaunching();
    }

    std::shared_ptr<ThreadNotingRemoteSupport> remote_ =
        std::make_shared<ThreadNotingRemoteSupport>(standInCalls_);
};

TEST_F(StartupTest, LaunchRunsItsStepsInOrderAndTheAsynchronousOnesLater) {
    // The trace reads the inventory stand-in's calls, the analytics steps among them.
    deps_.setInventory(std::make_shared<shell::StandInDeviceInventory>(standInCalls_));
    launch();
    const std::vector<std::string> inOrder = {
        "[StandIn] JITService::shared",
        "[StandIn] GlimtData::shared",
        "blockUSBEnabled is not set enabled",
        "Starting reachability notifications",
        "Registering: DailyTrigger",
        "Registering: TwelveHourTrigger",
        "[StandIn] RemoteService::shared",
        "[StandIn] AppFileOldService::shared",
        "[StandIn] AnalyticsService::shared",
        "[StandIn] AppService::shared",
        "[StandIn] AppService::refreshApps",
        "[StandIn] AppManager.HomebrewAppManager::isHomebrewInstalled",
        "[StandIn] AnalyticsService::updateAnalyticstDateToGregorian LoginLogoutLastDateDataSent",
        "[StandIn] AnalyticsService::updateAnalyticstDateToGregorian UptimeLastDateDataSent",
        "[UI] setNotificationDelegate(AppDelegate)",
        "[StandIn] AnalyticsHelper::isAnalyticsTrackingEnabled Uptime",
        "[UI] setURLEventHandler(GURL, GURL)",
        "[UI] fullDiskAccessStatus() -> authorized",
        "[UI] requestNotificationAuthorization(alert, sound, badge)",
        "Initializing LAPSConfig",
        "[UI] registerForRemoteNotifications(badge, sound, alert)",
        "Start monitoring user login events",
        "[UI] requestMicrophoneAccess(audio)",
        "[DEBUG] Permission is not granted",
        "AppDelegate: applicationDidFinishLaunching getNextJob not calling as ProfileNotPresent.",
    };
    long previous = -1;
    for (const auto& line : inOrder) {
        const long at = positionOf(line);
        EXPECT_GT(at, previous) << line;
        previous = std::max(previous, at);
    }
    // Nothing asynchronous has run inside the launch itself.
    EXPECT_EQ(positionOf("HMAC is not configured."), -1);
    EXPECT_EQ(positionOf("[Test] startLongPoll"), -1);
    EXPECT_EQ(jobs_->calls(), (std::vector<std::string>{"startJobManager", "startJobAckManager"}));

    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return positionOf("HMAC is not configured.") >= 0 &&
               positionOf("Remote notification support is unavailable due to error: " +
                          std::string(ui::RecordingApplication::kPushUnavailable)) >= 0;
    }));
    EXPECT_GT(positionOf("HMAC is not configured."), previous);
    // The push answer's status check: no identity stored, so the machine counts as unenrolled.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return positionOf("refresh reached") >= 0; }));

    clock_.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(positionOf("[Test] startLongPoll"), -1);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return positionOf("[Test] startLongPoll") >= 0; }));

    ASSERT_TRUE(testing::pumpMainUntil([&] { return remote_->ran.load(); }));
    EXPECT_FALSE(remote_->onMainThread.load());
}

TEST_F(StartupTest, FirstJobFetchNeedsTheProfileRecordButBothQueuesStartAnyway) {
    writeProfileRecord(server_.serverPath() + "/service?id=ACCOUNT-1");
    launch();
    EXPECT_GE(positionOf("calling Get getNextJobQueue from app DidFinishLaunching"), 0);
    EXPECT_GE(positionOf("AppDelegate: applicationDidFinishLaunching getNextJob Call completed "
                         "successfully."),
              0);
    EXPECT_EQ(jobs_->calls(), (std::vector<std::string>{"startJobManager", "startJobAckManager",
                                                        "getNextJobQueue"}));
}

TEST_F(StartupTest, LoginProfileIsRewrittenWithAnEmptyChecksumOnlyAfterAnUpdate) {
    shell::ProfileData enabled;
    enabled.enableOSLogin = true;
    enabled.checksum = "abc";
    enabled.serverURL = "https://idp.example";
    shell::ProfileData fallback;
    fallback.clearIDPRecord = true;
    shell::ProfileData rewritten = enabled;
    rewritten.checksum = "";

    struct Case {
        const char* name;
        bool updated;
        std::optional<shell::ProfileData> cached;
        std::optional<shell::ProfileData> file;
        std::optional<shell::ProfileData> saved;  // none: nothing saved
    };
    const std::vector<Case> cases = {
        {"update, plug-in on", true, enabled, enabled, rewritten},
        {"update, profile file unreadable", true, enabled, std::nullopt, fallback},
        {"update, plug-in off", true, shell::ProfileData{}, shell::ProfileData{}, std::nullopt},
        {"no update", false, enabled, enabled, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences().remove("AgentVersion");
        if (!c.updated) {
            AgentVersionManager::isAgentUpdated("AgentVersion");
        }
        loginPlugin_->setProfiles(c.cached, c.file);
        const auto before = standInCount("GlimtData::saveProfileData checksum \"\"");
        launch();
        if (c.saved) {
            EXPECT_EQ(standInCount("GlimtData::saveProfileData checksum \"\""), before + 1);
            EXPECT_EQ(loginPlugin_->storedProfile(), c.saved);
            EXPECT_EQ(loginPlugin_->glimtCheckSum(), "");
        } else {
            EXPECT_EQ(standInCount("GlimtData::saveProfileData checksum \"\""), before);
            EXPECT_EQ(loginPlugin_->storedProfile(), c.file);
        }
        testing::pumpMainUntilIdle();
    }
}

TEST_F(StartupTest, PreferenceDrivenStepsFollowTheirExactValues) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> prefs;
        std::string machine;
        std::size_t ejects;
        std::optional<std::pair<std::string, std::string>> names;
        std::string resolution;
        std::string analyticsCheckSum;
    };
    // USB blocking scans a fixture mount table, the udisks runs recorded.
    const testing::VolumeFixture volumes(bed_.root);
    const inventory::USBBlockEnvironment usbBlocking = inventory::testing::fixtureEnvironment(
        volumes, std::make_shared<testing::UdisksRecorder>(), clock_);
    // The wiring's resolution reading asks the session's X display, an Xorg of the test's own.
    const testing::DummyXorg display;
    ASSERT_FALSE(display.name().empty());
    const char* previousDisplay = std::getenv("DISPLAY");
    const bool hadDisplay = previousDisplay != nullptr;
    const std::string keptDisplay = hadDisplay ? previousDisplay : "";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    const std::shared_ptr<shell::StandInCalls> calls = standInCalls_;
    deps_.setInventory(std::make_shared<testing::DeviceChecksInventory>(
        std::make_shared<shell::StandInDeviceInventory>(calls), usbBlocking,
        inventory::GeoFenceManager::make({}),
        std::make_shared<testing::RecordingComplianceChecks>(), deps_.hardware()));
    const auto usbScans = [&] {
        const auto lines = messages();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                return line.starts_with("mountedVolumes on: [file:///, file:///media/STICK/");
            }));
    };
    const std::vector<Case> cases = {
        {"USB TRUE in capitals",
         {{"BlockUSBEnabled", "TRUE"}},
         "x86_64",
         0,
         std::nullopt,
         "kept",
         ""},
        {"USB true", {{"BlockUSBEnabled", "true"}}, "x86_64", 1, std::nullopt, "kept", ""},
        {"device name alone", {{"DeviceName", "Mac-1"}}, "x86_64", 0, std::nullopt, "kept", ""},
        {"device and group name",
         {{"DeviceName", "Mac-1"}, {"GroupName", "Sales"}},
         "x86_64",
         0,
         std::make_pair(std::string("Mac-1"), std::string("Sales")),
         "kept",
         ""},
        {"ARM machine reads the resolution", {}, "aarch64", 0, std::nullopt, "1920x1080", ""},
        {"both tracking details keep the checksum",
         {{"UptimeTrackingCustomerDetail", "u"}, {"LoginLogoutTrackingCustomerDetail", "l"}},
         "x86_64",
         0,
         std::nullopt,
         "kept",
         "abc"},
        {"one tracking detail missing",
         {{"UptimeTrackingCustomerDetail", "u"}},
         "x86_64",
         0,
         std::nullopt,
         "kept",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key :
             {"BlockUSBEnabled", "DeviceName", "GroupName", "UptimeTrackingCustomerDetail",
              "LoginLogoutTrackingCustomerDetail"}) {
            preferences().remove(key);
        }
        for (const auto& [key, value] : c.prefs) {
            preferences().set(key, PlistValue(value));
        }
        preferences().set("AnalyticsCheckSum", PlistValue(std::string("abc")));
        deps_.setMachineName([machine = c.machine] { return machine; });
        Utility::shared().setCurrentResolution("kept");
        service_->setDeviceNameString("");
        service_->setGroupNameString("");
        const auto scansBefore = usbScans();

        launch();
        EXPECT_EQ(usbScans() - scansBefore, c.ejects);
        const auto names = c.names.value_or(std::make_pair(std::string(), std::string()));
        EXPECT_EQ(service_->deviceNameString(), names.first);
        EXPECT_EQ(service_->groupNameString(), names.second);
        EXPECT_EQ(Utility::shared().currentResolution(), c.resolution);
        EXPECT_EQ(positionOf("[StandIn] HardwareUtil::getCurrentScreenResolution"), -1);
        EXPECT_EQ(preferences().string("AnalyticsCheckSum"), c.analyticsCheckSum);
        testing::pumpMainUntilIdle();
    }
    if (hadDisplay) {
        ::setenv("DISPLAY", keptDisplay.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

TEST_F(StartupTest, FullDiskAccessIsRequestedOnceOverTwoLaunches) {
    application_->setFullDiskAccessStatus(ui::FullDiskAccessStatus::denied);
    launch();
    testing::pumpMainUntilIdle();
    launch();
    const auto calls = application_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "requestFullDiskAccess()"), 1);
    EXPECT_EQ(preferences().integer("hasFullDiskAccessPermission"), 1);
}

TEST_F(StartupTest, NewSessionLogsSendsDeviceInformationThenReportsTheConsoleUser) {
    // The stand-in inventory records the report where this test reads it.
    deps_.setInventory(std::make_shared<shell::StandInDeviceInventory>(standInCalls_));
    for (const std::string user : {"jane", ""}) {
        SCOPED_TRACE(user);
        deps_.setConsoleUser([user] { return user; });
        launch();
        settleNetwork();
        testing::pumpMainUntilIdle();
        const auto logBefore = log_->entries().size();
        const auto before = standIns().calls().size();
        deps_.workspace().fire(ui::WorkspaceEvent::sessionDidBecomeActive,
                               ui::WorkspaceEventInfo{"", std::nullopt, "Jane Doe", ""});
        deps_.newSessionQueue().sync([] {});
        const auto lines = messages(logBefore);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "New User Session became active! UserName : Jane Doe"),
                  lines.end());
        // Other launch work may still be recording on background queues; keep the handler's own.
        std::vector<std::string> handled;
        const auto calls = standIns().calls();
        for (auto i = before; i < calls.size(); ++i) {
            if (calls[i] == "DeviceManager::sendDeviceInfo") {
                handled.push_back(calls[i]);
            }
        }
        // Earlier launches' delegates are gone: only the newest one answers.
        EXPECT_EQ(handled, (std::vector<std::string>{"DeviceManager::sendDeviceInfo"}));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "LAPSService login success " + user), 1);
    }
}

// With the display's thread inside a main-queue block that does not end (a stopped X server), a
// network that comes back still sends device information, and a new session still sends it and
// reports the login to password rotation.
TEST_F(StartupTest, NetworkChangeAndNewSessionAreActedOnWhileTheMainQueueIsHeld) {
    deps_.setInventory(std::make_shared<shell::StandInDeviceInventory>(standInCalls_));
    deps_.setConsoleUser([] { return std::string("jane"); });
    const auto network = std::make_shared<reachability::ManualTarget>(reachability::Flags{0});
    deps_.setNetworkTargets(
        [network] { return Result<std::shared_ptr<reachability::Target>>(network); });
    launch();
    settleNetwork();
    testing::pumpMainUntilIdle();
    // The monitor's first announcement waited for the rest of the start, as on the main queue.
    EXPECT_GT(positionOf("AppDelegate reachabilityChanged: Network is unavailable."),
              positionOf("AppDelegate: applicationDidFinishLaunching getNextJob not calling as "
                         "ProfileNotPresent."));
    const auto sentBefore = standInCount("DeviceManager::sendDeviceInfo");

    testing::HeldMainQueue display;
    network->report(reachability::kReachable);
    ASSERT_TRUE(testing::waitFor(
        [&] { return positionOf("AppDelegate reachabilityChanged: Network available") >= 0; },
        std::chrono::seconds(30)));
    deps_.networkMonitorQueue().sync([] {});
    EXPECT_GE(standInCount("DeviceManager::sendDeviceInfo"), sentBefore + 1);

    deps_.workspace().fire(ui::WorkspaceEvent::sessionDidBecomeActive,
                           ui::WorkspaceEventInfo{"", std::nullopt, "Jane Doe", ""});
    deps_.newSessionQueue().sync([] {});
    EXPECT_GE(standInCount("DeviceManager::sendDeviceInfo"), sentBefore + 2);
    EXPECT_GE(positionOf("New User Session became active! UserName : Jane Doe"), 0);
    EXPECT_GE(positionOf("LAPSService login success jane"), 0);
    display.release();
}

}  // namespace
}  // namespace corvane
