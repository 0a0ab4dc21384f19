#include "Corvane_Agent/password_rotation/LAPSServerUser.h"

#include <algorithm>

#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane::laps {

ServerUser ServerUser::from(const LAPSUser& user, LAPSStatusModel status, Clock::TimePoint now) {
    ServerUser entry;
    entry.lastModified = user.updatedAt.value_or(now);
    entry.status = status;
    entry.accountID = user.uid;
    entry.accountName = user.username;
    entry.password = user.password;
    entry.fullName = user.displayname;
    return entry;
}

nlohmann::json ServerUser::toDictionary(const LAPSAccountOperations& accounts,
                                        std::string_view timeZoneId) const {
    const DateFormatter formatter("dd MMM yyyy hh:mm:ss a", "en_US_POSIX", timeZoneId);
    const auto loggedIn = accounts.loggedInUserNames();
    const bool isLoggedIn =
        std::find(loggedIn.begin(), loggedIn.end(), accountName) != loggedIn.end();
    return nlohmann::json{
        {"LastModified", formatter.format(lastModified)},
        {"Status", std::string(rawValue(status))},
        {"AccountID", accountID},
        {"AssociateGroups", associateGroups},
        {"AccountType", accountType == AccountTypeModel::Standard ? "Standard" : "Administrator"},
        {"AccountName", accountName},
        {"Password", password},
        {"FullName", fullName},
        {"LoggedIn", isLoggedIn ? "True" : "False"},
        {"SecureTokenStatus", secureTokenStatus ? "ENABLED" : "DISABLED"},
    };
}

std::optional<std::string> ConvertUtil::convertToJSONString(const std::vector<ServerUser>& users,
                                                            const LAPSAccountOperations& accounts,
                                                            std::string_view timeZoneId) {
    auto list = nlohmann::json::array();
    for (const auto& user : users) {
        list.push_back(user.toDictionary(accounts, timeZoneId));
    }
    try {
        return list.dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string lapsUpdateRequest(const std::string& customerId, const std::string& deviceId,
                              LAPSStatusModel status, const std::string& lapsData) {
    XMLUtil xml;
    auto element = [&xml](std::string_view name, std::string_view text) {
        xml.startElement(name).appendText(text).endElement();
    };
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>");
    xml.startElement("Request");
    element("MsgType", MDMService::rawValue(MDMService::MsgType::CorvaneLaps));
    element("SubMsgType", MDMService::rawValue(MDMService::SubMsgType::UpdateLapsAccount));
    element("CustomerID", customerId);
    element("DeviceID", deviceId);
    element("Status", rawValue(status));
    element("Platform", "macOS");
    element("LapsAccountData", lapsData);
    xml.endElement();
    return xml.build();
}

}  // namespace corvane::laps
