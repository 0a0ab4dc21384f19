#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "Corvane_Agent/inventory/DeviceManager.h"
#include "Corvane_Agent/inventory/LocaleAndZone.h"
#include "tests/Corvane_Agent/inventory/DeviceInfoTestSupport.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::FakeManagementServer;
using corvane::testing::pumpMainUntil;
using corvane::testing::pumpMainUntilIdle;
using namespace std::chrono_literals;

class DeviceInfoReportTest : public ::testing::Test {
  protected:
    ~DeviceInfoReportTest() override { log_->uninstall(); }

    std::size_t posted() const {
        return bed_.server.requestCount(FakeManagementServer::kVornServicePath);
    }
    // Starts a report and lets it run through to the server's `expected`-th request.
    void sendAndDeliver(std::size_t expected = 1) {
        DeviceManager(bed_.environment()).sendDeviceInfo();
        ASSERT_TRUE(pumpMainUntil([&] { return bed_.clock.pendingCount() > 0; }));
        bed_.clock.advance(1s);
        ASSERT_TRUE(pumpMainUntil([&] { return posted() >= expected; }));
    }
    nlohmann::json lastReport() {
        sendAndDeliver();
        return bed_.reports().back();
    }
    // Starts a report that should stop early, and lets anything it might have started run.
    void sendExpectingNothing() {
        DeviceManager(bed_.environment()).sendDeviceInfo();
        pumpMainUntilIdle();
        bed_.clock.advance(2s);
        pumpMainUntilIdle();
        EXPECT_EQ(posted(), 0u);
        EXPECT_TRUE(log_->entries().empty());
    }
    std::vector<std::string> linesAt(LogLevel level) const {
        std::vector<std::string> lines;
        for (const auto& entry : log_->entries()) {
            if (entry.level == level) {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    DeviceInfoBed bed_;
};

TEST(PowerSourcesTest, FirstInternalBatteryAndAnyOnlineMainsOrUsbSupply) {
    struct Case {
        const char* name;
        std::vector<std::array<std::string, 4>> supplies;  // name, type, attribute, value
        std::optional<int> percent;
        bool acPowered;
    };
    const std::vector<Case> cases = {
        {"battery on mains",
         {{"BAT0", "Battery", "capacity", "57"}, {"AC", "Mains", "online", "1"}},
         57,
         true},
        {"mains offline",
         {{"BAT0", "Battery", "capacity", "57"}, {"AC", "Mains", "online", "0"}},
         57,
         false},
        {"usb supply online",
         {{"BAT0", "Battery", "capacity", "80"}, {"ucsi", "USB", "online", "1"}},
         80,
         true},
        {"first battery wins",
         {{"BAT1", "Battery", "capacity", "90"}, {"BAT0", "Battery", "capacity", "12"}},
         12,
         false},
        {"mouse battery only", {{"hidpp", "Battery", "scope", "Device"}}, std::nullopt, false},
        {"battery without capacity", {{"BAT0", "Battery", "status", "Full"}}, std::nullopt, false},
        {"mains only", {{"AC", "Mains", "online", "1"}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const corvane::testing::TempRoot root;
        for (const auto& [name, type, attribute, value] : c.supplies) {
            root.writeFile("sys/class/power_supply/" + name + "/type", type + "\n");
            root.writeFile("sys/class/power_supply/" + name + "/" + attribute, value + "\n");
        }
        const auto battery = readInternalBattery(root.path() / "sys");
        ASSERT_EQ(battery.has_value(), c.percent.has_value());
        if (battery) {
            EXPECT_EQ(battery->percent, *c.percent);
            EXPECT_EQ(battery->acPowered, c.acPowered);
        }
    }
    const corvane::testing::TempRoot empty;
    EXPECT_FALSE(readInternalBattery(empty.path() / "sys"));
}

TEST(LocaleAndZoneTest, LanguageFromTheEnvironmentAndZoneOffsets) {
    const struct {
        std::map<std::string, std::string> environment;
        std::string language;
    } languages[] = {
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANGUAGE", "de:en"}, {"LANG", "en_US.UTF-8"}}, "de"},
        {{{"LC_ALL", "fr_FR@euro"}, {"LANG", "en_US.UTF-8"}}, "fr-FR"},
        {{{"LANGUAGE", ""}, {"LC_MESSAGES", "pt_BR"}}, "pt-BR"},
        {{{"LANG", "C"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{}, ""},
    };
    for (const auto& c : languages) {
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(preferredLanguage(lookup), c.language);
    }

    const auto january = ManualClock::defaultStart();
    const auto july = january + std::chrono::days(190);
    EXPECT_EQ(timeZoneOffset("UTC", january), "Z");
    EXPECT_EQ(timeZoneOffset("Asia/Kolkata", january), "+05:30");
    EXPECT_EQ(timeZoneOffset("America/Los_Angeles", january), "-08:00");
    EXPECT_EQ(timeZoneOffset("America/Los_Angeles", july), "-07:00");
    EXPECT_EQ(timeZoneOffset("No/Such_Zone", january), "");

    const corvane::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "etc");
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin",
                                    root.path() / "etc/localtime");
    const auto localtime = (root.path() / "etc/localtime").string();
    const auto withTz = [](const char* tz) {
        return [tz](const char* name) { return std::string(name) == "TZ" ? tz : nullptr; };
    };
    EXPECT_EQ(timeZoneIdentifier(withTz("UTC"), localtime), "UTC");
    EXPECT_EQ(timeZoneIdentifier(withTz(":Asia/Kolkata"), localtime), "Asia/Kolkata");
    EXPECT_EQ(timeZoneIdentifier(withTz(nullptr), localtime), "Europe/Berlin");
    EXPECT_EQ(timeZoneIdentifier(withTz(nullptr), (root.path() / "none").string()), "");
}

// The agent's reports run on a queue of their own: with the display's thread inside a
// main-queue block that does not end (a stopped X server), a report still reaches the server.
TEST_F(DeviceInfoReportTest, ReportOnItsOwnQueueReachesTheServerWhileTheMainQueueIsHeld) {
    const auto queue = DispatchQueue::serial("test.deviceInfo");
    auto environment = std::make_shared<DeviceInfoEnvironment>(*bed_.environment());
    environment->queue = queue.get();
    corvane::testing::HeldMainQueue display;

    DeviceManager(environment).sendDeviceInfo();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bed_.clock.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    bed_.clock.advance(1s);
    ASSERT_TRUE(bed_.server.waitForRequests(FakeManagementServer::kVornServicePath, 1));
    EXPECT_EQ(bed_.reports().back()["MsgType"], "BatteryInfo");
    display.release();
    queue->sync([] {});
}

TEST_F(DeviceInfoReportTest, BodyIsSortedPrettyJsonWithEveryMember) {
    bed_.zone = "Asia/Kolkata";
    sendAndDeliver();
    const auto requests = bed_.server.requests(FakeManagementServer::kVornServicePath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto report = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(requests[0].body, report.dump(2));
    const nlohmann::json expected = {
        {"MsgType", "BatteryInfo"},
        {"batteryPercent", 57},
        {"isACPowered", true},
        {"DeviceId", "DEVICE-1"},
        {"CustomerId", "ACCOUNT-1"},
        {"Locale", "en-US"},
        {"TimeZone", "+05:30"},
        {"TimeZoneName", "Asia/Kolkata"},
        {"runtime_permissions",
         {{"Location_Permission", "Denied"}, {"Full_Disk_Permission", "Granted"}}},
        {"other_permissions",
         {{"Remote_Support_Permission", "Granted"},
          {"Modern_Remote_Support_Permission", "Denied"},
          {"Notification_Permission", "Granted"}}},
        {"EnrolledStatus", 1},
        {"Remotepolling", "LongPoll"},
        {"AgentVersion", "0.1.0"},
        {"ServiceAccountStatus", "0"},
        {"LocalIPAddress", "10.0.0.5"},
        {"AdditionalMACAddresses",
         {{{"MACAddress", "aa:bb"}, {"Name", "en0"}, {"MACName", "en0 port"}}}},
        {"AdditionalLocalIPAddress",
         {{{"DisplayName", "en0 port"},
           {"IPv4", "10.0.0.5"},
           {"IPv6", "fe80::en0"},
           {"Name", "en0"}}}},
        {"MACAddress", "aa:bb"},
        {"LastLoggedInUser", "Alice Adams"},
        {"Processor", "Test CPU @ 2.0GHz"},
    };
    EXPECT_EQ(report, expected);
    const std::vector<std::string> lines{
        "Interfaces Details: "
        "[{\"DisplayName\":\"en0 port\",\"IPv4\":\"10.0.0.5\",\"IPv6\":\"fe80::en0\",\"MAC\":"
        "\"aa:bb\",\"Name\":\"en0\",\"isPrimary\":\"true\"}]",
        expected.dump()};
    EXPECT_EQ(linesAt(LogLevel::INFO), lines) << "the interfaces, then the report";
}

TEST_F(DeviceInfoReportTest, IdentityProviderMembersOnlyWhenAllThreeAreSet) {
    const AADDetails all = {
        {"AADDeviceId", "aad-device"}, {"AADTenantId", "tenant"}, {"AADUserName", "alice@x"}};
    auto withoutUser = all;
    withoutUser.erase("AADUserName");
    auto emptyTenant = all;
    emptyTenant["AADTenantId"] = "";
    const struct {
        AADDetails aad;
        std::size_t members;
    } cases[] = {{all, 23}, {withoutUser, 20}, {emptyTenant, 20}, {{}, 20}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        bed_.aad = c.aad;
        sendAndDeliver(++sent);
        const auto report = bed_.reports().back();
        EXPECT_EQ(report.size(), c.members);
        EXPECT_EQ(report.contains("AADTenantId"), c.members == 23);
        if (c.members == 23) {
            EXPECT_EQ(report["AADUserName"], "alice@x");
        }
    }
}

TEST_F(DeviceInfoReportTest, NothingIsSentWithoutIdentityOrInternalBattery) {
    for (const auto key : {EncryptedSettingKey::deviceId, EncryptedSettingKey::custemerID,
                           EncryptedSettingKey::serverPath}) {
        auto saved = bed_.settings;
        bed_.settings[key] = "";
        sendExpectingNothing();
        bed_.settings = saved;
    }
    std::filesystem::remove_all(bed_.root.path() / "sys/class/power_supply/BAT0");
    bed_.setSupply("hidpp", "Battery", "scope", "Device");
    bed_.setSupply("hidpp", "Battery", "capacity", "40");
    sendExpectingNothing();
    std::filesystem::remove_all(bed_.root.path() / "sys/class/power_supply");
    sendExpectingNothing();
}

TEST_F(DeviceInfoReportTest, InterfacesGivePrimaryAddressesAndEveryHardwareAddress) {
    const auto en0 = interfaceRecord("en0", "10.0.0.5", "aa:bb", "true");
    const auto en1 = interfaceRecord("en1", "10.0.0.6", "cc:dd", "false");
    const auto capital = interfaceRecord("en2", "10.0.0.7", "ee:ff", "True");
    const auto en3 = interfaceRecord("en3", "10.0.0.8", "11:22", "true");
    const struct {
        const char* name;
        std::optional<std::vector<InterfaceRecord>> interfaces;
        std::string address;
        std::string hardwareAddress;
        std::size_t primaries;
        std::size_t all;
        std::string logged;
    } cases[] = {
        {"one primary", std::vector{en0, en1}, "10.0.0.5", "aa:bb", 1, 2, "Interfaces Details:"},
        {"none primary", std::vector{en1, capital}, "", "", 0, 2, "Interfaces Details:"},
        {"two primaries", std::vector{en0, en3}, "10.0.0.8", "11:22", 2, 2, "Interfaces Details:"},
        {"empty list", std::vector<InterfaceRecord>{}, "", "", 0, 0, "Interfaces Details:"},
        {"no list", std::nullopt, "", "", 0, 0, "No interfaces found."},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bed_.interfaces = c.interfaces;
        ::testing::internal::CaptureStdout();
        sendAndDeliver(++sent);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing in the journal";
        EXPECT_TRUE(log_->contains(c.logged));
        const auto report = bed_.reports().back();
        EXPECT_EQ(report["LocalIPAddress"], c.address);
        EXPECT_EQ(report["MACAddress"], c.hardwareAddress);
        EXPECT_EQ(report["AdditionalLocalIPAddress"].size(), c.primaries);
        EXPECT_EQ(report["AdditionalMACAddresses"].size(), c.all);
    }
    EXPECT_TRUE(log_->contains("Interfaces Details: [{"));
}

TEST_F(DeviceInfoReportTest, PermissionsFollowTheirSources) {
    using Windows = std::optional<std::vector<std::optional<std::string>>>;
    const Windows named = std::vector<std::optional<std::string>>{"Finder", "Terminal"};
    const Windows oneUnnamed = std::vector<std::optional<std::string>>{"Finder", std::nullopt};
    const struct {
        const char* name;
        bool location;
        ui::FullDiskAccessStatus fullDisk;
        Windows windows;
        bool trusted;
        bool modern;
        ui::NotificationAuthorizationStatus notifications;
        std::vector<std::string> expected;  // location, disk, remote, modern, notification
        int trustChecks;
    } cases[] = {
        {"all granted",
         true,
         ui::FullDiskAccessStatus::authorized,
         named,
         true,
         true,
         ui::NotificationAuthorizationStatus::authorized,
         {"Granted", "Granted", "Granted", "Granted", "Granted"},
         1},
        {"all refused",
         false,
         ui::FullDiskAccessStatus::denied,
         std::nullopt,
         true,
         false,
         ui::NotificationAuthorizationStatus::provisional,
         {"Denied", "Denied", "Denied", "Denied", "Denied"},
         0},
        {"unnamed window still checks trust",
         true,
         ui::FullDiskAccessStatus::limited,
         oneUnnamed,
         true,
         false,
         ui::NotificationAuthorizationStatus::denied,
         {"Granted", "Denied", "Denied", "Denied", "Denied"},
         1},
        {"named but untrusted",
         false,
         ui::FullDiskAccessStatus::notDetermined,
         named,
         false,
         true,
         ui::NotificationAuthorizationStatus::authorized,
         {"Denied", "Denied", "Denied", "Granted", "Granted"},
         1},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bed_.locationAuthorized = c.location;
        bed_.fullDiskAccess = c.fullDisk;
        bed_.screen = std::make_shared<FakeScreenAccess>();
        bed_.screen->windows = c.windows;
        bed_.screen->trusted = c.trusted;
        bed_.modernRemoteSupport = c.modern;
        bed_.notifications->setAuthorizationStatus(c.notifications);
        sendAndDeliver(++sent);
        const auto report = bed_.reports().back();
        const auto& runtime = report["runtime_permissions"];
        const auto& other = report["other_permissions"];
        EXPECT_EQ((std::vector<std::string>{
                      runtime["Location_Permission"], runtime["Full_Disk_Permission"],
                      other["Remote_Support_Permission"], other["Modern_Remote_Support_Permission"],
                      other["Notification_Permission"]}),
                  c.expected);
        EXPECT_EQ(bed_.screen->trustChecks.load(), c.trustChecks);
    }
}

TEST_F(DeviceInfoReportTest, PermissionsAreReadOneSecondAfterTheInterfaces) {
    bed_.notifications->hold = true;
    DeviceManager(bed_.environment()).sendDeviceInfo();
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.clock.pendingCount() > 0; }));
    bed_.clock.advance(999ms);
    pumpMainUntilIdle();
    EXPECT_EQ(bed_.clock.pendingCount(), 1u);
    bed_.clock.advance(1ms);
    ASSERT_TRUE(pumpMainUntil([&] { return posted() == 1; }));
    // An answer that reaches the main loop only now is too late for this report.
    bed_.notifications->release(ui::NotificationAuthorizationStatus::authorized);
    pumpMainUntilIdle();
    EXPECT_EQ(bed_.reports()[0]["other_permissions"]["Notification_Permission"], "Denied");
}

TEST_F(DeviceInfoReportTest, OtherMembersFollowTheirSources) {
    const struct {
        bool profileInstalled;
        std::string polling;
        int enrolled;
        std::string remotePolling;
    } cases[] = {
        {true, "APNs", 1, "APNs"}, {false, "apns", 0, "LongPoll"}, {false, "", 0, "LongPoll"}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        bed_.profileInstalled = c.profileInstalled;
        bed_.pollingMechanism = c.polling;
        sendAndDeliver(++sent);
        const auto report = bed_.reports().back();
        EXPECT_EQ(report["EnrolledStatus"], c.enrolled);
        EXPECT_EQ(report["Remotepolling"], c.remotePolling);
    }
}

TEST_F(DeviceInfoReportTest, FailedRepliesLogOneErrorLineAndAreNotRetried) {
    const struct {
        const char* name;
        FakeManagementServer::Reply reply;
        bool logsError;
    } cases[] = {
        {"dropped", FakeManagementServer::Reply::dropped(), true},
        {"server error", FakeManagementServer::Reply::with(500, "broken"), true},
        {"accepted", FakeManagementServer::Reply::with(200, "ok"), false},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = linesAt(LogLevel::ERROR).size();
        bed_.server.enqueueReply(FakeManagementServer::kVornServicePath, c.reply);
        sendAndDeliver(++sent);
        if (c.logsError) {
            ASSERT_TRUE(pumpMainUntil([&] { return linesAt(LogLevel::ERROR).size() > before; }));
            EXPECT_TRUE(linesAt(LogLevel::ERROR).back().starts_with("error="));
        }
        bed_.clock.advance(1h);
        pumpMainUntilIdle();
        EXPECT_EQ(linesAt(LogLevel::ERROR).size(), before + (c.logsError ? 1 : 0));
        EXPECT_EQ(posted(), sent);
    }
}

TEST_F(DeviceInfoReportTest, ServerPathThatFormsNoAddressSendsNothing) {
    bed_.settings[EncryptedSettingKey::serverPath] = "http://[bad";
    DeviceManager(bed_.environment()).sendDeviceInfo();
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.clock.pendingCount() > 0; }));
    bed_.clock.advance(1s);
    ASSERT_TRUE(pumpMainUntil([&] { return linesAt(LogLevel::INFO).size() == 2; }));
    pumpMainUntilIdle();
    EXPECT_EQ(posted(), 0u);
    EXPECT_EQ(log_->entries().size(), 2u);  // the interfaces and the report itself
}

TEST_F(DeviceInfoReportTest, TwoTriggersSendTwoIndependentReports) {
    sendAndDeliver(1);
    bed_.setBattery("BAT0", "Battery", "31");
    sendAndDeliver(2);
    const auto reports = bed_.reports();
    EXPECT_EQ(reports[0]["batteryPercent"], 57);
    EXPECT_EQ(reports[1]["batteryPercent"], 31);
}

}  // namespace
}  // namespace corvane::inventory::testing
