#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/server/PushNeighbours.h"

// The push dispatch's local accounts: the account creation runs the real script through a new
// UserManager per call, and the run-script rights lines go to a new UserHandler.
namespace corvane::wiring {

class AgentLocalAccounts : public LocalAccounts {
  public:
    void createUserTask(const std::string& fullName, const std::string& userName,
                        const std::string& password, const std::string& accountType,
                        const std::string& passwordHint,
                        std::function<void(std::optional<std::string>)> completion) override;
    void changeUserTypeRunScriptCommandSeperateUser(const std::vector<std::string>& lines) override;
};

}  // namespace corvane::wiring
