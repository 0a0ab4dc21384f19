#include "Corvane_Agent/core/ManageConfigModel.h"

#include <locale.h>
#include <cctype>
#include <cstdlib>

#include "Corvane_Agent/core/LenientDecoding.h"

namespace corvane::managed_config {
namespace {

using HomeBrewModel = CorvaneAppStoreModel::HomeBrewModel;
using HomeBrewAppsModel = HomeBrewModel::HomeBrewAppsModel;

// The whole text as a floating-point number in the C locale; nothing for leading white space or
// anything left over.
std::optional<double> parseWholeDouble(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        return std::nullopt;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double number = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// A JSON object member as a section container, or nothing when it is missing or not an object.
std::optional<KeyedDecodingContainer> section(const KeyedDecodingContainer& parent,
                                              std::string_view key) {
    const nlohmann::json* member = parent.value(key);
    if (member == nullptr || !member->is_object()) {
        return std::nullopt;
    }
    return KeyedDecodingContainer(*member);
}

std::optional<std::string> textOf(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

LocationModel decodeLocation(const KeyedDecodingContainer& in) {
    LocationModel model;
    model.LocationTracking = in.decodeLenientBool("LocationTracking", model.LocationTracking);
    const nlohmann::json* duration = in.value("DurationType");
    model.DurationType = duration != nullptr && duration->is_string() && *duration == "hours"
                             ? LocationModel::DurationTypeModel::hours
                             : LocationModel::DurationTypeModel::minutes;
    model.IsTimeEnabled = in.decodeLenientBool("IsTimeEnabled", model.IsTimeEnabled);
    if (const nlohmann::json* periodicity = in.value("Periodicity")) {
        if (periodicity->is_number()) {
            model.Periodicity = periodicity->get<double>();
        } else if (periodicity->is_string()) {
            model.Periodicity = parseWholeDouble(periodicity->get<std::string>()).value_or(0);
        }
    }
    return model;
}

std::optional<AnalyticsModel> decodeAnalytics(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const KeyedDecodingContainer in(value);
    AnalyticsModel model;
    model.Enabled = in.decodeLenientBool("Enabled", model.Enabled);
    model.SecretKey = in.decodeLenientString("SecretKey", model.SecretKey);
    using Type = AnalyticsModel::AnalyticsTypeModel;
    if (const nlohmann::json* type = in.value("AnalyticsType"); type && type->is_string()) {
        const auto& text = type->get_ref<const std::string&>();
        if (text == "Uptime") {
            model.AnalyticsType = Type::Uptime;
        } else if (text == "AppAnalytics") {
            model.AnalyticsType = Type::AppAnalytics;
        } else if (text == "EventAnalytics") {
            model.AnalyticsType = Type::EventAnalytics;
        }
    }
    return model;
}

VORNConfigModel decodeVORNConfig(const KeyedDecodingContainer& in) {
    const VORNConfigModel& defaults = defaultConfiguration().VORNConfig;
    VORNConfigModel model;
    model.CorvaneUrl = in.decodeLenientString("CorvaneUrl", defaults.CorvaneUrl);
    model.DeviceId = in.decodeLenientString("DeviceId", defaults.DeviceId);
    model.CustomerId = in.decodeLenientString("CustomerId", defaults.CustomerId);
    model.DeviceName = in.decodeLenientString("DeviceName", defaults.DeviceName);
    model.GroupPath = in.decodeLenientString("GroupPath", defaults.GroupPath);
    model.IMEI = in.decodeLenientString("IMEI", defaults.IMEI);
    model.SerialNumber = in.decodeLenientString("SerialNumber", defaults.SerialNumber);
    model.MACAdress = in.decodeLenientString("MACAdress", defaults.MACAdress);
    model.EnableLocationTracking =
        in.decodeLenientBool("EnableLocationTracking", defaults.EnableLocationTracking);
    model.EnableAADConditionalAccess =
        in.decodeLenientBool("EnableAADConditionalAccess", defaults.EnableAADConditionalAccess);
    model.AADClientID = in.decodeLenientString("AADClientID", defaults.AADClientID);
    model.Polling = in.decodeLenientString("Polling", defaults.Polling);
    model.EnrollmentMode = in.decodeLenientString("EnrollmentMode", defaults.EnrollmentMode);
    model.ReEnrollTime = in.decodeLenientString("ReEnrollTime", defaults.ReEnrollTime);
    return model;
}

std::optional<HomeBrewAppsModel> decodeHomeBrewApp(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto guid = value.find("GUID");
    const auto token = value.find("appToken");
    if (guid == value.end() || token == value.end() || !guid->is_string() || !token->is_string()) {
        return std::nullopt;
    }
    return HomeBrewAppsModel{guid->get<std::string>(), token->get<std::string>()};
}

HomeBrewModel decodeHomeBrew(const KeyedDecodingContainer& in) {
    const HomeBrewModel& defaults = defaultConfiguration().CorvaneAppStore.HomeBrew;
    HomeBrewModel model;
    model.AppAutoUpdateFrequency =
        in.decodeLenientInt("AppAutoUpdateFrequency", defaults.AppAutoUpdateFrequency, true);
    model.Apps = in.decodeArrayOrSingle<HomeBrewAppsModel>("AppAutoUpdateList", decodeHomeBrewApp);
    return model;
}

CorvaneAppStoreModel decodeAppStore(const KeyedDecodingContainer& in) {
    const CorvaneAppStoreModel& defaults = defaultConfiguration().CorvaneAppStore;
    CorvaneAppStoreModel model;
    model.Enabled = in.decodeLenientBool("Enabled", defaults.Enabled);
    model.AppStorePath = in.decodeLenientString("AppStorePath", defaults.AppStorePath);
    model.HybridAppPort = in.decodeLenientString("HybridAppPort", defaults.HybridAppPort);
    const auto homeBrew = section(in, "HomeBrew");
    model.HomeBrew = homeBrew ? decodeHomeBrew(*homeBrew) : defaults.HomeBrew;
    return model;
}

}  // namespace

const ManageConfigModel& defaultConfiguration() {
    static const ManageConfigModel kDefault;
    return kDefault;
}

ManageConfigModel decodeManageConfigModel(const nlohmann::json& object) {
    const ManageConfigModel& defaults = defaultConfiguration();
    const KeyedDecodingContainer in(object);
    ManageConfigModel model;

    const auto location = section(in, "Location");
    model.Location = location ? decodeLocation(*location) : defaults.Location;
    model.Analytics = in.decodeArrayOrSingle<AnalyticsModel>("Analytics", decodeAnalytics);
    const auto vornConfig = section(in, "VORNConfig");
    model.VORNConfig = vornConfig ? decodeVORNConfig(*vornConfig) : defaults.VORNConfig;
    model.ManagedApps = in.decodeArrayOrSingle<std::string>("ManagedApps", textOf);
    const auto appStore = section(in, "CorvaneAppStore");
    model.CorvaneAppStore = appStore ? decodeAppStore(*appStore) : defaults.CorvaneAppStore;
    return model;
}

std::string CorvaneAppStoreModel::appStoreURLText(std::string_view base) const {
    std::string text(base);
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    if (!HybridAppPort.empty()) {
        text += ':';
        text += HybridAppPort;
    }
    text += AppStorePath;
    return text;
}

std::optional<Url> CorvaneAppStoreModel::appStoreURL(std::string_view base) const {
    return Url::parse(appStoreURLText(base));
}

}  // namespace corvane::managed_config
