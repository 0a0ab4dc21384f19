#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/login_plugin/SectionValues.h"
#include "platform/defaults/UserDefaults.h"

// The conditional-access part of the login section: the compliance switch, the check interval
// and the five kinds of fence, read from the JSON text under "ConditionalAccess".
namespace corvane::login {

namespace {

using json = nlohmann::json;

constexpr const char* kCheckIntervalKey = "checkIntervalTimeForCA";

bool isString(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

bool isNumber(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number();
}

bool isInteger(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer();
}

std::string numberText(const json& value) {
    return value.dump();
}

// The array under `key` when every element is an object.
const json* arrayOfObjects(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return nullptr;
    }
    for (const json& element : *found) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return &*found;
}

// A whole text that reads as a floating-point number.
std::optional<double> realText(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void parseLocationFenceData(const json& object, ConditionalAccess& record) {
    const json* fences = arrayOfObjects(object, "Location");
    if (fences == nullptr) {
        return;
    }
    for (const json& element : *fences) {
        if (!isString(element, "Name") || !isInteger(element, "GeoFenceUnit") ||
            !isNumber(element, "Latitude") || !isNumber(element, "Longitude") ||
            !isNumber(element, "Radius") || !isString(element, "Fence")) {
            continue;
        }
        GeoFence fence{
            element["Name"].get<std::string>(), element["GeoFenceUnit"].get<std::int64_t>(),
            element["Latitude"].get<double>(),  element["Longitude"].get<double>(),
            element["Radius"].get<double>(),    element["Fence"].get<std::string>()};
        LOG_INFO("[Conditional]\nLocation:\nName: " + fence.name +
                 ",\nGeoFenceUnit: " + std::to_string(fence.geoFenceUnit) +
                 ",\nLatitude: " + numberText(element["Latitude"]) +
                 ",\nLongitude: " + numberText(element["Longitude"]) +
                 ",\nRadius: " + numberText(element["Radius"]) + ",\nFence: " + fence.fence);
        record.geoFence.push_back(std::move(fence));
    }
}

void parseSSIDFenceData(const json& object, ConditionalAccess& record) {
    const json* fences = arrayOfObjects(object, "Wifi");
    if (fences == nullptr) {
        return;
    }
    for (const json& element : *fences) {
        if (!isString(element, "SSID")) {
            continue;
        }
        NetworkFence fence{element["SSID"].get<std::string>()};
        LOG_INFO("[Conditional] WiFi SSID: " + fence.ssid);
        record.networkFence.push_back(std::move(fence));
    }
}

void parseIPFenceData(const json& object, ConditionalAccess& record) {
    const json* fences = arrayOfObjects(object, "IPRange");
    if (fences == nullptr) {
        return;
    }
    for (const json& element : *fences) {
        if (!isString(element, "IPType") || !isString(element, "StartIP") ||
            !isString(element, "EndIP")) {
            continue;
        }
        const auto type = element["IPType"].get<std::string>();
        const auto ipType = readIntegerText(type);
        if (!ipType) {
            continue;
        }
        IPFence fence{*ipType, element["StartIP"].get<std::string>(),
                      element["EndIP"].get<std::string>()};
        LOG_INFO("[Conditional]\nIP Range:\nIPType: " + type + ",\nStartIP: " + fence.startIP +
                 ",\nEndIP: " + fence.endIP);
        record.ipFence.push_back(std::move(fence));
    }
}

std::optional<std::vector<std::int64_t>> days(const json& element) {
    const auto found = element.find("Days");
    if (found == element.end() || !found->is_array()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> values;
    for (const json& day : *found) {
        if (!day.is_number_integer()) {
            return std::nullopt;
        }
        values.push_back(day.get<std::int64_t>());
    }
    return values;
}

std::optional<DateFence> dateFence(const json& element) {
    const auto found = element.find("DateFence");
    if (found == element.end() || !found->is_object()) {
        return std::nullopt;
    }
    for (const auto& [key, value] : found->items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
    }
    if (!isString(*found, "start") || !isString(*found, "end")) {
        return std::nullopt;
    }
    return DateFence{(*found)["start"].get<std::string>(), (*found)["end"].get<std::string>()};
}

void parseTimeFenceData(const json& object, ConditionalAccess& record) {
    const auto found = object.find("Time");
    if (found == object.end() || !found->is_array()) {
        return;
    }
    for (const json& element : *found) {
        if (!element.is_object()) {
            continue;
        }
        const auto fenceDays = days(element);
        if (isString(element, "StartTime") && isString(element, "EndTime") && fenceDays) {
            TimeFence fence{element["StartTime"].get<std::string>(),
                            element["EndTime"].get<std::string>(), *fenceDays};
            std::string dayList;
            for (const auto day : fence.days) {
                dayList += (dayList.empty() ? "" : ", ") + std::to_string(day);
            }
            LOG_INFO("[Conditional]\nTime:\nStartTime: " + fence.startTime +
                     ",\nEndTime: " + fence.endTime + ",\nDays: [" + dayList + "],");
            record.timeFence.push_back(std::move(fence));
        } else if (auto fence = dateFence(element)) {
            LOG_INFO("[Conditional]\nDate:\nstart: " + fence->start + ",\nend: " + fence->end +
                     ",");
            record.dateFence.push_back(std::move(*fence));
        }
    }
}

}  // namespace

void GlimtData::parseConditionalDatas(const PlistDictionary& conditionalData) {
    LOG_INFO("[Conditional] Parsing conditional data: " + printedForm(conditionalData));
    ConditionalAccess record;
    const ProfileData stored = getProfileData(true);
    const auto text = textValue(conditionalData, "ConditionalAccess");
    if (!text) {
        LOG_INFO("[Conditional] Error Failed to parse 'ConditionalAccess'.");
        return;
    }
    json object;
    try {
        object = json_reader::parseOrThrow(*text);
    } catch (const json::exception& error) {
        LOG_INFO("Failed to parse JSON: " + std::string(error.what()));
        return;
    }
    if (!object.is_object()) {
        return;
    }
    parseComplianceAndCAData(object, record, stored);
}

void GlimtData::parseComplianceAndCAData(const json& object, ConditionalAccess& conditionalAccess,
                                         const ProfileData& profileData) {
    parseComplianceData(object, conditionalAccess);
    parseLocationFenceData(object, conditionalAccess);
    parseSSIDFenceData(object, conditionalAccess);
    parseIPFenceData(object, conditionalAccess);
    parseTimeFenceData(object, conditionalAccess);
    if (profileData.conditional.value_or(ConditionalAccess{}) == conditionalAccess) {
        LOG_INFO(
            "[Conditional] No changes detected in Conditional data. Skipping write operation.");
        return;
    }
    ProfileData updated = profileData;
    updated.conditional = conditionalAccess;
    saveProfileData(updated);
}

void GlimtData::parseComplianceData(const json& object, ConditionalAccess& conditionalAccess) {
    bool compliance = false;
    const auto allow = object.find("AllowComplaintDevice");
    if (allow != object.end() && allow->is_string()) {
        compliance = allow->get<std::string>() == "true";
    } else if (allow != object.end() && allow->is_boolean()) {
        compliance = allow->get<bool>();
    } else {
        LOG_INFO("[Conditional] Error Failed to parse 'AllowComplaintDevice'.");
    }
    conditionalAccess.deviceCompliance = compliance;
    {
        std::lock_guard lock(mutex_);
        deviceComplianceEnabled_ = compliance;
    }

    const auto interval = object.find("ComplainceTimeInterval");
    if (interval == object.end() || !interval->is_string()) {
        return;
    }
    const std::string text = interval->get<std::string>();
    const auto seconds = realText(text);
    const std::string user = c_.neighbours->consoleUser();
    if (!seconds || user.empty()) {
        return;
    }
    c_.neighbours->needToDoCACheckForThis(user, [text, seconds = *seconds](bool needed) {
        if (!needed) {
            LOG_INFO("User is not enrolled in CA. Skipping CA check.");
            return;
        }
        LOG_INFO("User is enrolled in CA. Proceeding with CA check.");
        UserDefaults& defaults = UserDefaults::standard();
        defaults.set(kCheckIntervalKey, seconds);
        defaults.synchronize();
        LOG_INFO("[Conditional] Parsing complainceTimeInterval: " + text);
    });
}

}  // namespace corvane::login
