#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/wiring/HelperFileOperations.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/shell/ShellFakes.h"
#include "tests/support/BannerScript.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/FileReads.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ShellFakes;
using Calls = std::vector<std::string>;

PlistDictionary location(const char* tracking, const char* byTime, const char* byDistance) {
    return {{"LocationTracking", tracking},
            {"IsTimeEnabled", byTime},
            {"IsDistanceEnabled", byDistance},
            {"Periodicity", "2"},
            {"DurationType", "hours"}};
}

PlistDictionary fence(const std::string& name, std::optional<PlistArray> jobIn) {
    PlistDictionary entry{{"Radius", 100},
                          {"Longitude", 13.4},
                          {"Latitude", 52.5},
                          {"FenceName", name},
                          {"JobOut", PlistArray{"c"}}};
    if (jobIn) {
        entry.emplace("JobIn", *jobIn);
    }
    return entry;
}

// Every known section.
PlistDictionary fullConfiguration() {
    return {
        {"Location", location("1", "1", "0")},
        {"Geofencecollection", PlistArray{fence("Home", PlistArray{"a"})}},
        {"VORNConfig", PlistDictionary{{"DeviceName", "Mac-1"},
                                       {"GroupPath", "Sales"},
                                       {"PersonalRecoveryKey", "RK-SECRET-1"},
                                       {"EnableMACJIT", "True"}}},
        {"VornSettings", PlistDictionary{{"HideJitSection", "false"}, {"Password", "PW-SECRET-1"}}},
        {"Analytics",
         PlistArray{PlistDictionary{
             {"AnalyticsType", "AppAnalytics"}, {"Enabled", "1"}, {"SecretKey", "SK-SECRET-1"}}}},
        {"CompliancePolicy", PlistDictionary{{"DeviceUptimeCompliancePolicy",
                                              PlistDictionary{{"Time", "5"}, {"Period", "Days"}}}}},
        {"CorvaneAppStore", PlistDictionary{{"Enabled", true}}},
        {"ActiveProfileConfigurations", "Wallpaper,Policybanner"},
    };
}

class DispatcherTest : public testing::SettingsTest {
  protected:
    DispatcherTest() { installBundle(); }
    ~DispatcherTest() override { testing::pumpMainUntilIdle(); }

    std::shared_ptr<ManagedConfigDispatcher> makeDispatcher(ManagedFileOperations& files) {
        return ManagedConfigDispatcher::make({utility, fakes, fakes, fakes, fakes, fakes, fakes,
                                              fakes, files, agentSettings, center,
                                              DispatchQueue::main()});
    }
    // One run on this thread, then whatever it queued on the main queue.
    void run() {
        dispatcher->nsuCallbackFunction();
        testing::pumpMainUntilIdle();
    }
    std::size_t countLog(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& entry : log_->entries()) {
            n += entry.message == message ? 1 : 0;
        }
        return n;
    }

    Utility utility;
    ShellFakes fakes;
    testing::RecordingPollSwitch polling;
    NotificationCenter center;
    testing::PostedNotifications posted{center};
    ManagedAgentSettings agentSettings{
        {polling, fakes, fakes, fakes, center, DispatchQueue::main()}};
    std::shared_ptr<ManagedConfigDispatcher> dispatcher = makeDispatcher(fakes);
};

TEST_F(DispatcherTest, SameConfigurationTwiceAppliesNothingTheSecondTime) {
    writeManaged(fullConfiguration());
    run();
    const Calls first = fakes.take();
    EXPECT_EQ(first, (Calls{"clearLastLocationSent", "stopLocationTimer", "startLocationTimer 7200",
                            "startLocationTracking", "stopAllMonitoredGeofences",
                            "fence Home--[\"a\"]--[\"c\"] 1 52 13 100",
                            "setDeviceAndGroupName Mac-1,Sales", "checkOSLoginProfileDataExist",
                            "enable AppAnalytics,UptimeTrackingEnabledOrNot,"
                            "UptimeLastDateDataSent,UptimeSecretKey,SK-SECRET-1,"
                            "UptimeTrackingCustomerDetail",
                            "checkCompliance"}));
    EXPECT_EQ(posted.take(),
              (Calls{"handleCorvaneJITTab", "handleCorvaneJITTab", "corvaneAppStoreEnabled",
                     "refresh", "changeDeviceNameInSettingTab"}));
    EXPECT_EQ(preferences().string("IsUptimeComplianceIsEnabled"), "5--Days");

    log_->entries();
    run();
    EXPECT_EQ(fakes.take(), Calls{"checkOSLoginProfileDataExist"});
    EXPECT_EQ(posted.take(), Calls{"corvaneAppStoreEnabled"});
    EXPECT_EQ(countLog("Top Level Dictionary not changed"), 3u);  // twice in the second run
    EXPECT_EQ(countLog("ManagedConfigurationCheckSum checksum not matched"), 1u);
}

