#include "Corvane_Agent/server/APNSService.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/server/UtilityPushAdapter.h"
#include "platform/ui/UserNotifications.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/server/PushTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using nlohmann::json;
using testing::SentAck;
using Events = std::vector<std::string>;

class PushTest : public testing::SettingsTest {
  protected:
    PushTest() {
        statusIconToken_ = center.addObserver(APNSService::kUpdateStatusIconNotification, nullptr,
                                              [this](const Notification&) { ++statusIconPosts; });
    }
    ~PushTest() override { center.removeObserver(statusIconToken_); }

    void push(json aps) { service.onApnsReceived(json{{"aps", std::move(aps)}}); }
    std::optional<PlistValue> stored(const std::string& key) { return preferences().object(key); }
    std::size_t logCount() const { return log_->entries().size(); }

    NotificationCenter center;
    testing::FakePushNeighbours fakes;
    APNSService service{fakes.neighbours(), center};
    int statusIconPosts = 0;

  private:
    ObserverToken statusIconToken_ = 0;
};

TEST_F(PushTest, PushesWithoutAKnownTypeInsideApsLeaveOnlyTheEntryLine) {
    const json pushes[] = {
        json::object(),
        json{{"aps", "GetNextJob"}},
        json{{"aps", json::array({"GetNextJob"})}},
        json{{"PushType", "GetNextJob"}},
        json{{"aps", {{"PushType", "getnextjob"}}}},
        json{{"aps", {{"PushType", "GETNEXTJOB"}}}},
        json{{"aps", {{"PushType", 1}}}},
        json{{"aps", {{"PushType", "SomethingNew"}}}},
        json{{"aps", {{"pushtype", "GetNextJob"}}}},
    };
    for (const json& userInfo : pushes) {
        const std::size_t before = logCount();
        service.onApnsReceived(userInfo);
        EXPECT_EQ(logCount(), before + 1) << userInfo.dump();
    }
    EXPECT_TRUE(fakes.events().empty());
    EXPECT_TRUE(fakes.acks().empty());
}

TEST_F(PushTest, EntryLineHidesEveryPasswordValue) {
    service.onApnsReceived(json{{"aps",
                                 {{"PushType", "Unknown"},
                                  {"Password", "first-secret"},
                                  {"AdminPASSWORD", "second-secret"},
                                  {"nested", {{"userPassword", "third-secret"}}},
                                  {"Passwords", "shown"}}},
                                {"outerPassword", "fourth-secret"}});
    const std::string line = log_->entries().back().message;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_NE(line.find("\"Password\":\"****\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"outerPassword\":\"****\""), std::string::npos) << line;
    EXPECT_NE(line.find("shown"), std::string::npos) << line;
}

TEST_F(PushTest, GetNextJobFetchesOnce) {
    push({{"PushType", "GetNextJob"}});
    EXPECT_EQ(fakes.events(), Events{"getNextJobQueue"});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "APNS:calling Get getNextJobQueue from app deligate"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "APNS:calling getNextJob completed successfully."));
}

TEST_F(PushTest, RemoteSupportHandsItsFieldsOnInOrder) {
    using Request = testing::FakeRemoteSupport::Request;
    push({{"PushType", "RemoteSupport"}});
    EXPECT_FALSE(log_->contains("WebRTC"));
    push({{"PushType", "RemoteSupport"}, {"UseRtcServer", "true"}, {"Make", 4}});
    EXPECT_FALSE(log_->contains("WebRTC")) << "a text is no Boolean";
    push({{"PushType", "RemoteSupport"},
          {"UseRtcServer", false},
          {"Make", "4"},
          {"RSupportSessionId", "S"},
          {"SocketGuid", "G"},
          {"RoomId", "R"},
          {"PeerId", "P"},
          {"SignallingServer", "X"}});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2] Got WebRTC Request"));
    EXPECT_EQ(fakes.remote.requests(),
              (std::vector<Request>{{std::nullopt, std::nullopt, "", "", "", ""},
                                    {std::nullopt, std::nullopt, "", "", "", ""},
                                    {"4", "S", "G", "P", "R", "X"}}));
}

