#include "Corvane_Agent/jobs/LAPSUser.h"

#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

constexpr std::array<std::pair<LAPSStatusModel, std::string_view>, 5> kLAPSStatusTexts{{
    {LAPSStatusModel::new_, "New"},
    {LAPSStatusModel::updated, "Updated"},
    {LAPSStatusModel::changed, "Changed"},
    {LAPSStatusModel::deleted, "Deleted"},
    {LAPSStatusModel::unchanged, "Unchanged"},
}};

// Where the keyed coders count dates from.
constexpr std::chrono::sys_seconds kReferenceDate{std::chrono::seconds{978307200}};

constexpr double kLatestSeconds = 1e11;

Error keyError(const std::string& key) {
    return Error{"LAPSUser", 0, "key \"" + key + "\" missing or of another kind"};
}

}  // namespace

std::string_view rawValue(LAPSStatusModel status) {
    for (const auto& [value, text] : kLAPSStatusTexts) {
        if (value == status) {
            return text;
        }
    }
    return "Unchanged";
}

std::optional<LAPSStatusModel> lapsStatusFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : kLAPSStatusTexts) {
        if (text == raw) {
            return value;
        }
    }
    return std::nullopt;
}

nlohmann::json toJson(const LAPSUser& user) {
    nlohmann::json json{{"uid", user.uid},
                        {"username", user.username},
                        {"displayname", user.displayname},
                        {"isConvertedFromLocal", user.isConvertedFromLocal},
                        {"status", rawValue(user.status)},
                        {"password", user.password}};
    for (const auto& [key, date] :
         {std::pair{"createdAt", &user.createdAt}, std::pair{"updatedAt", &user.updatedAt}}) {
        if (*date) {
            json[key] = std::chrono::duration<double>(**date - kReferenceDate).count();
        }
    }
    return json;
}

Result<LAPSUser> lapsUserFromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return Error{"LAPSUser", 0, "not a keyed object"};
    }
    LAPSUser user;
    for (const auto& [key, field] :
         {std::pair{"uid", &user.uid}, std::pair{"username", &user.username},
          std::pair{"displayname", &user.displayname}, std::pair{"password", &user.password}}) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) {
            return keyError(key);
        }
        *field = found->get<std::string>();
    }
    const auto converted = json.find("isConvertedFromLocal");
    if (converted == json.end() || !converted->is_boolean()) {
        return keyError("isConvertedFromLocal");
    }
    user.isConvertedFromLocal = converted->get<bool>();
    const auto status = json.find("status");
    const auto parsed = status != json.end() && status->is_string()
                            ? lapsStatusFromRawValue(status->get<std::string>())
                            : std::nullopt;
    if (!parsed) {
        return keyError("status");
    }
    user.status = *parsed;
    for (const auto& [key, date] :
         {std::pair{"createdAt", &user.createdAt}, std::pair{"updatedAt", &user.updatedAt}}) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null()) {
            continue;
        }
        // Beyond some thousands of years a time point of microseconds would overflow.
        if (!found->is_number() || !(std::fabs(found->get<double>()) < kLatestSeconds)) {
            return keyError(key);
        }
        *date = kReferenceDate + std::chrono::round<std::chrono::microseconds>(
                                     std::chrono::duration<double>(found->get<double>()));
    }
    return user;
}

}  // namespace corvane
