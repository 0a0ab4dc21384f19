#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/server/PushNeighbours.h"
#include "Corvane_Agent/shell/StandIns.h"

// The push dispatch's local accounts: the account creation runs the real script through a new
// UserManager per call; the run-script rights lines are recorded as a stand-in until their handler
// is bound.
namespace corvane::shell {

class AgentLocalAccounts : public LocalAccounts {
  public:
    explicit AgentLocalAccounts(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void createUserTask(const std::string& fullName, const std::string& userName,
                        const std::string& password, const std::string& accountType,
                        const std::string& passwordHint,
                        std::function<void(std::optional<std::string>)> completion) override;
    void changeUserTypeRunScriptCommandSeperateUser(const std::vector<std::string>& lines) override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

}  // namespace corvane::shell
