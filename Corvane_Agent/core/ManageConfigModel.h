#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/Url.h"

// The typed form of the managed configuration that the MDM profile installs. Decoding is lenient
// throughout: a member that is missing, null or of the wrong kind takes its default, so decoding
// a JSON object always succeeds. The one strict place is an entry of the Homebrew auto-update
// list, whose two texts are required; a bad entry empties that list and nothing else.
//
// Plain values, owned by their callers. The shared default configuration is built once and never
// changes; its first construction is safe from several threads.
namespace corvane::managed_config {

struct LocationModel {
    enum class DurationTypeModel { minutes, hours };

    bool LocationTracking = false;
    DurationTypeModel DurationType = DurationTypeModel::minutes;
    bool IsTimeEnabled = false;
    double Periodicity = 0;

    bool operator==(const LocationModel&) const = default;
};

struct AnalyticsModel {
    enum class AnalyticsTypeModel { LoginLogout, Uptime, AppAnalytics, EventAnalytics };

    bool Enabled = false;
    std::string SecretKey;
    AnalyticsTypeModel AnalyticsType = AnalyticsTypeModel::LoginLogout;

    bool operator==(const AnalyticsModel&) const = default;
};

struct VORNConfigModel {
    std::string CorvaneUrl;
    std::string DeviceId;
    std::string CustomerId;
    std::string DeviceName;
    std::string GroupPath;
    std::string IMEI;
    std::string SerialNumber;
    std::string MACAdress;
    bool EnableLocationTracking = false;
    bool EnableAADConditionalAccess = false;
    std::string AADClientID;
    std::string Polling;
    std::string EnrollmentMode;
    std::string ReEnrollTime;

    bool operator==(const VORNConfigModel&) const = default;
};

struct CorvaneAppStoreModel {
    struct HomeBrewModel {
        struct HomeBrewAppsModel {
            std::string GUID;   // "GUID"
            std::string Token;  // "appToken"

            bool operator==(const HomeBrewAppsModel&) const = default;
        };

        std::int64_t AppAutoUpdateFrequency = -1;
        std::vector<HomeBrewAppsModel> Apps;  // "AppAutoUpdateList"

        bool operator==(const HomeBrewModel&) const = default;
    };

    bool Enabled = false;
    std::string AppStorePath = "/";
    std::string HybridAppPort = "4434";
    HomeBrewModel HomeBrew;

    // The base without one final "/", then ":" + HybridAppPort when that is not empty, then
    // AppStorePath unchanged when it is not empty (no "/" is put in between).
    std::string appStoreURLText(std::string_view base) const;
    // appStoreURLText() as an address; nothing when it does not parse as one.
    std::optional<Url> appStoreURL(std::string_view base) const;

    bool operator==(const CorvaneAppStoreModel&) const = default;
};

struct ManageConfigModel {
    LocationModel Location;
    std::vector<AnalyticsModel> Analytics;
    VORNConfigModel VORNConfig;
    std::vector<std::string> ManagedApps;
    CorvaneAppStoreModel CorvaneAppStore;

    bool operator==(const ManageConfigModel&) const = default;
};

// What every section and member falls back on; equal to what an empty JSON object decodes to.
const ManageConfigModel& defaultConfiguration();

// Reads the five sections "Location", "Analytics", "VORNConfig", "ManagedApps" and
// "CorvaneAppStore" of `object`; other keys are ignored. A value that is not an object decodes as
// an empty one.
ManageConfigModel decodeManageConfigModel(const nlohmann::json& object);

}  // namespace corvane::managed_config
