#include "Corvane_Agent/password_rotation/UserManagerLAPSAccounts.h"

#include <utility>

namespace corvane::laps {

UserManagerLAPSAccounts::UserManagerLAPSAccounts(std::optional<UserManagerEnvironment> environment)
    : environment_(std::move(environment)) {}

UserManager UserManagerLAPSAccounts::userManager() const {
    return environment_ ? UserManager(*environment_) : UserManager();
}

ChangeUserPassword UserManagerLAPSAccounts::changeUserPassword() const {
    ChangeUserPasswordEnvironment environment;
    environment.accounts = environment_;
    return ChangeUserPassword(std::move(environment));
}

Result<std::vector<LocalAccount>> UserManagerLAPSAccounts::localAccounts() const {
    auto users = userManager().localUsers();
    if (!users) {
        const auto& error = users.error();
        return Error{error.domain, error.code, directory::errorText(error)};
    }
    std::vector<LocalAccount> accounts;
    for (const auto& user : users.value()) {
        accounts.push_back(LocalAccount{user.username, user.displayName.value_or(""),
                                        user.uid.value_or(""), user.isAdminUser});
    }
    return accounts;
}

std::int64_t UserManagerLAPSAccounts::nextUserId() const {
    return userManager().getNextUid();
}

bool UserManagerLAPSAccounts::accountExists(const std::string& username) const {
    return userManager().userExistsUsingOpenDirectory(username);
}

bool UserManagerLAPSAccounts::checkPassword(const std::string& username,
                                            const std::string& password) const {
    return userManager().authenticateUser(username, password);
}

std::vector<std::string> UserManagerLAPSAccounts::loggedInUserNames() const {
    return userManager().getLoggedInUsers();
}

void UserManagerLAPSAccounts::createAccount(const LocalAccount& account,
                                            const std::string& password,
                                            const std::string& passwordHint,
                                            MessageCompletion completion) {
    UserManager::MacUser user;
    user.username = account.username;
    user.displayName = account.displayName;
    user.password = password;
    user.passwordHint = passwordHint;
    if (!account.uid.empty()) {
        user.uid = account.uid;
    }
    user.isAdminUser = account.isAdminUser;
    userManager().createUser(
        user, [completion = std::move(completion)](const std::optional<UserManager::MacUser>&,
                                                   const std::string& message) {
            completion(message.empty() ? std::nullopt : std::optional<std::string>(message));
        });
}

void UserManagerLAPSAccounts::deleteAccount(const std::string& username) {
    userManager().deleteLapsUser(username);
}

void UserManagerLAPSAccounts::changePassword(const std::string& username,
                                             const std::string& oldPassword,
                                             const std::string& newPassword,
                                             const std::string& passwordHint,
                                             MessageCompletion completion) {
    changeUserPassword().changeWithScript(username, oldPassword, newPassword, passwordHint,
                                          std::move(completion));
}

void UserManagerLAPSAccounts::resetPasswordAsServiceAccount(const std::string& username,
                                                            const std::string& newPassword,
                                                            MessageCompletion completion) {
    changeUserPassword().resetPasswordUsingServiceAccount(username, newPassword,
                                                          std::move(completion));
}

void UserManagerLAPSAccounts::secureTokenStatus(const std::string& username,
                                                std::function<void(std::string)> completion) {
    userManager().checkSecureTokenStatus(username, std::move(completion));
}

void UserManagerLAPSAccounts::enableSecureToken(const std::string& username,
                                                const std::string& password,
                                                std::function<void(bool)> completion) {
    userManager().enableSecureToken(username, password, std::move(completion));
}

}  // namespace corvane::laps
