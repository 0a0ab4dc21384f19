#include "Corvane_Agent/core/ManageConfigModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::managed_config {
namespace {

using nlohmann::json;
using Duration = LocationModel::DurationTypeModel;
using AnalyticsType = AnalyticsModel::AnalyticsTypeModel;
using HomeBrewAppsModel = CorvaneAppStoreModel::HomeBrewModel::HomeBrewAppsModel;

TEST(ManageConfigModel, EmptyObjectAndNonObjectDecodeToDefaults) {
    EXPECT_EQ(decodeManageConfigModel(json::object()), defaultConfiguration());
    EXPECT_EQ(decodeManageConfigModel(json::array()), defaultConfiguration());
    const ManageConfigModel& defaults = defaultConfiguration();
    EXPECT_EQ(defaults.CorvaneAppStore.AppStorePath, "/");
    EXPECT_EQ(defaults.CorvaneAppStore.HybridAppPort, "4434");
    EXPECT_EQ(defaults.CorvaneAppStore.HomeBrew.AppAutoUpdateFrequency, -1);
}

TEST(ManageConfigModel, BadSectionTakesItsDefaultWhileOthersDecode) {
    const auto model = decodeManageConfigModel(json{
        {"Location", "tracking on"},
        {"VORNConfig", {{"DeviceId", "dev-1"}, {"EnableLocationTracking", "1"}}},
        {"CorvaneAppStore", {{"Enabled", "True"}, {"HomeBrew", "none"}, {"AppStorePath", "/s"}}},
        {"Unrelated", 1}});
    EXPECT_EQ(model.Location, LocationModel{});
    EXPECT_EQ(model.VORNConfig.DeviceId, "dev-1");
    EXPECT_TRUE(model.VORNConfig.EnableLocationTracking);
    EXPECT_TRUE(model.CorvaneAppStore.Enabled);
    EXPECT_EQ(model.CorvaneAppStore.AppStorePath, "/s");
    EXPECT_EQ(model.CorvaneAppStore.HybridAppPort, "4434");
    EXPECT_EQ(model.CorvaneAppStore.HomeBrew, CorvaneAppStoreModel::HomeBrewModel{});
}

TEST(ManageConfigModel, LocationMembers) {
    struct Case {
        json periodicity;
        double expected;
    };
    const std::vector<Case> periodicities = {{15, 15},   {"15", 15},   {2.5, 2.5}, {"1e3", 1000},
                                             {" 15", 0}, {"15min", 0}, {true, 0},  {json(), 0}};
    for (const auto& c : periodicities) {
        const auto model =
            decodeManageConfigModel(json{{"Location", {{"Periodicity", c.periodicity}}}});
        EXPECT_EQ(model.Location.Periodicity, c.expected) << c.periodicity.dump();
    }
    const std::vector<std::pair<json, Duration>> durations = {{"hours", Duration::hours},
                                                              {"Hours", Duration::minutes},
                                                              {"minutes", Duration::minutes},
                                                              {1, Duration::minutes}};
    for (const auto& [value, expected] : durations) {
        const auto model = decodeManageConfigModel(json{{"Location", {{"DurationType", value}}}});
        EXPECT_EQ(model.Location.DurationType, expected) << value.dump();
    }
}

TEST(ManageConfigModel, AnalyticsListOrSingle) {
    const auto single = decodeManageConfigModel(
        json{{"Analytics", {{"AnalyticsType", "Uptime"}, {"Enabled", true}, {"SecretKey", 7}}}});
    ASSERT_EQ(single.Analytics.size(), 1u);
    EXPECT_EQ(single.Analytics[0].AnalyticsType, AnalyticsType::Uptime);
    EXPECT_TRUE(single.Analytics[0].Enabled);
    EXPECT_EQ(single.Analytics[0].SecretKey, "7");

    const auto lowerCase =
        decodeManageConfigModel(json{{"Analytics", json::array({{{"AnalyticsType", "uptime"}}})}});
    ASSERT_EQ(lowerCase.Analytics.size(), 1u);
    EXPECT_EQ(lowerCase.Analytics[0].AnalyticsType, AnalyticsType::LoginLogout);

    const auto mixed = decodeManageConfigModel(
        json{{"Analytics", json::array({{{"AnalyticsType", "Uptime"}}, "text"})}});
    EXPECT_TRUE(mixed.Analytics.empty());

    EXPECT_EQ(decodeManageConfigModel(json{{"ManagedApps", "one.app"}}).ManagedApps,
              std::vector<std::string>{"one.app"});
    EXPECT_TRUE(
        decodeManageConfigModel(json{{"ManagedApps", json::array({"a", 1})}}).ManagedApps.empty());
}

TEST(ManageConfigModel, HomeBrewSection) {
    auto appStore = [](const json& homeBrew) {
        return decodeManageConfigModel(json{{"CorvaneAppStore", {{"HomeBrew", homeBrew}}}})
            .CorvaneAppStore.HomeBrew;
    };
    const auto oneBad =
        appStore({{"AppAutoUpdateFrequency", 3},
                  {"AppAutoUpdateList",
                   json::array({{{"GUID", "g1"}, {"appToken", "t1"}}, {{"GUID", "g2"}}})}});
    EXPECT_TRUE(oneBad.Apps.empty());
    EXPECT_EQ(oneBad.AppAutoUpdateFrequency, 3);

    EXPECT_TRUE(appStore({{"AppAutoUpdateList", {{"GUID", 5}, {"appToken", "t"}}}}).Apps.empty());
    EXPECT_EQ(appStore({{"AppAutoUpdateList", {{"GUID", "g"}, {"appToken", "t"}}}}).Apps,
              (std::vector<HomeBrewAppsModel>{{"g", "t"}}));

    EXPECT_EQ(appStore(json::object()).AppAutoUpdateFrequency, -1);
    EXPECT_EQ(appStore({{"AppAutoUpdateFrequency", "0"}}).AppAutoUpdateFrequency, 0);
    EXPECT_EQ(appStore({{"AppAutoUpdateFrequency", -5}}).AppAutoUpdateFrequency, -5);
}

TEST(ManageConfigModel, AppStoreMembersAreLenient) {
    auto appStore = [](const json& section) {
        return decodeManageConfigModel(json{{"CorvaneAppStore", section}}).CorvaneAppStore;
    };
    EXPECT_EQ(appStore({{"HybridAppPort", 8443}}).HybridAppPort, "8443");
    for (const auto& [value, expected] : std::vector<std::pair<json, bool>>{
             {"1", true}, {"true", true}, {"True", true}, {"yes", false}, {json(), false}}) {
        EXPECT_EQ(appStore({{"Enabled", value}}).Enabled, expected) << value.dump();
    }
}

TEST(ManageConfigModel, AppStoreAddress) {
    CorvaneAppStoreModel model;
    EXPECT_EQ(model.appStoreURLText("https://h/"), "https://h:4434/");
    ASSERT_TRUE(model.appStoreURL("https://h/").has_value());
    EXPECT_EQ(model.appStoreURL("https://h/")->absoluteString(), "https://h:4434/");
    EXPECT_EQ(model.appStoreURLText("https://h//"), "https://h/:4434/");

    model.AppStorePath = "store";
    EXPECT_EQ(model.appStoreURLText("https://h/"), "https://h:4434store");

    model.AppStorePath = "";
    model.HybridAppPort = "";
    EXPECT_EQ(model.appStoreURL("https://h/")->absoluteString(), "https://h");

    EXPECT_FALSE(CorvaneAppStoreModel{}.appStoreURL("not an address").has_value());
}

}  // namespace
}  // namespace corvane::managed_config