TEST_F(PushTest, RemoteDownloadNeedsAllFourTexts) {
    const json full = {{"PushType", "CreateRdownloadRequest"},
                       {"Guid", "U"},
                       {"Path", "/Users/a/x.txt"},
                       {"Range", "bytes=0-"},
                       {"Iszipalldownload", "false"}};
    for (const char* key : {"Guid", "Path", "Range", "Iszipalldownload"}) {
        json partial = full;
        partial.erase(key);
        push(partial);
        json wrongType = full;
        wrongType[key] = 1;
        push(wrongType);
    }
    EXPECT_TRUE(fakes.remote.uploads().empty());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "CreateRdownloadRequest: Information not proper"));
    push(full);
    EXPECT_EQ(fakes.remote.uploads(), (std::vector<testing::FakeRemoteSupport::Upload>{
                                          {"U", "/Users/a/x.txt", "bytes=0-", "false"}}));
}

TEST_F(PushTest, BatteryInfoReportsFetchesAndChecksInOrder) {
    fakes.trackingEnabled["LoginLogout"] = true;
    push({{"PushType", "BatteryInfoRequest"}});
    EXPECT_EQ(fakes.events(),
              (Events{"sendDeviceInfo", "getNextJobQueue", "isAnalyticsTrackingEnabled LoginLogout",
                      "sendDeviceLoginLogoutMonitoringCaller", "isAnalyticsTrackingEnabled Uptime",
                      "checkCompliance"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "APNS: calling getNextJob completed successfully."));

    // With both streams on, both runs start, the usage stream's second.
    testing::FakePushNeighbours both;
    both.trackingEnabled = {{"LoginLogout", true}, {"Uptime", true}};
    APNSService(both.neighbours(), center)
        .onApnsReceived({{"aps", {{"PushType", "BatteryInfoRequest"}}}});
    EXPECT_EQ(both.events(),
              (Events{"sendDeviceInfo", "getNextJobQueue", "isAnalyticsTrackingEnabled LoginLogout",
                      "sendDeviceLoginLogoutMonitoringCaller", "isAnalyticsTrackingEnabled Uptime",
                      "sendUptimeDataMonitoringCaller", "checkCompliance"}));
}

TEST_F(PushTest, VornSettingsPasswordIsKeptOnlyAsItsHash) {
    const struct {
        json isPasswordEnabled;
        json password;
        bool enabled;
        std::optional<std::string> hashed;
    } cases[] = {
        {"true", "pw", false, std::nullopt}, {true, "  \n ", true, std::nullopt},
        {json(), "pw", false, std::nullopt}, {false, "pw", false, std::nullopt},
        {true, 42, true, std::nullopt},      {true, " s3cret ", true, " s3cret "},
        {1, "", true, std::nullopt},
    };
    for (const auto& each : cases) {
        preferences().set("Password", PlistValue("left from before"));
        json aps = {{"PushType", "MacOSVornSettings"}, {"Password", each.password}};
        if (!each.isPasswordEnabled.is_null()) {
            aps["isPasswordEnabled"] = each.isPasswordEnabled;
        }
        push(aps);
        EXPECT_EQ(stored("EnableUninstallerPassword"), PlistValue(each.enabled)) << aps.dump();
        const auto password = stored("Password");
        ASSERT_EQ(password.has_value(), each.hashed.has_value()) << aps.dump();
        if (each.hashed) {
            const std::string text = *password->getIf<std::string>();
            EXPECT_EQ(text.rfind("pbkdf2-sha256$", 0), 0u) << text;
            EXPECT_EQ(text.find(*each.hashed), std::string::npos);
            EXPECT_TRUE(uninstaller_password::matches(*each.hashed, text));
            EXPECT_FALSE(uninstaller_password::matches("wrong", text));
        }
    }
}

TEST_F(PushTest, VornSettingsApplyEverySettingAndAcknowledgeOnlyWithIds) {
    push({{"PushType", "MacOSVornSettings"},
          {"isVornTaskBarEnabled", true},
          {"rowid", "7"},
          {"JobID", "J7"}});
    EXPECT_EQ(stored("EnableHideIcon"), PlistValue(true));
    EXPECT_EQ(statusIconPosts, 1);
    EXPECT_EQ(fakes.acks(), (std::vector<SentAck>{SentAck{"7", "J7", true, ""}}));

    push({{"PushType", "MacOSVornSettings"},
          {"isVornTaskBarEnabled", "yes"},
          {"rowid", " "},
          {"JobID", "J8"},
          {"UnAttendedRemoteSupport", "prompt"}});
    EXPECT_EQ(stored("EnableHideIcon"), PlistValue(false));
    EXPECT_EQ(statusIconPosts, 2);
    EXPECT_EQ(fakes.acks().size(), 1u);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "MacOSVornSettings: Err rowId or jobId is empty"));
    EXPECT_EQ(fakes.remote.options(), (std::vector<int>{0, 2}));
}

