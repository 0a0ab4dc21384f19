#include <algorithm>
#include <optional>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

constexpr const char* kUserManagerDomain = "UserManager";

directory::DirectoryResult<std::vector<std::string>> adminMembers(directory::Directory& directory) {
    auto node = directory.openLocalNode(directory::Session::standard);
    if (!node) {
        return node.error();
    }
    auto group =
        node.value()->recordWithName(directory::RecordType::groups, account_names::adminGroup());
    if (!group) {
        return group.error();
    }
    LOG_INFO("[USER] Fetched admin group record: " + group.value()->description());
    auto values = group.value()->valuesForAttribute(directory::kGroupMembership);
    if (!values) {
        return values.error();
    }
    auto members = directory::allTexts(values.value());
    if (!members) {
        LOG_WARN("[USER] Unable to cast admin group members to [String].");
        return directory::DirectoryError{
            kUserManagerDomain, 1, "Failed to fetch admin group members.", {}};
    }
    return std::move(*members);
}

// The membership values of the administrators' group, asked on a node of the session; none when
// there is no such group.
directory::DirectoryResult<std::optional<directory::AttributeValues>> adminGroupValues(
    directory::Directory& directory, directory::Session session) {
    auto node = directory.openLocalNode(session);
    if (!node) {
        return node.error();
    }
    auto groups = node.value()->query(directory::Query{directory::RecordType::groups,
                                                       std::string(directory::kRecordName),
                                                       account_names::adminGroup(),
                                                       {std::string(directory::kGroupMembership)},
                                                       1});
    if (!groups) {
        return groups.error();
    }
    if (groups.value().empty()) {
        return std::optional<directory::AttributeValues>{};
    }
    auto values = groups.value().front()->valuesForAttribute(directory::kGroupMembership);
    if (!values) {
        return values.error();
    }
    return std::optional<directory::AttributeValues>(std::move(values).value());
}

// The console user's membership; false for no group record or members that are not all texts.
directory::DirectoryResult<bool> consoleUserIsMember(directory::Directory& directory,
                                                     const std::string& consoleUser) {
    auto values = adminGroupValues(directory, directory::Session::fresh);
    if (!values) {
        return values.error();
    }
    if (!values.value()) {
        return false;
    }
    const auto members = directory::allTexts(*values.value());
    return members && !consoleUser.empty() &&
           std::find(members->begin(), members->end(), consoleUser) != members->end();
}

}  // namespace

directory::DirectoryResult<std::vector<std::string>> UserManager::adminGroupMembers() const {
    auto values = adminGroupValues(*environment_.directory, directory::Session::standard);
    if (!values) {
        return values.error();
    }
    if (!values.value()) {
        return std::vector<std::string>{};
    }
    auto members = directory::allTexts(*values.value());
    if (!members) {
        return directory::DirectoryError{
            kUserManagerDomain, 1, "Failed to fetch admin group members.", {}};
    }
    return std::move(*members);
}

void UserManager::getUserTypeByGroup(const std::string& recordName,
                                     UserTypeCompletion completion) const {
    LOG_INFO("[USER] Checking user type for recordName: " + recordName);
    DispatchQueue::global().async([directory = environment_.directory, recordName,
                                   completion = std::move(completion)] {
        auto members = adminMembers(*directory);
        directory::DirectoryResult<bool> outcome = false;
        if (members) {
            LOG_INFO("[USER] Admin group members: " + namesText(members.value()));
            const auto& names = members.value();
            outcome = std::find(names.begin(), names.end(), recordName) == names.end();
        } else {
            LOG_ERROR("[USER] Error recordName " + recordName + ": " + members.error().description);
            outcome = members.error();
        }
        completion(std::move(outcome));
    });
}

bool UserManager::authenticateUser(const std::string& username, const std::string& password) const {
    auto node = environment_.directory->openLocalNode(directory::Session::standard);
    if (!node) {
        LOG_INFO("Authentication failed: " + node.error().description);
        return false;
    }
    auto record = node.value()->recordWithName(directory::RecordType::users, username);
    if (!record) {
        LOG_INFO("Authentication failed: " + record.error().description);
        return false;
    }
    auto verified = record.value()->verifyPassword(password);
    if (!verified) {
        LOG_INFO("Authentication failed: " + verified.error().description);
        return false;
    }
    return true;
}

void UserManager::isCurrentUserAdmin(std::function<void(bool)> completion) const {
    DispatchQueue::global().async([environment = environment_, completion = std::move(completion)] {
        const std::string consoleUser = environment.consoleUser ? environment.consoleUser() : "";
        auto member = consoleUserIsMember(*environment.directory, consoleUser);
        if (!member) {
            LOG_ERROR("Error fetching admin group membership: " +
                      directory::errorText(member.error()));
        }
        completion(member && member.value());
    });
}

}  // namespace corvane
