#include "Corvane_Agent/accounts/ChangeUserPassword.h"

#include <array>
#include <utility>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManagerLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

namespace corvane {

namespace {

constexpr std::string_view kChangePasswordScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/ChangePassword.sh";
// Found on the helper's search path by the env program.
using account_names::kSysadminctl;
constexpr const char* kWrongCredentials =
    "Password reset was failed as the specified username or password is wrong.";
constexpr const char* kServiceAccountMissing =
    "Password reset failed as the Service Account is not available on the target device.";

HelperProxySource& helperOf(const UserManagerEnvironment& environment) {
    return environment.helper != nullptr ? *environment.helper : HelperRemote::shared();
}

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// One path component: the hint's record path must stay inside "/Users".
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::optional<std::string> passwordToolMessage(const Result<std::string>& outcome,
                                               std::optional<int> status,
                                               const std::string& account) {
    if (!outcome) {
        return outcome.error().description;
    }
    const std::string& output = outcome.value();
    const std::array<std::pair<std::string, std::string>, 6> rules = {{
        {"eDSAuthFailed", "Current password is wrong."},
        {"eDSUnknownNodeName", "User " + account + " does not exist."},
        {"ChangePassword.sh: No such file", "ChangePassword script missing."},
        {"Failed to change the password", "Failed to change the password for the user."},
        {"Permission denied", "Permission denied. Ensure you have the necessary privileges."},
        {"Operation is not permitted without secure token unlock",
         "Operation is not permitted without secure token unlock " + account + "."},
    }};
    for (const auto& [text, message] : rules) {
        if (output.find(text) != std::string::npos) {
            return message;
        }
    }
    if (detail::programWasNotRun(status)) {
        return output;
    }
    return std::nullopt;
}

std::string administratorResetAnswer(const std::string& message, const std::string& adminName) {
    // Of several keys in one message, the first in this order wins.
    const std::array<std::pair<std::string, std::string>, 4> table = {{
        {"DISABLED", "Password reset failed as SecureToken is not enabled for the " + adminName +
                         " account.\nTo reset the password of any standard user account using "
                         "admin credentials,\nensure that SecureToken is enabled for the "
                         "administrator account."},
        {"AdminUser does not exist.", kWrongCredentials},
        {"TargetUser does not exist.",
         "Password reset failed as the specified username is not found in target device(s)."},
        {"The operation couldn\u2019t be completed.", kWrongCredentials},
    }};
    for (const auto& [key, text] : table) {
        if (message.find(key) != std::string::npos) {
            return text;
        }
    }
    return message;
}

ChangeUserPassword::ChangeUserPassword(ChangeUserPasswordEnvironment environment)
    : environment_(std::move(environment)) {}

UserManagerEnvironment ChangeUserPassword::accounts() const {
    return environment_.accounts ? *environment_.accounts : UserManager::defaultEnvironment();
}

void ChangeUserPassword::answer(const PasswordChangeRequestModel& request, bool success,
                                const std::optional<std::string>& message) const {
    const std::optional<std::string> text = success ? std::nullopt : message;
    if (request.rowId && request.jobId && environment_.answerStatic) {
        environment_.answerStatic(*request.rowId, *request.jobId, success, text);
    }
    if (request.dJobId && environment_.answerDynamic) {
        environment_.answerDynamic(success, text, *request.dJobId);
    }
}

void ChangeUserPassword::processPasswordChangeRequest(const PasswordChangeRequestModel& request) {
    if (request.changePasswordWith != "Administrator") {
        return;
    }
    if (!request.adminUserName || !request.adminPassword || !request.fullName ||
        !request.newPassword) {
        answer(request, false, "Missing required fields for administrator password reset.");
        return;
    }
    if (!userExists(*request.adminUserName)) {
        answerAdministratorRoute(request, "AdminUser does not exist.");
        return;
    }
    if (!userExists(*request.fullName)) {
        answerAdministratorRoute(request, "TargetUser does not exist.");
        return;
    }
    resetUserPassword(*request.adminUserName, *request.adminPassword, *request.fullName,
                      *request.newPassword,
                      [self = *this, request](const std::optional<std::string>& message) {
                          self.answerAdministratorRoute(request, message);
                      });
}

void ChangeUserPassword::answerAdministratorRoute(const PasswordChangeRequestModel& request,
                                                  const std::optional<std::string>& message) const {
    if (message) {
        answer(request, false, administratorResetAnswer(*message, *request.adminUserName));
        return;
    }
    answer(request, true, std::nullopt);
    // The answer stands whatever the hint step does.
    if (present(request.passwordHint)) {
        updateUserHint(*request.fullName, *request.passwordHint, [](const std::string& outcome) {
            LOG_INFO("Password hint change status: " + outcome);
        });
    }
}

void ChangeUserPassword::resetUserPassword(const std::string& adminUsername,
                                           const std::string& adminPassword,
                                           const std::string& targetUsername,
                                           const std::string& targetUserNewPassword,
                                           MessageCompletion completion) const {
    UserManager(accounts())
        .checkSecureTokenStatus(
            adminUsername,
            [self = *this, adminUsername, adminPassword, targetUsername, targetUserNewPassword,
             completion = std::move(completion)](const std::string& status) {
                if (status.empty()) {
                    completion(std::string("Secure Token DISABLED For Admin User"));
                    return;
                }
                if (status.find("ENABLED") == std::string::npos) {
                    completion(status);
                    return;
                }
                LOG_INFO("Resetting password for target user using admin credentials.");
                completion(self.directoryReset(adminUsername, adminPassword, targetUsername,
                                               targetUserNewPassword));
            });
}

std::optional<std::string> ChangeUserPassword::directoryReset(
    const std::string& credentialName, const std::string& credentialPassword,
    const std::string& targetUsername, const std::string& newPassword) const {
    const auto directory = accounts().directory;
    if (!directory) {
        return std::string("The local directory is not available.");
    }
    auto node = directory->openLocalNode(directory::Session::standard);
    if (!node) {
        return node.error().description;
    }
    auto record = node.value()->recordWithName(directory::RecordType::users, targetUsername);
    if (!record) {
        return record.error().description;
    }
    if (auto credentials = node.value()->setCredentials(credentialName, credentialPassword);
        !credentials) {
        return credentials.error().description;
    }
    if (auto changed = record.value()->changePassword(newPassword); !changed) {
        return changed.error().description;
    }
    return std::nullopt;
}

void ChangeUserPassword::handlePasswordChangeWithServiceAccount(
    const PasswordChangeRequestModel& request) {
    resetPasswordUsingServiceAccount(
        request.fullName.value_or(""), request.newPassword.value_or(""),
        [self = *this, request](const std::optional<std::string>& message) {
            // Any text of the hint step, an error or not, fails the job.
            auto finish = [&self, &request](const std::optional<std::string>& text) {
                self.answer(request, !present(text), text);
            };
            if (message) {
                LOG_INFO("Password change status with error: " + *message);
                finish(message);
                return;
            }
            if (!present(request.passwordHint)) {
                finish(std::nullopt);
                return;
            }
            self.updateUserHint(request.fullName.value_or(""), *request.passwordHint,
                                [self, request](const std::string& outcome) {
                                    self.answer(request, outcome.empty(), outcome);
                                });
        });
}

void ChangeUserPassword::resetPasswordUsingServiceAccount(const std::string& username,
                                                          const std::string& newPassword,
                                                          MessageCompletion completion) const {
    auto account = serviceAccountOf(accounts());
    account->loadState([self = *this, account, username, newPassword,
                        completion = std::move(completion)](
                           std::optional<ServiceAccountState> state) mutable {
        if (!state) {
            completion(std::string(kServiceAccountMissing));
            return;
        }
        if (state->status == ServiceAccountStatus::disabled) {
            completion(std::string(
                "Password reset failed as the Service Account is Disable on the target device."));
            return;
        }
        if (state->status != ServiceAccountStatus::successwithsecuretoken) {
            completion(std::string(kServiceAccountMissing));
            return;
        }
        account->getServiceAccountPassword(
            [self, account, username, newPassword,
             completion = std::move(completion)](std::optional<std::string> stored) {
                if (!present(stored)) {
                    completion(
                        std::string("Password reset failed as the Service Account Password "
                                    "is not available on the target device."));
                    return;
                }
                self.executePasswordChange(account->serviceAccountUserName, *stored, username,
                                           newPassword, completion);
            });
    });
}

void ChangeUserPassword::executePasswordChange(const std::string& serviceAccountUsername,
                                               const std::string& serviceAccountPassword,
                                               const std::string& targetUsername,
                                               const std::string& newPassword,
                                               MessageCompletion completion) const {
    LOG_INFO("Changing password for user " + targetUsername + " using service account " +
             serviceAccountUsername);
    const auto failure =
        directoryReset(serviceAccountUsername, serviceAccountPassword, targetUsername, newPassword);
    if (!failure) {
        LOG_INFO("Password changed successfully for user " + targetUsername);
        completion(std::nullopt);
        return;
    }
    LOG_INFO("Failed to change password: " + *failure);
    resetUsingSysadminctl(targetUsername, newPassword, serviceAccountUsername,
                          serviceAccountPassword, std::move(completion));
}

void ChangeUserPassword::resetUsingSysadminctl(const std::string& username,
                                               const std::string& newPassword,
                                               const std::string& adminUserName,
                                               const std::string& adminPassword,
                                               MessageCompletion completion) const {
    runTool({kSysadminctl, "-adminUser", adminUserName, "-adminPassword", adminPassword,
             "-resetPasswordFor", username, "-newPassword", newPassword},
            {4, 8}, username, std::move(completion));
}

void ChangeUserPassword::changeWithScript(const std::string& username,
                                          const std::string& oldPassword,
                                          const std::string& newPassword,
                                          const std::string& passwordHint,
                                          MessageCompletion completion) const {
    runTool({paths::resolve(kChangePasswordScript).string(), "-u", username, "-o", oldPassword,
             "-n", newPassword, "-h", passwordHint},
            {4, 6}, username, std::move(completion));
}

void ChangeUserPassword::runTool(std::vector<std::string> arguments,
                                 std::vector<std::size_t> secretPositions,
                                 const std::string& account, MessageCompletion completion) const {
    if (!Utility::isExecutableCommand(accounts().envProgram)) {
        completion(std::string(detail::kInvalidShellCommand));
        return;
    }
    auto proxy = helperOf(accounts()).getRemote();
    if (!proxy) {
        LOG_INFO("Error changePasswordUsingHelperTool: " + proxy.error().description);
        completion(proxy.error().description);
        return;
    }
    HelperCallOptions options;
    options.secretPositions = std::move(secretPositions);
    proxy.value()->executeScriptAt(
        std::move(arguments),
        [account, completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Output changePasswordUsingHelperTool: " + describeResult(outcome));
            completion(passwordToolMessage(outcome, reply.exitStatus, account));
        },
        options);
}

void ChangeUserPassword::changePasswordUsingHelperTool(
    const std::string& username, const std::string& oldPassword, const std::string& newPassword,
    const std::string& passwordHint, const std::string& rowId, const std::string& jobId,
    const std::string& dJobId) {
    changeWithScript(
        username, oldPassword, newPassword, passwordHint,
        [self = *this, rowId, jobId, dJobId](const std::optional<std::string>& message) {
            const bool success = !message.has_value();
            if (!rowId.empty()) {
                if (self.environment_.answerStatic) {
                    self.environment_.answerStatic(rowId, jobId, success, message);
                }
                return;
            }
            LOG_INFO(std::string("Dynamic job ") + (success ? "pass" : "failure") +
                     " ack for changePassword");
            if (self.environment_.answerDynamic) {
                self.environment_.answerDynamic(success, message, dJobId);
            }
        });
}

void ChangeUserPassword::updateUserHint(const std::string& userName, const std::string& hint,
                                        std::function<void(std::string)> completion) const {
    if (!Utility::isExecutableCommand(accounts().envProgram)) {
        completion(std::string(detail::kInvalidShellCommand));
        return;
    }
    if (!isSingleComponent(userName)) {
        completion("Invalid account name: " + userName);
        return;
    }
    auto proxy = helperOf(accounts()).getRemote();
    if (!proxy) {
        LOG_INFO("Utility changeUserHint Error: " + proxy.error().description);
        completion(proxy.error().description);
        return;
    }
    proxy.value()->executeScriptAt(
        {"dscl", ".", "-create", "/Users/" + userName, "hint", hint},
        [completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Utility changeUserHint Output: " + describeResult(outcome));
            completion(outcome ? outcome.value() : outcome.error().description);
        });
}

bool ChangeUserPassword::userExists(const std::string& username) const {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {environment_.idProgram, "-u", username};
    request.discardErrorOutput = true;
    request.timeout = user_manager_limits::kIdProgramTimeout;
    const auto run = runner.run(request);
    if (!run) {
        LOG_INFO("Error running process: " + run.error().description);
        return false;
    }
    return !run.value().timedOut && !run.value().termination.bySignal &&
           run.value().termination.status == 0;
}

}  // namespace corvane
