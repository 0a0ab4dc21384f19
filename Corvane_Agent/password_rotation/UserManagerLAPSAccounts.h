#pragma once

#include <optional>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"

// The password rotation's account operations on the Mac: UserManager for the directory, the
// account scripts and secure tokens, ChangeUserPassword for the password script and the reset as
// the service account. Keeps no state; thread-safety and completion threads are theirs.
namespace corvane::laps {

class UserManagerLAPSAccounts : public LAPSAccountOperations {
  public:
    // None: UserManager's installed default environment, read at each call.
    explicit UserManagerLAPSAccounts(std::optional<UserManagerEnvironment> environment = {});

    Result<std::vector<LocalAccount>> localAccounts() const override;
    std::int64_t nextUserId() const override;
    bool accountExists(const std::string& username) const override;
    bool checkPassword(const std::string& username, const std::string& password) const override;
    std::vector<std::string> loggedInUserNames() const override;
    void createAccount(const LocalAccount& account, const std::string& password,
                       const std::string& passwordHint, MessageCompletion completion) override;
    void deleteAccount(const std::string& username) override;
    void changePassword(const std::string& username, const std::string& oldPassword,
                        const std::string& newPassword, const std::string& passwordHint,
                        MessageCompletion completion) override;
    void resetPasswordAsServiceAccount(const std::string& username, const std::string& newPassword,
                                       MessageCompletion completion) override;
    void secureTokenStatus(const std::string& username,
                           std::function<void(std::string)> completion) override;
    void enableSecureToken(const std::string& username, const std::string& password,
                           std::function<void(bool)> completion) override;

  private:
    UserManager userManager() const;
    ChangeUserPassword changeUserPassword() const;

    const std::optional<UserManagerEnvironment> environment_;
};

}  // namespace corvane::laps
