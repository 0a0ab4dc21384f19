#include <algorithm>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

// The first value of an attribute when it can be read and every value is a text.
std::optional<std::string> firstText(const directory::Record& record, std::string_view attribute) {
    auto values = record.valuesForAttribute(attribute);
    if (!values) {
        return std::nullopt;
    }
    auto texts = directory::allTexts(values.value());
    if (!texts || texts->empty()) {
        return std::nullopt;
    }
    return texts->front();
}

}  // namespace

directory::DirectoryResult<UserManager::Records> UserManager::getAllLocalUserRecords() const {
    auto node = localNode();
    if (!node) {
        LOG_ERROR("ODError while finding local users.");
        return directory::DirectoryError{
            std::string(directory::kErrorDomain), 0, "The local node cannot be opened.", {}};
    }
    return allUserRecords(*node);
}

directory::DirectoryResult<UserManager::Records> UserManager::allUserRecords(
    directory::Node& node) const {
    auto records = node.query(directory::Query{directory::RecordType::users,
                                               std::nullopt,
                                               "",
                                               {std::string(directory::kAllAttributes)},
                                               std::nullopt});
    if (!records) {
        LOG_ERROR("ODError while finding local users.");
        return records.error();
    }
    LOG_INFO("Found " + std::to_string(records.value().size()) + " local user records.");
    return records;
}

directory::DirectoryResult<UserManager::Records> UserManager::getAllNonSystemUsers() const {
    LOG_INFO();
    auto records = getAllLocalUserRecords();
    if (!records) {
        LOG_ERROR("ODError while finding Non System User: " + records.error().description);
        return records.error();
    }
    const auto ordinary = account_names::ordinaryUids();
    Records kept;
    for (const auto& record : records.value()) {
        auto uniqueIds = record->valuesForAttribute(directory::kUniqueID);
        if (!uniqueIds) {
            LOG_ERROR("ODError while finding Non System User: " + uniqueIds.error().description);
            return uniqueIds.error();
        }
        const auto texts = directory::allTexts(uniqueIds.value());
        const auto uid = texts && !texts->empty() ? decimalUserId(texts->front()) : std::nullopt;
        if (!uid || !ordinary.holds(*uid)) {
            continue;
        }
        auto names = record->valuesForAttribute(directory::kRecordName);
        const auto nameTexts = names ? directory::allTexts(names.value()) : std::nullopt;
        if (!nameTexts || nameTexts->empty() || nameTexts->front().starts_with('_')) {
            continue;
        }
        kept.push_back(record);
    }
    return kept;
}

std::vector<UserManager::MacUser> UserManager::getAllLocalUser() const {
    auto users = localUsers();
    if (!users) {
        LOG_ERROR("ODError while finding local users. error = " +
                  directory::errorText(users.error()));
        return {};
    }
    return std::move(users).value();
}

directory::DirectoryResult<std::vector<UserManager::MacUser>> UserManager::localUsers() const {
    auto records = getAllNonSystemUsers();
    if (!records) {
        return records.error();
    }
    const auto admins = getAdminUsers();
    const auto ordinary = account_names::ordinaryUids();
    std::vector<MacUser> users;
    for (const auto& record : records.value()) {
        auto username = firstText(*record, directory::kRecordName);
        if (!username) {
            continue;
        }
        MacUser user;
        user.username = *username;
        user.displayName = firstText(*record, directory::kFullName);
        user.userShell = firstText(*record, directory::kUserShell);
        user.homeDirectory = firstText(*record, directory::kNFSHomeDirectory);
        user.uid = firstText(*record, directory::kUniqueID);
        user.isAdminUser = std::find(admins.begin(), admins.end(), user.username) != admins.end();
        const auto uid = user.uid ? decimalUserId(*user.uid) : std::nullopt;
        user.isSystemUser = uid && *uid < ordinary.first;
        users.push_back(std::move(user));
    }
    return users;
}

std::vector<std::string> UserManager::getAdminUsers() const {
    auto node = localNode();
    if (!node) {
        return {};
    }
    auto group = node->recordWithName(directory::RecordType::groups, account_names::adminGroup());
    if (!group) {
        LOG_ERROR("Error checking admin status for: " + directory::errorText(group.error()));
        return {};
    }
    auto members = group.value()->valuesForAttribute(directory::kGroupMembership);
    if (!members) {
        LOG_ERROR("Error checking admin status for: " + directory::errorText(members.error()));
        return {};
    }
    return directory::allTexts(members.value()).value_or(std::vector<std::string>{});
}

}  // namespace corvane
