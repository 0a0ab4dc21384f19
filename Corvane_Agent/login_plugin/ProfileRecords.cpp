#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "Corvane_Agent/core/JsonReader.h"

#include <nlohmann/json.hpp>

namespace corvane::login {

namespace {

using json = nlohmann::json;

constexpr const char* kDecodingDomain = "ProfileDecoding";

// Thrown inside decoding only; decodeProfile turns it into its error.
struct DecodingFailure {
    std::string description;
};

const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingFailure{std::string("keyNotFound: \"") + key + "\""};
    }
    return *found;
}

[[noreturn]] void typeMismatch(const char* key, const char* expected) {
    throw DecodingFailure{std::string("typeMismatch: \"") + key + "\" is not " + expected};
}

std::string text(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) {
        typeMismatch(key, "a string");
    }
    return value.get<std::string>();
}

bool flag(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_boolean()) {
        typeMismatch(key, "a boolean");
    }
    return value.get<bool>();
}

std::int64_t integerValue(const json& value, const char* key) {
    if (!value.is_number_integer()) {
        typeMismatch(key, "an integer");
    }
    return value.get<std::int64_t>();
}

std::int64_t integer(const json& object, const char* key) {
    return integerValue(member(object, key), key);
}

double number(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number()) {
        typeMismatch(key, "a number");
    }
    return value.get<double>();
}

const json& objectMember(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_object()) {
        typeMismatch(key, "an object");
    }
    return value;
}

template <typename Decode>
auto list(const json& object, const char* key, Decode decode) {
    const json& value = member(object, key);
    if (!value.is_array()) {
        typeMismatch(key, "an array");
    }
    std::vector<decltype(decode(value))> items;
    for (const json& element : value) {
        items.push_back(decode(element));
    }
    return items;
}

const json& asObject(const json& value, const char* what) {
    if (!value.is_object()) {
        typeMismatch(what, "an object");
    }
    return value;
}

Branding decodeBranding(const json& object) {
    Branding branding;
    branding.enableRestart = flag(object, "enableRestart");
    branding.enableSleep = flag(object, "enableSleep");
    branding.enableShutdown = flag(object, "enableShutdown");
    branding.enableWifi = flag(object, "enableWifi");
    branding.logoName = text(object, "logoName");
    branding.loginScreenMsg = text(object, "loginScreenMsg");
    branding.wallpaperName = text(object, "wallpaperName");
    branding.idpButtonnName = text(object, "idpButtonnName");
    return branding;
}

UsersAndHostConfigData decodeUsersConfig(const json& object) {
    UsersAndHostConfigData config;
    config.maxUserCount = integer(object, "maxUserCount");
    config.hostnameLength = integer(object, "hostnameLength");
    config.enableHostname = flag(object, "enableHostname");
    config.customHostnameConfiguration = text(object, "customHostnameConfiguration");
    config.hideLocalUsers = flag(object, "hideLocalUsers");
    config.allowExistingLocalUser = flag(object, "allowExistingLocalUser");
    if (object.contains("bindWithUsers") && !object["bindWithUsers"].is_null()) {
        config.bindWithUsers = flag(object, "bindWithUsers");
    }
    return config;
}

ConditionalAccess decodeConditional(const json& object) {
    ConditionalAccess conditional;
    conditional.deviceCompliance = flag(object, "deviceCompliance");
    conditional.geoFence = list(object, "geoFence", [](const json& element) {
        const json& fence = asObject(element, "geoFence");
        return GeoFence{text(fence, "name"),       integer(fence, "geoFenceUnit"),
                        number(fence, "latitude"), number(fence, "longitude"),
                        number(fence, "radius"),   text(fence, "fence")};
    });
    conditional.networkFence = list(object, "networkFence", [](const json& element) {
        return NetworkFence{text(asObject(element, "networkFence"), "ssid")};
    });
    conditional.ipFence = list(object, "ipFence", [](const json& element) {
        const json& fence = asObject(element, "ipFence");
        return IPFence{integer(fence, "ipType"), text(fence, "startIP"), text(fence, "endIP")};
    });
    conditional.timeFence = list(object, "timeFence", [](const json& element) {
        const json& fence = asObject(element, "timeFence");
        return TimeFence{
            text(fence, "startTime"), text(fence, "endTime"),
            list(fence, "days", [](const json& day) { return integerValue(day, "days"); })};
    });
    conditional.dateFence = list(object, "dateFence", [](const json& element) {
        const json& fence = asObject(element, "dateFence");
        return DateFence{text(fence, "start"), text(fence, "end")};
    });
    return conditional;
}