TEST_F(PushTest, VornSettingsUnattendedRemoteSupportOption) {
    const struct {
        json value;
        int option;
        bool denyByAdmin;
    } cases[] = {
        {json(), 0, false},
        {"", 0, false},
        {"  ", 0, false},
        {"allow", 0, false},
        {" deny", 0, false},
        {"Deny", 0, false},
        {"prompt", 2, false},
        {"Allow Silently", 3, false},
        {"allow silently", 0, false},
        {1, 0, false},
        {"deny", 1, true},
    };
    std::vector<int> expected;
    for (const auto& each : cases) {
        json aps = {{"PushType", "MacOSVornSettings"}};
        if (!each.value.is_null()) {
            aps["UnAttendedRemoteSupport"] = each.value;
        }
        push(aps);
        expected.push_back(each.option);
        EXPECT_EQ(stored("DenyByAdmin").has_value(), each.denyByAdmin) << aps.dump();
    }
    EXPECT_EQ(fakes.remote.options(), expected);
    EXPECT_EQ(stored("DenyByAdmin"), PlistValue(true));
    push({{"PushType", "MacOSVornSettings"}, {"UnAttendedRemoteSupport", "allow"}});
    EXPECT_EQ(stored("DenyByAdmin"), PlistValue(true)) << "no value clears it";
}

TEST_F(PushTest, UserCreationDerivesTheUserNameAndAcknowledgesTheOutcome) {
    push({{"PushType", "UserCreation"},
          {"FullName", "Tom (Q) &amp;amp; Jerry_2"},
          {"Password", "p&amp;amp;w"},
          {"PasswordHint", "&amp;lt;hint&amp;gt;"},
          {"AccountType", "Admin"},
          {"rowid", "3"},
          {"JobID", "J3"}});
    EXPECT_EQ(fakes.events(),
              Events{"createUserTask Tom (Q) & Jerry_2|TomQJerry_2|p&w|Admin|<hint>"});
    fakes.takeUserCompletion()(std::nullopt);

    push({{"PushType", "UserCreation"}, {"FullName", "Ann"}, {"rowid", "4"}, {"JobID", "J4"}});
    fakes.takeUserCompletion()("User 'Ann' already exists.");
    push({{"PushType", "UserCreation"}, {"FullName", "Bo"}});
    fakes.takeUserCompletion()("failed");
    EXPECT_EQ(fakes.acks(),
              (std::vector<SentAck>{{"3", "J3", true, ""},
                                    {"4", "J4", false, "User 'Ann' already exists."}}));
}

TEST_F(PushTest, UserCreationRefusesUnsafeDerivedNames) {
    for (const char* fullName : {"", "( )", ".", "..", "-rf x", ".hidden", "<b></b>"}) {
        push({{"PushType", "UserCreation"},
              {"FullName", fullName},
              {"rowid", "5"},
              {"JobID", "J5"}});
    }
    const auto events = fakes.events();
    EXPECT_TRUE(events.size() == 7 &&
                std::all_of(events.begin(), events.end(),
                            [](const std::string& event) { return event == "ack"; }))
        << "no user is created";
    for (const SentAck& ack : fakes.acks()) {
        EXPECT_FALSE(ack.success);
        EXPECT_EQ(ack.message.rfind("Invalid user name", 0), 0u) << ack.message;
    }
    EXPECT_TRUE(APNSService::isAcceptableUserName("a.-_1"));
}

