#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/jobs/LAPSUser.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"
#include "platform/dispatch/Clock.h"

// What the server is told about one managed account, and the request that carries the list.
namespace corvane::laps {

struct ServerUser {
    enum class AccountTypeModel { Administrator, Standard };

    Clock::TimePoint lastModified;
    LAPSStatusModel status = LAPSStatusModel::unchanged;
    std::string accountID;
    std::string associateGroups;
    AccountTypeModel accountType = AccountTypeModel::Administrator;
    std::string accountName;
    std::string password;
    std::string fullName;
    bool secureTokenStatus = false;

    // The record's entry: `updatedAt` or `now` when it has none, administrator, no groups, no
    // token until the token check fills it.
    static ServerUser from(const LAPSUser& user, LAPSStatusModel status, Clock::TimePoint now);

    // The ten report texts. "LoggedIn" asks the accounts for the logged-in names on each call;
    // "LastModified" is written in `timeZoneId` ("" the environment's zone).
    nlohmann::json toDictionary(const LAPSAccountOperations& accounts,
                                std::string_view timeZoneId) const;
};

struct ConvertUtil {
    // The entries' dictionaries as an indented JSON array in list order; none when a text is no
    // UTF-8.
    static std::optional<std::string> convertToJSONString(const std::vector<ServerUser>& users,
                                                          const LAPSAccountOperations& accounts,
                                                          std::string_view timeZoneId);
};

// The "CorvaneLaps"/"UpdateLapsAccount" request, every text escaped.
std::string lapsUpdateRequest(const std::string& customerId, const std::string& deviceId,
                              LAPSStatusModel status, const std::string& lapsData);

}  // namespace corvane::laps
