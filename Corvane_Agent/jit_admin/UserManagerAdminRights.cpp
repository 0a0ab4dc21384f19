#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"

#include "Corvane_Agent/accounts/AccountNames.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/paths/Paths.h"

namespace corvane::jit {

bool UserManagerAdminRights::userExists(const std::string& name) const {
    return UserManager().userExistsUsingOpenDirectory(name);
}

Result<std::vector<std::string>> UserManagerAdminRights::administrators() const {
    auto members = UserManager().adminGroupMembers();
    if (!members) {
        const auto& error = members.error();
        return Error{error.domain, error.code, error.description};
    }
    return std::move(members).value();
}

std::optional<directory::AdminStanding> UserManagerAdminRights::standing(
    const std::string& name) const {
    return directory::adminStanding(
        name, account_names::adminGroup(), paths::resolve(directory::kPasswdFile),
        paths::resolve(directory::kGroupFile), account_names::ordinaryUids());
}

void UserManagerAdminRights::changeUserType(const std::string& standardNames,
                                            const std::string& adminNames,
                                            ChangeCompletion completion) {
    UserManager().changeUserTypeRunScriptCommand(standardNames, adminNames, std::move(completion));
}

}  // namespace corvane::jit