TEST_F(PushTest, RunScriptActsOnTheFirstTagItHolds) {
    const struct {
        const char* payload;
        Events events;
        std::optional<std::string> blockUSB;
    } cases[] = {
        {"USBMode Blocked",
         {"ack", "ejectAllUSBsAtLaunch", "showUSBModeNotification Block"},
         "true"},
        {"USBMode UnBlock",
         {"ack", "ejectAllUSBsAtLaunch", "showUSBModeNotification Block"},
         "true"},
        {"USBMode unblock PollingMechanism LongPoll",
         {"ack", "showUSBModeNotification Allow"},
         "false"},
        {"PollingMechanism APNs LongPoll",
         {"ack", "startLongPoll", "startLongPollTimer", "sendDeviceInfo"},
         std::nullopt},
        {"PollingMechanism APNs",
         {"ack", "saveRemoteSupportPollingMechanism APNs", "stopLongPoll", "stopLongPollTimer",
          "sendDeviceInfo"},
         std::nullopt},
        {"PollingMechanism apns", {"ack", "sendDeviceInfo"}, std::nullopt},
        {"setUserRightsToAdmin(bob)<br/>echo hi<br/>",
         {"ack", "changeUserType [setUserRightsToAdmin(bob)][echo hi][]"},
         std::nullopt},
    };
    for (const auto& each : cases) {
        testing::FakePushNeighbours local;
        APNSService localService(local.neighbours(), center);
        preferences().remove("BlockUSBEnabled");
        localService.onApnsReceived({{"aps",
                                      {{"PushType", "RunScript"},
                                       {"payload", each.payload},
                                       {"rowid", "9"},
                                       {"JobID", "J9"}}}});
        EXPECT_EQ(local.events(), each.events) << each.payload;
        EXPECT_EQ(local.acks(), (std::vector<SentAck>{SentAck{"9", "J9", true, ""}}));
        const auto block = preferences().string("BlockUSBEnabled");
        EXPECT_EQ(block, each.blockUSB) << each.payload;
    }
    EXPECT_EQ(preferences().string("RemoteSupportPollingMechanism"), "LongPoll");
}

TEST_F(PushTest, RunScriptWithoutIdsStillActs) {
    push({{"PushType", "RunScript"}, {"payload", "PollingMechanism"}, {"rowid", "9"}});
    EXPECT_EQ(fakes.events(), Events{"sendDeviceInfo"});
    push({{"PushType", "RunScript"}});
    EXPECT_EQ(fakes.events(), (Events{"sendDeviceInfo", "changeUserType []"}));
}

TEST_F(PushTest, DiskImageRefusalsRestoreTheTransferSet) {
    push({{"PushType", "DMGInstallation"}, {"JobID", "J1"}, {"payload", "u"}, {"AppName", "A"}});
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "rowId or JobID is missing"));
    push({{"PushType", "DMGInstallation"}, {"rowid", "1"}, {"JobID", "J1"}, {"payload", "u"}});
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "payload or appname is missing"));

    fakes.transfers.set("other");
    push({{"PushType", "DMGInstallation"},
          {"rowid", "2"},
          {"JobID", "J2"},
          {"payload", "u"},
          {"AppName", ""}});
    EXPECT_EQ(fakes.transfers.rowIds(), std::vector<std::string>{"other"});
    fakes.transfers.remove("other");
    push({{"PushType", "DMGInstallation"},
          {"rowid", "3"},
          {"JobID", "J3"},
          {"payload", ""},
          {"AppName", "A"}});
    EXPECT_TRUE(fakes.transfers.isEmpty());

    EXPECT_EQ(fakes.events(), (Events{"ack", "caffineateApp 2", "ack", "caffineateApp 3",
                                      "removeAppCaffeination", "ack"}));
    EXPECT_EQ(fakes.acks(),
              (std::vector<SentAck>{{"1", "J1", false, "payload & AppName is incorrect"},
                                    {"2", "J2", false, "App Data is incorrect"},
                                    {"3", "J3", false, "App Data is incorrect"}}));
}

