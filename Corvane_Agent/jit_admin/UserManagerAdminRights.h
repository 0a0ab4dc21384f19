#pragma once

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/jit_admin/AdminRights.h"

// The agent's accounts for just-in-time access: the local directory's reads and the account-type
// script run as root through the helper tool, both through a UserManager of the installed default
// environment, made for each call. Thread-safe.
namespace corvane::jit {

class UserManagerAdminRights : public AdminRights {
  public:
    bool userExists(const std::string& name) const override;
    Result<std::vector<std::string>> administrators() const override;
    // Reads the account files under the root folder, as the scripts do.
    std::optional<directory::AdminStanding> standing(const std::string& name) const override;
    // Completes on the helper's reply thread after a run, or on the caller's thread when the run
    // was refused before it started.
    void changeUserType(const std::string& standardNames, const std::string& adminNames,
                        ChangeCompletion completion) override;
};

}  // namespace corvane::jit
