#include <gtest/gtest.h>

#include "Corvane_Agent/login_plugin/SectionValues.h"
#include "tests/Corvane_Agent/login_plugin/GlimtTestSupport.h"

namespace corvane::testing {
namespace {

using login::ProfileData;

TEST(GlimtSectionValues, TextsReadByTheSectionRules) {
    const PlistDictionary section{{"t", "true"},
                                  {"T", "True"},
                                  {"one", "1"},
                                  {"plus", "+5"},
                                  {"blank", " 5"},
                                  {"tail", "5x"},
                                  {"minus", "-7"},
                                  {"over", "9223372036854775808"},
                                  {"number", PlistValue(5)}};
    EXPECT_TRUE(login::booleanValue(section, "t"));
    for (const char* key : {"T", "one", "missing", "number"}) {
        EXPECT_FALSE(login::booleanValue(section, key)) << key;
    }
    EXPECT_EQ(login::integerValue(section, "plus"), 5);
    EXPECT_EQ(login::integerValue(section, "minus"), -7);
    for (const char* key : {"blank", "tail", "over", "number", "missing"}) {
        EXPECT_EQ(login::integerValue(section, key), 0) << key;
    }
    EXPECT_EQ(login::allowedUsersList(" a, ,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(login::allowedUsersList("\tc\t,d"), (std::vector<std::string>{"c", "d"}));
    EXPECT_TRUE(login::allowedUsersList("").empty());
}

class GlimtIntake : public GlimtStoreTest {
  protected:
    // A stored profile with an applied checksum, as after an earlier intake.
    void storeApplied(const std::string& checksum) {
        ProfileData profile;
        profile.checksum = checksum;
        glimt_->saveProfileData(profile);
    }
    std::filesystem::file_time_type modified() const {
        return std::filesystem::last_write_time(profileFile());
    }
};

TEST_F(GlimtIntake, BrandingDefaultsAndUnchangedBrandingWritesNothing) {
    storeApplied("c");
    glimt_->parseBrandingDatas({{"Shutdown", "true"}, {"Restart", "false"}});
    login::Branding defaults;
    defaults.loginScreenMsg = "Corvane OSLogin is configured on this device";
    defaults.idpButtonnName = "Add Zentrid User";
    EXPECT_EQ(stored().branding, defaults);

    const int writes = writer_->writes();
    const auto before = modified();
    glimt_->parseBrandingDatas({{"Shutdown", "true"}, {"Restart", "false"}});
    EXPECT_EQ(writer_->writes(), writes);
    EXPECT_EQ(modified(), before);
    EXPECT_TRUE(
        logged("[BRANDING] No changes detected in Branding data. Skipping write operation."));

    glimt_->parseBrandingDatas({{"Shutdown", "false"},
                                {"Restart", "true"},
                                {"Sleep", "x"},
                                {"EnableWiFi", "true"},
                                {"LoginScreenMsg", ""},
                                {"ZentridOsLoginLabel", ""}});
    const login::Branding flags{true, false, false, true, "", defaults.loginScreenMsg, "", ""};
    EXPECT_EQ(stored().branding, flags);
}

TEST_F(GlimtIntake, ImagesAreNamedAndFetchedOnlyWhenSwitchedOnAndNamed) {
    storeApplied("c");
    glimt_->parseBrandingDatas({{"EnableLogo", "true"},
                                {"LogoFileDetails", R"({"Name":"logo.png"})"},
                                {"DownloadLogoPathInStorage", "store/logo"},
                                {"EnableWallpaper", "false"},
                                {"LockScreenFileDetails", R"({"Name":"wall.png"})"},
                                {"DownloadLockscreenPathInStorage", "store/wall"}});
    EXPECT_EQ(neighbours_->calls(),
              std::vector<std::string>{"getS3BaseURLtoDownloadFile store/logo logo.png Branding"});
    EXPECT_EQ(stored().branding->logoName, "logo.png");
    EXPECT_EQ(stored().branding->wallpaperName, "");
    EXPECT_TRUE(logged("[BRANDING] Parsing Error DownloadLockscreenPathInStorage"));

    neighbours_->clearCalls();
    glimt_->parseBrandingDatas({{"EnableLogo", "true"},
                                {"LogoFileDetails", R"({"File":"logo.png"})"},
                                {"DownloadLogoPathInStorage", "store/logo"}});
    EXPECT_TRUE(neighbours_->calls().empty());
    EXPECT_TRUE(logged("[BRANDING] Parsing Error LogoFileDetails"));
    EXPECT_EQ(stored().branding->logoName, "");

    // Details nested far past the limit are refused with a log line that does not quote them.
    std::string deep;
    for (int level = 0; level < 100000; ++level) {
        deep += R"({"Name":)";
    }
    deep += R"("logo.png")" + std::string(100000, '}');
    glimt_->parseBrandingDatas({{"EnableLogo", "true"},
                                {"LogoFileDetails", deep},
                                {"DownloadLogoPathInStorage", "store/logo"}});
    EXPECT_TRUE(neighbours_->calls().empty());
    EXPECT_TRUE(logged("[BRANDING] Parsing LogoFileDetails data: " + std::to_string(deep.size()) +
                       " bytes"));
    EXPECT_EQ(stored().branding->logoName, "");
}

TEST_F(GlimtIntake, OtherDataWritesOnChangeAndAppliesAllowedUsersForANewChecksum) {
    storeApplied("old");
    glimt_->updateGlobalInfo("https://s");
    neighbours_->clearCalls();
    const PlistDictionary section{{"glimtEnabled", "true"},
                                  {"HostnameLength", "+8"},
                                  {"MaxUserCount", "3"},
                                  {"DeviceToUser", "true"},
                                  {"CustomHostnameConfiguration", "MAC-{zentrid_username}"},
                                  {"AllowedUsers", " a, ,b,"}};
    glimt_->parseOtherDataFromConfig(section, "new");
    const ProfileData afterChange = stored();
    EXPECT_TRUE(afterChange.enableOSLogin);
    EXPECT_EQ(
        afterChange.usersConfig,
        (login::UsersAndHostConfigData{3, 8, false, "MAC-{zentrid_username}", false, false, true}));
    EXPECT_EQ(afterChange.usersData, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(neighbours_->calls(),
              (std::vector<std::string>{"setUpdateHostNameUsingOSLoginProfile true",
                                        "setHostNameConfig MAC-{zentrid_username} 8 false"}));

    // Unchanged: the allowed users are not looked at, even where they differ.
    neighbours_->clearCalls();
    PlistDictionary other = section;
    other["AllowedUsers"] = "c";
    glimt_->parseOtherDataFromConfig(other, "new");
    EXPECT_TRUE(
        logged("[HostName] No changes detected in HostName data. Skipping write "
               "operation. Enable OS Login also same."));
    EXPECT_EQ(stored().usersData, (std::vector<std::string>{"a", "b"}));

    // The checksum already applied: the stored list stays.
    other["MaxUserCount"] = "4";
    glimt_->parseOtherDataFromConfig(other, "old");
    EXPECT_EQ(stored().usersConfig->maxUserCount, 4);
    EXPECT_EQ(stored().usersData, (std::vector<std::string>{"a", "b"}));
}

struct ConditionalCase {
    const char* name;
    std::string text;
    bool written;
    login::ConditionalAccess expected;
};

TEST_F(GlimtIntake, ConditionalAccessTexts) {
    using login::ConditionalAccess;
    ConditionalAccess geo;
    geo.geoFence = {login::GeoFence{"HQ", 1, 52.5, 13, 100, "In"}};
    ConditionalAccess wifiAndIp;
    wifiAndIp.deviceCompliance = true;
    wifiAndIp.networkFence = {login::NetworkFence{"Office"}};
    wifiAndIp.ipFence = {login::IPFence{4, "1.1.1.1", "1.1.1.9"}};
    ConditionalAccess times;
    times.timeFence = {login::TimeFence{"09:00", "17:00", {1, 5}}};
    times.dateFence = {login::DateFence{"2024-01-01", "2024-02-01"}};
    const ConditionalCase cases[] = {
        {"location, the empty object skipped",
         R"({"Location":[{},{"Name":"HQ","GeoFenceUnit":1,"Latitude":52.5,"Longitude":13,)"
         R"("Radius":100,"Fence":"In"},{"Name":"x","GeoFenceUnit":"1","Latitude":1,)"
         R"("Longitude":1,"Radius":1,"Fence":"In"}]})",
         true, geo},
        {"wifi and ip, IPType x skipped, compliance as text",
         R"({"AllowComplaintDevice":"true","Wifi":[{"SSID":"Office"},{"SSID":1}],)"
         R"("IPRange":[{"IPType":"4","StartIP":"1.1.1.1","EndIP":"1.1.1.9"},)"
         R"({"IPType":"x","StartIP":"2","EndIP":"3"}]})",
         true, wifiAndIp},
        {"a Time element of both forms is a time fence only",
         R"({"AllowComplaintDevice":false,"Time":[5,{"StartTime":"09:00","EndTime":"17:00",)"
         R"("Days":[1,5],"DateFence":{"start":"a","end":"b"}},)"
         R"({"DateFence":{"start":"2024-01-01","end":"2024-02-01"}},)"
         R"({"DateFence":{"start":"a","end":"b","note":1}}]})",
         true, times},
        {"a Wifi list holding a non-object is ignored whole",
         R"({"AllowComplaintDevice":true,"Wifi":[{"SSID":"Office"},"x"]})", true,
         [] {
             ConditionalAccess record;
             record.deviceCompliance = true;
             return record;
         }()},
        {"no fences and false compliance", R"({"AllowComplaintDevice":1})", false, {}},
    };
    for (const auto& c : cases) {
        storeApplied("c");
        glimt_->parseConditionalDatas({{"ConditionalAccess", c.text}});
        const auto conditional = stored().conditional;
        EXPECT_EQ(conditional.has_value(), c.written) << c.name;
        if (conditional) {
            EXPECT_EQ(*conditional, c.expected) << c.name;
        }
        EXPECT_EQ(glimt_->deviceComplianceEnabled(), c.expected.deviceCompliance) << c.name;
    }
    EXPECT_TRUE(logged("[Conditional] Error Failed to parse 'AllowComplaintDevice'."));
    EXPECT_TRUE(
        logged("[Conditional] No changes detected in Conditional data. Skipping write operation."));
    EXPECT_TRUE(logged("[Conditional]\nTime:\nStartTime: 09:00,\nEndTime: 17:00,\nDays: [1, 5],"));
}

TEST_F(GlimtIntake, UnreadableConditionalAccessLeavesTheRecord) {
    storeApplied("c");
    glimt_->parseConditionalDatas({{"ConditionalAccess", R"({"AllowComplaintDevice":true})"}});
    const auto before = stored().conditional;
    ASSERT_TRUE(before);
    glimt_->parseConditionalDatas({{"ConditionalAccess", PlistValue(1)}});
    EXPECT_TRUE(logged("[Conditional] Error Failed to parse 'ConditionalAccess'."));
    glimt_->parseConditionalDatas({{"ConditionalAccess", "{nope"}});
    EXPECT_TRUE(loggedStart("Failed to parse JSON: "));
    EXPECT_EQ(stored().conditional, before);
}

TEST_F(GlimtIntake, CheckIntervalIsStoredForAConsoleUserUnderConditionalAccess) {
    storeApplied("c");
    const PlistDictionary section{
        {"ConditionalAccess", R"({"AllowComplaintDevice":true,"ComplainceTimeInterval":"30.5"})"}};
    glimt_->parseConditionalDatas(section);
    EXPECT_EQ(UserDefaults::standard().real("checkIntervalTimeForCA"), std::nullopt);

    neighbours_->setConsoleUser("alice");
    glimt_->parseConditionalDatas(section);
    EXPECT_TRUE(logged("User is not enrolled in CA. Skipping CA check."));
    EXPECT_EQ(UserDefaults::standard().real("checkIntervalTimeForCA"), std::nullopt);

    neighbours_->setCANeeded(true);
    glimt_->parseConditionalDatas(section);
    EXPECT_EQ(UserDefaults::standard().real("checkIntervalTimeForCA"), 30.5);
    EXPECT_TRUE(logged("[Conditional] Parsing complainceTimeInterval: 30.5"));
}

// The section's printed form goes to the log: the secrets of the profile do not, whether they
// stand under a key of the section or inside one of its JSON or XML texts.
TEST_F(GlimtIntake, SectionLogLinesHoldNoSecretValue) {
    storeApplied("c");
    const PlistDictionary section{
        {"ServiceAccountPassword", "s3cret-top"},
        {"Nested", PlistDictionary{{"WifiPassword", "s3cret-nested"}, {"Plain", "kept-value"}}},
        {"ConditionalAccess",
         R"({"AllowComplaintDevice":true,"Wifi":[{"SSID":"Office","Password":"s3cret-json"}]})"},
        {"LogoFileDetails", "<dict><key>AdminPassword</key><string>s3cret-xml</string></dict>"},
        {"glimtEnabled", "true"}};
    glimt_->parseBrandingDatas(section);
    glimt_->parseOtherDataFromConfig(section, "sum");
    glimt_->parseConditionalDatas(section);
    for (const auto& entry : log_->entries()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
    EXPECT_TRUE(loggedStart("[Conditional] Parsing conditional data: "));
    EXPECT_TRUE(log_->contains("kept-value"));
    EXPECT_TRUE(log_->contains("Office"));
}

}  // namespace
}  // namespace corvane::testing
