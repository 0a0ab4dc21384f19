#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "platform/base/Result.h"

// Password and hint changes of local accounts for the server's password jobs, by three routes:
// the job's administrator through the directory, the service account through the directory with
// `sysadminctl` as fallback, and the user's own change through "ChangePassword.sh". Keeps no
// state between jobs.
//
// Passwords travel on the argument vectors of `sysadminctl` and "ChangePassword.sh" (their
// interfaces); they are marked secret for the helper's log and no line of the agent prints them.
// The directory resets keep them off every argument vector.
//
// Thread-safety: any member from any thread. The entry points block their caller only for the
// account checks (userExists); everything after the first helper or keychain call runs on the
// thread of that reply, and each route answers once on the thread of its last reply. Output lines
// are written on the main queue.
namespace corvane {

struct ChangeUserPasswordEnvironment {
    // Directory, helper, env program, service account and main queue of the account operations
    // (none: UserManager's installed default, read at each job).
    std::optional<UserManagerEnvironment> accounts;
    // Answers a static job by its row and job ID (a text only on failure).
    std::function<void(const std::string& rowId, const std::string& jobId, bool success,
                       const std::optional<std::string>& message)>
        answerStatic;
    // Answers a dynamic job by its DJobID.
    std::function<void(bool success, const std::optional<std::string>& message,
                       const std::string& dJobId)>
        answerDynamic;
    // The account check's program, run by the agent itself.
    std::string idProgram = "/usr/bin/id";
};

class ChangeUserPassword : public ChangeUserPasswordJobs {
  public:
    // No message is success; a message is the failure's text.
    using MessageCompletion = std::function<void(std::optional<std::string>)>;

    explicit ChangeUserPassword(ChangeUserPasswordEnvironment environment);

    // The user route: "ChangePassword.sh", answered statically with a row ID, else dynamically.
    void changePasswordUsingHelperTool(const std::string& username, const std::string& oldPassword,
                                       const std::string& newPassword,
                                       const std::string& passwordHint, const std::string& rowId,
                                       const std::string& jobId,
                                       const std::string& dJobId) override;
    void handlePasswordChangeWithServiceAccount(const PasswordChangeRequestModel& request) override;
    // The administrator route; nothing happens unless the request names it.
    void processPasswordChangeRequest(const PasswordChangeRequestModel& request) override;

    // Secure-token check of the administrator, then the directory reset with its credentials.
    void resetUserPassword(const std::string& adminUsername, const std::string& adminPassword,
                           const std::string& targetUsername,
                           const std::string& targetUserNewPassword,
                           MessageCompletion completion) const;
    // Service-account state and password check, then executePasswordChange.
    void resetPasswordUsingServiceAccount(const std::string& username,
                                          const std::string& newPassword,
                                          MessageCompletion completion) const;
    // The directory reset with the given credentials, falling back to the `sysadminctl` reset.
    void executePasswordChange(const std::string& serviceAccountUsername,
                               const std::string& serviceAccountPassword,
                               const std::string& targetUsername, const std::string& newPassword,
                               MessageCompletion completion) const;
    // The `sysadminctl` reset.
    void resetUsingSysadminctl(const std::string& username, const std::string& newPassword,
                               const std::string& adminUserName, const std::string& adminPassword,
                               MessageCompletion completion) const;
    // The change through "ChangePassword.sh", which also sets the hint.
    void changeWithScript(const std::string& username, const std::string& oldPassword,
                          const std::string& newPassword, const std::string& passwordHint,
                          MessageCompletion completion) const;
    // The `dscl` output ("" when it printed nothing) or the failure's description.
    void updateUserHint(const std::string& userName, const std::string& hint,
                        std::function<void(std::string)> completion) const;
    // Exit status 0 of the id program; false, after a log line, when it cannot be started.
    bool userExists(const std::string& username) const;

  private:
    void answer(const PasswordChangeRequestModel& request, bool success,
                const std::optional<std::string>& message) const;
    void answerAdministratorRoute(const PasswordChangeRequestModel& request,
                                  const std::optional<std::string>& message) const;
    void runTool(std::vector<std::string> arguments, std::vector<std::size_t> secretPositions,
                 const std::string& account, MessageCompletion completion) const;
    UserManagerEnvironment accounts() const;
    std::optional<std::string> directoryReset(const std::string& credentialName,
                                              const std::string& credentialPassword,
                                              const std::string& targetUsername,
                                              const std::string& newPassword) const;

    ChangeUserPasswordEnvironment environment_;
};

// The outcome rules of "ChangePassword.sh" and the `sysadminctl` reset, from the helper's outcome
// and the exit status (126 and 127: the program could not be found or run, so output that would
// read as success is a failure). None for a changed password.
std::optional<std::string> passwordToolMessage(const Result<std::string>& outcome,
                                               std::optional<int> status,
                                               const std::string& account);
// The administrator route's answer text for a failure message.
std::string administratorResetAnswer(const std::string& message, const std::string& adminName);

}  // namespace corvane
