#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "Corvane_Agent/login_plugin/ProfileRecords.h"

namespace corvane::login {
namespace {

ProfileData fullProfile() {
    ProfileData profile;
    profile.checksum = "abc";
    profile.enableOSLogin = true;
    profile.serverURL = "https://s";
    profile.clearIDPRecord = false;
    profile.branding = Branding{false, true, false, true, "logo.png", "Hi", "wall.png", "Sign in"};
    profile.usersConfig =
        UsersAndHostConfigData{9007199254740993, 12, true, "MAC-{x}", false, true, true};
    ConditionalAccess conditional;
    conditional.deviceCompliance = true;
    conditional.geoFence = {GeoFence{"HQ", 1, 52.5, 13.25, 100.75, "In"}};
    conditional.networkFence = {NetworkFence{"Office"}};
    conditional.ipFence = {IPFence{4, "10.0.0.1", "10.0.0.9"}};
    conditional.timeFence = {TimeFence{"09:00", "17:00", {1, 2, 3}}};
    conditional.dateFence = {DateFence{"2024-01-01", "2024-12-31"}};
    profile.conditional = conditional;
    profile.usersData = {"alice", "bob"};
    return profile;
}

TEST(ProfileRecordsTest, EveryKeyIsSpelledAsThePluginReadsIt) {
    const auto json = nlohmann::json::parse(encodeProfile(fullProfile()));
    const auto keys = [](const nlohmann::json& object) {
        std::set<std::string> names;
        for (const auto& [key, value] : object.items()) {
            names.insert(key);
        }
        return names;
    };
    using Keys = std::set<std::string>;
    EXPECT_EQ(keys(json), (Keys{"checksum", "enableOSLogin", "serverURL", "clearIDPRecord",
                                "branding", "usersConfig", "conditional", "usersData"}));
    EXPECT_EQ(keys(json["branding"]),
              (Keys{"enableRestart", "enableSleep", "enableShutdown", "enableWifi", "logoName",
                    "loginScreenMsg", "wallpaperName", "idpButtonnName"}));
    EXPECT_EQ(keys(json["usersConfig"]), (Keys{"maxUserCount", "hostnameLength", "enableHostname",
                                               "customHostnameConfiguration", "hideLocalUsers",
                                               "allowExistingLocalUser", "bindWithUsers"}));
    EXPECT_EQ(keys(json["conditional"]), (Keys{"deviceCompliance", "geoFence", "networkFence",
                                               "ipFence", "timeFence", "dateFence"}));
    EXPECT_EQ(keys(json["conditional"]["geoFence"][0]),
              (Keys{"name", "geoFenceUnit", "latitude", "longitude", "radius", "fence"}));
    EXPECT_EQ(keys(json["conditional"]["ipFence"][0]), (Keys{"ipType", "startIP", "endIP"}));
    EXPECT_EQ(keys(json["conditional"]["timeFence"][0]), (Keys{"startTime", "endTime", "days"}));
    EXPECT_EQ(keys(json["conditional"]["dateFence"][0]), (Keys{"start", "end"}));
    EXPECT_EQ(keys(json["conditional"]["networkFence"][0]), (Keys{"ssid"}));
    // Compact: no added whitespace.
    EXPECT_EQ(encodeProfile(fullProfile()).find(": "), std::string::npos);
}

TEST(ProfileRecordsTest, RoundTripsKeepingWideIntegersAndFractions) {
    const auto decoded = decodeProfile(encodeProfile(fullProfile()));
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded.value(), fullProfile());
    EXPECT_EQ(decoded.value().usersConfig->maxUserCount, 9007199254740993);
}

TEST(ProfileRecordsTest, AbsentOptionalsAreLeftOut) {
    ProfileData profile = defaultProfile();
    profile.usersConfig = UsersAndHostConfigData{};
    const auto json = nlohmann::json::parse(encodeProfile(profile));
    EXPECT_FALSE(json.contains("branding"));
    EXPECT_FALSE(json.contains("conditional"));
    EXPECT_FALSE(json["usersConfig"].contains("bindWithUsers"));
    EXPECT_EQ(decodeProfile(encodeProfile(profile)).value(), profile);
}

TEST(ProfileRecordsTest, IncompleteProfilesAreRejectedWholeAndUnknownKeysIgnored) {
    const std::string base =
        R"({"checksum":"c","enableOSLogin":true,"serverURL":"s","clearIDPRecord":false)";
    const std::string branding =
        R"("branding":{"enableRestart":true,"enableSleep":true,"enableShutdown":true,)"
        R"("enableWifi":true,"logoName":"","loginScreenMsg":"m","wallpaperName":"")";
    struct Case {
        std::string json;
        bool accepted;
    };
    const Case cases[] = {
        {base + R"(,"usersData":[]})", true},
        {base + "}", false},
        {base + R"(,"usersData":[],"future":{"x":1}})", true},
        {base + "," + branding + R"(,"idpButtonnName":"b"},"usersData":[]})", true},
        {base + "," + branding + R"(},"usersData":[]})", false},
        {base + "," + branding + R"(,"idpButtonName":"b"},"usersData":[]})", false},
        {base + R"(,"usersData":["a",1]})", false},
        {R"({"checksum":"c","enableOSLogin":"true","serverURL":"s","clearIDPRecord":false,)"
         R"("usersData":[]})",
         false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(decodeProfile(c.json)), c.accepted) << c.json;
    }
}

}  // namespace
}  // namespace corvane::login
