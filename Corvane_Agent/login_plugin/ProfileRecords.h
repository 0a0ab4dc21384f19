#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

// The login-window plug-in's profile: the records it reads and their exact JSON form. Keys are
// spelled as the plug-in expects them, "idpButtonnName" included. Optional members are left out
// of the JSON when absent; every other key must be present or the whole profile is rejected.
// Unknown keys are ignored.
namespace corvane::login {

struct Branding {
    bool enableRestart = true;
    bool enableSleep = true;
    bool enableShutdown = true;
    bool enableWifi = true;
    std::string logoName;
    std::string loginScreenMsg;
    std::string wallpaperName;
    std::string idpButtonnName;

    bool operator==(const Branding&) const = default;
};

struct UsersAndHostConfigData {
    std::int64_t maxUserCount = 0;
    std::int64_t hostnameLength = 0;
    bool enableHostname = false;
    std::string customHostnameConfiguration;
    bool hideLocalUsers = false;
    bool allowExistingLocalUser = false;
    std::optional<bool> bindWithUsers;

    bool operator==(const UsersAndHostConfigData&) const = default;
};

struct GeoFence {
    std::string name;
    std::int64_t geoFenceUnit = 0;
    double latitude = 0;
    double longitude = 0;
    double radius = 0;
    std::string fence;

    bool operator==(const GeoFence&) const = default;
};

struct NetworkFence {
    std::string ssid;

    bool operator==(const NetworkFence&) const = default;
};

struct IPFence {
    std::int64_t ipType = 0;
    std::string startIP;
    std::string endIP;

    bool operator==(const IPFence&) const = default;
};

struct TimeFence {
    std::string startTime;
    std::string endTime;
    std::vector<std::int64_t> days;

    bool operator==(const TimeFence&) const = default;
};

struct DateFence {
    std::string start;
    std::string end;

    bool operator==(const DateFence&) const = default;
};

struct ConditionalAccess {
    bool deviceCompliance = false;
    std::vector<GeoFence> geoFence;
    std::vector<NetworkFence> networkFence;
    std::vector<IPFence> ipFence;
    std::vector<TimeFence> timeFence;
    std::vector<DateFence> dateFence;

    bool operator==(const ConditionalAccess&) const = default;
};

struct ProfileData {
    std::string checksum;
    bool enableOSLogin = false;
    std::string serverURL;
    bool clearIDPRecord = false;
    std::optional<Branding> branding;
    std::optional<UsersAndHostConfigData> usersConfig;
    std::optional<ConditionalAccess> conditional;
    std::vector<std::string> usersData;

    bool operator==(const ProfileData&) const = default;
};

// What is used while nothing is stored: empty, with `clearIDPRecord` set.
ProfileData defaultProfile();

// The compact JSON text (no added whitespace).
std::string encodeProfile(const ProfileData& profile);
// The error's description says which key is missing or of the wrong type.
Result<ProfileData> decodeProfile(std::string_view json);

}  // namespace corvane::login