TEST_F(PushTest, DiskImageTransferEndsWithItsOwnAcknowledgement) {
    push({{"PushType", "DMGInstallation"},
          {"rowid", "4"},
          {"JobID", "J4"},
          {"payload", "https://h/a.dmg"},
          {"AppName", "A B"}});
    EXPECT_TRUE(fakes.transfers.contains("4"));
    fakes.transfers.set("5");
    fakes.takeDmgCompletion()(std::nullopt);
    EXPECT_FALSE(fakes.transfers.contains("4"));

    push({{"PushType", "DMGInstallation"},
          {"rowid", "5"},
          {"JobID", "J5"},
          {"payload", "https://h/b.dmg"},
          {"AppName", "B"}});
    fakes.takeDmgCompletion()("Installation failed");
    EXPECT_EQ(fakes.events(),
              (Events{"caffineateApp 4", "downloadDMGFileFromServer https://h/a.dmg|A B",
                      "sendDmgInstallationAck 4|J4|true|(none)", "caffineateApp 5",
                      "downloadDMGFileFromServer https://h/b.dmg|B", "removeAppCaffeination",
                      "sendDmgInstallationAck 5|J5|false|Installation failed"}));
    EXPECT_TRUE(fakes.acks().empty());
}

TEST_F(PushTest, InstallNoticeNeedsANonEmptyList) {
    push({{"PushType", "NotifyInstallApp"}});
    push({{"PushType", "NotifyInstallApp"}, {"AppNameList", ""}});
    push({{"PushType", "NotifyInstallApp"}, {"AppNameList", json::array({"a"})}});
    push({{"PushType", "NotifyInstallApp"}, {"AppNameList", "a,b,,c"}});
    EXPECT_EQ(fakes.events(), Events{"showAppInstallNotification a,b,,c"});
}

TEST_F(PushTest, InstallNoticeTitlesComeFromTheUtilityObject) {
    ManualClock clock;
    auto notices = std::make_shared<ui::RecordingNotificationCenter>(clock);
    Utility utility;
    UtilityNeighbours services;
    services.clock = &clock;
    services.notifications = notices;
    utility.setNeighbours(services);
    UtilityPushAdapter adapter(utility);
    APNSService withUtility({fakes, fakes, fakes.remote, fakes, fakes, fakes, adapter,
                             utility.allTransferJobPassedDict(), fakes},
                            center);
    const std::pair<const char*, const char*> cases[] = {
        {"Mail", "Mail application has been deployed for installation on your device."},
        {"Mail,Maps",
         "Mail, Maps application(s) has been deployed for installation on your device."},
        {"Mail,Maps,,Notes,Pages",
         "Mail, Maps +2 application(s) has been deployed for installation on your device."},
    };
    std::size_t shown = 0;
    for (const auto& [list, title] : cases) {
        withUtility.onApnsReceived(
            {{"aps", {{"PushType", "NotifyInstallApp"}, {"AppNameList", list}}}});
        ASSERT_TRUE(testing::pumpMainUntil([&] { return notices->added().size() > shown; }));
        ++shown;
        EXPECT_EQ(notices->added().back().identifier, "appInstallNotifier");
        EXPECT_EQ(notices->added().back().content.title, title) << list;
    }
}

TEST_F(PushTest, LogZipNeedsItsOwnSpellingOfTheRowId) {
    push({{"PushType", "CreateLogZip"},
          {"rowid", "1"},
          {"JobID", "J1"},
          {"S3BaseURL", "https://s"}});
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "rowId or jobId missing"));
    push({{"PushType", "CreateLogZip"}, {"RowID", "2"}, {"JobID", "J2"}});
    push({{"PushType", "CreateLogZip"},
          {"RowID", "3"},
          {"JobID", "J3"},
          {"S3BaseURL", "https://s"}});
    EXPECT_EQ(fakes.events(), (Events{"ack", "logCollection https://s|J3|3"}));
    EXPECT_EQ(fakes.acks(),
              (std::vector<SentAck>{SentAck{"2", "J2", false, "App Data is incorrenct"}}));
}

TEST_F(PushTest, ScriptDownloadNeedsAddressAndFileName) {
    push({{"PushType", "MultiLineRunScript"}, {"payload", "https://h/s.sh"}});
    push({{"PushType", "MultiLineRunScript"},
          {"payload", "https://h/s.sh"},
          {"FileName", "s.sh"},
          {"rowid", "6"},
          {"JobID", "J6"}});
    EXPECT_EQ(fakes.acks(),
              (std::vector<SentAck>{SentAck{"", "", false, "File Data is incorrenct"}}));
    EXPECT_EQ(fakes.events(),
              (Events{"ack", "downloadRunScriptFileFromServer https://h/s.sh|s.sh|6|J6"}));
}

}  // namespace
}  // namespace corvane