json encodeBranding(const Branding& branding) {
    return {{"enableRestart", branding.enableRestart},
            {"enableSleep", branding.enableSleep},
            {"enableShutdown", branding.enableShutdown},
            {"enableWifi", branding.enableWifi},
            {"logoName", branding.logoName},
            {"loginScreenMsg", branding.loginScreenMsg},
            {"wallpaperName", branding.wallpaperName},
            {"idpButtonnName", branding.idpButtonnName}};
}

json encodeUsersConfig(const UsersAndHostConfigData& config) {
    json object = {{"maxUserCount", config.maxUserCount},
                   {"hostnameLength", config.hostnameLength},
                   {"enableHostname", config.enableHostname},
                   {"customHostnameConfiguration", config.customHostnameConfiguration},
                   {"hideLocalUsers", config.hideLocalUsers},
                   {"allowExistingLocalUser", config.allowExistingLocalUser}};
    if (config.bindWithUsers) {
        object["bindWithUsers"] = *config.bindWithUsers;
    }
    return object;
}

json encodeConditional(const ConditionalAccess& conditional) {
    json geo = json::array();
    for (const auto& fence : conditional.geoFence) {
        geo.push_back({{"name", fence.name},
                       {"geoFenceUnit", fence.geoFenceUnit},
                       {"latitude", fence.latitude},
                       {"longitude", fence.longitude},
                       {"radius", fence.radius},
                       {"fence", fence.fence}});
    }
    json network = json::array();
    for (const auto& fence : conditional.networkFence) {
        network.push_back({{"ssid", fence.ssid}});
    }
    json ip = json::array();
    for (const auto& fence : conditional.ipFence) {
        ip.push_back(
            {{"ipType", fence.ipType}, {"startIP", fence.startIP}, {"endIP", fence.endIP}});
    }
    json time = json::array();
    for (const auto& fence : conditional.timeFence) {
        time.push_back(
            {{"startTime", fence.startTime}, {"endTime", fence.endTime}, {"days", fence.days}});
    }
    json date = json::array();
    for (const auto& fence : conditional.dateFence) {
        date.push_back({{"start", fence.start}, {"end", fence.end}});
    }
    return {{"deviceCompliance", conditional.deviceCompliance},
            {"geoFence", geo},
            {"networkFence", network},
            {"ipFence", ip},
            {"timeFence", time},
            {"dateFence", date}};
}

}  // namespace

ProfileData defaultProfile() {
    ProfileData profile;
    profile.clearIDPRecord = true;
    return profile;
}

std::string encodeProfile(const ProfileData& profile) {
    json object = {{"checksum", profile.checksum},
                   {"enableOSLogin", profile.enableOSLogin},
                   {"serverURL", profile.serverURL},
                   {"clearIDPRecord", profile.clearIDPRecord},
                   {"usersData", profile.usersData}};
    if (profile.branding) {
        object["branding"] = encodeBranding(*profile.branding);
    }
    if (profile.usersConfig) {
        object["usersConfig"] = encodeUsersConfig(*profile.usersConfig);
    }
    if (profile.conditional) {
        object["conditional"] = encodeConditional(*profile.conditional);
    }
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<ProfileData> decodeProfile(std::string_view text) {
    const json object = json_reader::parseOrDiscarded(text);
    if (object.is_discarded()) {
        return Error{kDecodingDomain, 1, "dataCorrupted: the data is not valid JSON"};
    }
    try {
        asObject(object, "profile");
        ProfileData profile;
        profile.checksum = login::text(object, "checksum");
        profile.enableOSLogin = flag(object, "enableOSLogin");
        profile.serverURL = login::text(object, "serverURL");
        profile.clearIDPRecord = flag(object, "clearIDPRecord");
        const auto optionalObject = [&object](const char* key) -> const json* {
            const auto found = object.find(key);
            return found == object.end() || found->is_null() ? nullptr : &objectMember(object, key);
        };
        if (const json* branding = optionalObject("branding")) {
            profile.branding = decodeBranding(*branding);
        }
        if (const json* users = optionalObject("usersConfig")) {
            profile.usersConfig = decodeUsersConfig(*users);
        }
        if (const json* conditional = optionalObject("conditional")) {
            profile.conditional = decodeConditional(*conditional);
        }
        profile.usersData = list(object, "usersData", [](const json& name) {
            if (!name.is_string()) {
                typeMismatch("usersData", "an array of strings");
            }
            return name.get<std::string>();
        });
        return profile;
    } catch (const DecodingFailure& failure) {
        return Error{kDecodingDomain, 2, failure.description};
    }
}

}  // namespace corvane::login