TEST_F(DispatcherTest, TopLevelLogLineHidesPasswordRecoveryKeyAndAnalyticsSecret) {
    writeManaged(fullConfiguration());
    run();
    bool found = false;
    for (const auto& entry : log_->entries()) {
        if (entry.message.rfind("Top Level Dictionary: ", 0) == 0) {
            found = true;
            EXPECT_NE(entry.message.find("Mac-1"), std::string::npos);
            for (const char* secret : {"RK-SECRET-1", "PW-SECRET-1", "SK-SECRET-1"}) {
                EXPECT_EQ(entry.message.find(secret), std::string::npos) << secret;
            }
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(DispatcherTest, ReorderedKeysInTheProfileKeepEveryDigest) {
    const auto write = [&](const std::string& body) {
        fs::create_directories(managedFile().parent_path());
        std::ofstream(managedFile(), std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>com.apple.configuration.managed</key><dict>"
            << body << "</dict></dict></plist>";
    };
    const std::string uptime =
        "<key>CompliancePolicy</key><dict><key>DeviceUptimeCompliancePolicy</key><dict>";
    write(uptime +
          "<key>Time</key><string>5</string><key>Period</key><string>Days</string></dict></dict>"
          "<key>Analytics</key><array/>");
    run();
    EXPECT_EQ(fakes.count("checkCompliance"), 1u);
    const auto digest = preferences().string("ManagedConfigurationCheckSum");

    write("<key>Analytics</key><array/>" + uptime +
          "<key>Period</key><string>Days</string><key>Time</key><string>5</string></dict></dict>");
    run();
    EXPECT_EQ(fakes.count("checkCompliance"), 1u);
    EXPECT_EQ(preferences().string("ManagedConfigurationCheckSum"), digest);
}

TEST_F(DispatcherTest, LocationSectionDrivesTimerAndTrackingByItsFlags) {
    const struct {
        PlistValue section;
        Calls calls;
        const char* logLine;
    } cases[] = {
        {location("1", "1", "1"),
         {"clearLastLocationSent", "stopLocationTimer", "startLocationTimer 7200",
          "startLocationTracking"},
         "Time & Distance Both Location Job Enable"},
        {location("1", "1", "0"),
         {"clearLastLocationSent", "stopLocationTimer", "startLocationTimer 7200",
          "startLocationTracking"},
         "Timer location update initial call : startLocationTracking()"},
        {location("1", "0", "1"),
         {"clearLastLocationSent", "stopLocationTimer", "startLocationTracking"},
         "Distance Location Job Enable"},
        {location("1", "0", "0"),
         {"clearLastLocationSent", "stopLocationTimer", "stopLocationTracking"},
         "Time & Distance Location Job Disable : stopLocationTracking()"},
        {location("0", "1", "1"),
         {"clearLastLocationSent", "stopLocationTimer", "stopLocationTracking"},
         "Disabled location job : stopLocationTracking()"},
        {PlistArray{"not", "a", "dictionary"},
         {"clearLastLocationSent", "stopLocationTimer", "stopLocationTracking"},
         "Can not parse location job : stopLocationTracking()"},
    };
    for (const auto& each : cases) {
        writeManaged({{"Location", each.section}});
        run();
        EXPECT_EQ(fakes.take(), [&] {
            Calls calls = each.calls;
            calls.push_back("checkOSLoginProfileDataExist");
            return calls;
        }()) << each.logLine;
        EXPECT_TRUE(log_->has(LogLevel::INFO, each.logLine)) << each.logLine;
        EXPECT_EQ(utility.objLocationJob().has_value(), each.section.is<PlistDictionary>());
    }
}

TEST_F(DispatcherTest, BadListEntriesAreSkippedAndTheRestApplied) {
    writeManaged({
        {"Geofencecollection",
         PlistArray{fence("Home", PlistArray{"a", "b"}), fence("NoJobIn", std::nullopt),
                    fence("Office", PlistArray{})}},
        {"Analytics",
         PlistArray{
             PlistDictionary{{"AnalyticsType", "EventAnalytics"}, {"Enabled", "0"}},
             PlistDictionary{{"AnalyticsType", "EventAnalytics"}, {"Enabled", "1"}},
             PlistDictionary{
                 {"AnalyticsType", "EventAnalytics"}, {"Enabled", "true"}, {"SecretKey", "K"}},
             PlistDictionary{{"AnalyticsType", "Other"}, {"Enabled", "1"}, {"SecretKey", "K"}},
             "not a dictionary"}},
    });
    run();
    EXPECT_EQ(fakes.take(),
              (Calls{"stopAllMonitoredGeofences", "fence Home--[\"a\", \"b\"]--[\"c\"] 3 52 13 100",
                     "fence Office--[]--[\"c\"] 3 52 13 100", "checkOSLoginProfileDataExist",
                     "disable EventAnalytics,LoginLogoutTrackingEnabledOrNot"}));
}

TEST_F(DispatcherTest, ComplianceSubSectionsSetOrRemoveTheirKeys) {
    preferences().set("HardwareComplianceArray", PlistArray{"Camera"});
    preferences().set("IsHardwareComplianceIsEnabled", "true");
    preferences().set("HardwareComplianceStatus", 1);
    preferences().set("IsUptimeComplianceIsEnabled", "1--Days");
    preferences().set("UptimeComplianceStatus", 1);
    writeManaged(
        {{"CompliancePolicy",
          PlistDictionary{{"HardwareChangeCompliancePolicy",
                           PlistDictionary{{"Camera", "False"}, {"Bluetooth", "False"}}},
                          {"DeviceUptimeCompliancePolicy", PlistDictionary{{"Time", "5"}}}}}});
    run();
    for (const char* key :
         {"HardwareComplianceArray", "IsHardwareComplianceIsEnabled", "HardwareComplianceStatus",
          "IsUptimeComplianceIsEnabled", "UptimeComplianceStatus"}) {
        EXPECT_FALSE(preferences().object(key)) << key;
    }
    EXPECT_EQ(fakes.take(), Calls{"checkOSLoginProfileDataExist"});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "HardwareChangeCompliancePolicy - Camera: False"));

    writeManaged({{"CompliancePolicy", PlistDictionary{{"HardwareChangeCompliancePolicy",
                                                        PlistDictionary{{"Camera", "True"},
                                                                        {"USB", "True"},
                                                                        {"Wifi", "False"}}}}}});
    run();
    EXPECT_EQ(preferences().array("HardwareComplianceArray"), (PlistArray{"Camera", "USB"}));
    EXPECT_EQ(preferences().string("IsHardwareComplianceIsEnabled"), "true");
    EXPECT_EQ(preferences().integer("HardwareComplianceStatus"), -1);
    // The completion of the baseline save runs the compliance check.
    EXPECT_EQ(fakes.take(),
              (Calls{"checkOSLoginProfileDataExist", "saveHardwareComplianceDataList Camera,USB",
                     "checkCompliance"}));
}

TEST_F(DispatcherTest, SectionHoldingDatesOrDataIsApplied) {
    const PlistDate when = PlistDate(std::chrono::sys_days(std::chrono::year{2024} / 3 / 1));
    writeManaged({{"CompliancePolicy",
                   PlistDictionary{{"Since", when},
                                   {"Blob", PlistData{0x01, 0x02}},
                                   {"DeviceUptimeCompliancePolicy",
                                    PlistDictionary{{"Time", "5"}, {"Period", "Days"}}}}}});
    run();
    EXPECT_EQ(preferences().string("IsUptimeComplianceIsEnabled"), "5--Days");
    EXPECT_EQ(fakes.count("checkCompliance"), 1u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "ManagedConfigurationCheckSum checksum not matched"));
    EXPECT_EQ(preferences().string("ComplianceCheckSum")->size(), 32u);
}

TEST_F(DispatcherTest, RemovedConfigurationUndoesNothingAndStoresTheEmptyDigest) {
    writeManaged(fullConfiguration());
    run();
    fakes.take();
    posted.take();
    fs::remove(managedFile());
    run();
    EXPECT_TRUE(fakes.take().empty());
    EXPECT_TRUE(posted.take().empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Managed Config Changed"));
    std::string emptyDigest;
    ManagedConfigUtil::calculateMD5Checksum(PlistDictionary{}, emptyDigest);
    EXPECT_EQ(preferences().string("ManagedConfigurationCheckSum"), emptyDigest);
    EXPECT_EQ(preferences().string("IsUptimeComplianceIsEnabled"), "5--Days");
    EXPECT_TRUE(preferences().object("LocationCheckSum"));
}

TEST_F(DispatcherTest, SectionDigestIsTheSharedDigestAndEmptyForPlainValues) {
    std::string ours;
    std::string shared;
    const PlistValue list = PlistArray{PlistDictionary{{"b", 1}, {"a", "x"}}};
    ManagedConfigDispatcher::calculateMD5Checksum(list, ours);
    ManagedConfigUtil::calculateMD5ChecksumOfValue(list, shared);
    EXPECT_EQ(ours, shared);
    EXPECT_EQ(ours.size(), 32u);

    std::string plain;
    ManagedConfigDispatcher::calculateMD5Checksum(PlistValue("text"), plain);
    EXPECT_EQ(plain, "");
    std::string whole;
    ManagedConfigDispatcher::calculateMD5Checksum(PlistValue(fullConfiguration()), whole);
    std::string wholeShared;
    ManagedConfigUtil::calculateMD5Checksum(fullConfiguration(), wholeShared);
    EXPECT_EQ(whole, wholeShared);
}

TEST_F(DispatcherTest, ChangesBeforeARunAreOneRunAndWritesDuringItAreOneMore) {
    writeManaged(fullConfiguration());
    dispatcher->startObserving(preferences());
    // The first run's own writes (digests, compliance keys) and 100 writes from four threads
    // while it runs.
    int runsWithWrites = 0;
    fakes.onLoginPluginCheck = [&] {
        if (runsWithWrites++ > 0) {
            return;
        }
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < 25; ++i) {
                    UserDefaults::standard().set("Unrelated" + std::to_string(t), i);
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    };
    for (int i = 0; i < 10; ++i) {
        dispatcher->scheduleRun();
    }
    ASSERT_TRUE(testing::pumpMainUntil([&] { return dispatcher->completedRuns() >= 2; }));
    testing::pumpMainUntilIdle();
    dispatcher->stopObserving();
    EXPECT_EQ(dispatcher->completedRuns(), 2u);
    EXPECT_EQ(fakes.count("checkCompliance"), 1u);
    EXPECT_EQ(fakes.count("startLocationTracking"), 1u);
    EXPECT_EQ(fakes.count("checkOSLoginProfileDataExist"), 2u);
}

// The banner leaves Debian's login screen and /etc/issue.net is given back, through the installed
// banner script run as root.
TEST_F(DispatcherTest, ProfileCleanUpRemovesWhatTheActiveProfileNoLongerListsAsRoot) {
    testing::HelperTestBed bed;  // its root folder holds the data folder and the banner
    testing::layOutDebianGreeter(bed.root.path());
    ASSERT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    HelperFileOperations files(bed.remote);
    const auto cleaner = makeDispatcher(files);
    const fs::path keyfile = bed.root.path() / "usr/share/gdm/dconf/95-corvane-banner";
    const fs::path issue = bed.root.path() / "etc/issue.net";
    const fs::path wallpaper = bed.root.dataFolder() / "wallpapers/brand.png";
    const std::string issueBefore = "Debian GNU/Linux 12 \\n \\l\n\n";
    bed.root.writeFile("etc/issue.net", issueBefore);
    bed.root.writeFile(fs::relative(wallpaper, bed.root.path()), "png");
    const auto setBanner = [&] {
        const auto set = testing::runBannerScript(
            bed.root.dataFolder() / "components/launchhd/SetPolicyBanner.sh",
            base64Encode(std::string("Authorised only")));
        ASSERT_EQ(set.status, 0) << set.output;
    };
    setBanner();

    writeManaged({{"ActiveProfileConfigurations", "Wallpaper"}});
    cleaner->nsuCallbackFunction();
    // The helper's reply is logged once its call is over; the test bed (and its clock) must
    // outlive the call.
    EXPECT_TRUE(
        testing::pumpMainUntil([&] { return log_->contains("removePolicyBanner Output : "); }));
    EXPECT_FALSE(fs::exists(keyfile));
    EXPECT_EQ(testing::readFile(issue), issueBefore);
    ASSERT_EQ(testing::compileDebianGreeter(bed.root.path()).status, 0);
    EXPECT_EQ(testing::readDebianGreeter(bed.root.path(), "banner-message-text"), "");
    EXPECT_TRUE(fs::exists(wallpaper));

    setBanner();
    writeManaged({{"ActiveProfileConfigurations", "Policybanner"}});
    cleaner->nsuCallbackFunction();
    EXPECT_FALSE(fs::exists(wallpaper));
    EXPECT_TRUE(fs::exists(wallpaper.parent_path()));
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(fs::exists(keyfile));
    EXPECT_EQ(testing::readFile(issue), "Authorised only\n");
}

}  // namespace
}  // namespace corvane
