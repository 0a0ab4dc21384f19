#include "Corvane_Agent/wiring/AgentLocalAccounts.h"

#include <utility>

#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/accounts/UserManager.h"

namespace corvane::shell {

void AgentLocalAccounts::createUserTask(
    const std::string& fullName, const std::string& userName, const std::string& password,
    const std::string& accountType, const std::string& passwordHint,
    std::function<void(std::optional<std::string>)> completion) {
    UserManager().createUserTask(
        fullName, userName, password, accountType, passwordHint,
        [completion = std::move(completion)](std::optional<std::string> message) {
            if (completion) {
                completion(std::move(message));
            }
        });
}

void AgentLocalAccounts::changeUserTypeRunScriptCommandSeperateUser(
    const std::vector<std::string>& lines) {
    UserHandler(UserHandlerEnvironment{}).changeUserTypeRunScriptCommandSeperateUser(lines);
}

}  // namespace corvane::shell
