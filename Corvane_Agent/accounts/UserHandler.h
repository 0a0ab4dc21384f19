#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/jobs/JobHandlers.h"

// Account commands from run-script rights lines, "RunScript" pushes and the user jobs, turned into
// UserManager calls (a new UserManager for each). Keeps nothing between calls.
//
// Thread-safety: any member from any thread. Each runs on its caller's thread up to its first
// UserManager call; completions run where UserManager completes them.
namespace corvane {

struct UserHandlerEnvironment {
    // The account operations' environment (none: UserManager's installed default, read at each
    // call).
    std::optional<UserManagerEnvironment> accounts;
    // Answers a static job by its row and job ID (a text only on failure).
    std::function<void(const std::string& rowId, const std::string& jobId, bool success,
                       const std::optional<std::string>& message)>
        scheduleJobAck;
};

// The rights named by "setUserRightsToAdmin(NAME)" and "setUserRightsToStandard(NAME)" lines:
// every name followed by ",".
struct UserRightsLists {
    std::string admin;
    std::string standard;
};
UserRightsLists userRightsLists(const std::vector<std::string>& scriptLines);
// The full name's characters of [A-Za-z0-9._-], lower-cased.
std::string accountNameFromFullName(std::string_view fullName);

class UserHandler : public UserJobs {
  public:
    explicit UserHandler(UserHandlerEnvironment environment);

    // One type change with both lists (also when both are empty); its outcome is only logged.
    void changeUserTypeRunScriptCommandSeperateUser(
        const std::vector<std::string>& scriptArr) const;
    // Answers the job when its row and job ID are not blank; a full name that yields no account
    // name runs nothing and fails.
    void macOSUserCreation(const std::string& accountType, const std::string& fullName,
                           const std::string& password, const std::string& passwordHint,
                           const std::string& jobId, const std::string& rowId) override;
    // Told the error's text when the list cannot be read (the script is missing or fails, the
    // helper is unreachable); no list goes out then.
    using UserListFailureAnswer = std::function<void(const std::string& failure)>;
    // Sends the local users as a "UserList" request for the dynamic job; an error is logged and
    // handed to `answerFailure`, where given.
    void updateUserDetailsToServer(const std::string& dJobId,
                                   UserListFailureAnswer answerFailure = {}) const;
    // "None", "EnableUser", "DeleteUser", "DisableUser" or "AllowedUsers" (exactly); other words
    // change nothing and fail. Sends no acknowledgement: the completion gets the outcome, on the
    // caller's thread for the allowed-users list and a name that finds no account, else on the
    // main queue.
    void handleAllowedUsersAction(const std::string& action, const std::string& userId,
                                  ActionCompletion completion) override;

  private:
    UserManager manager() const;

    const UserHandlerEnvironment environment_;
};

}  // namespace corvane
