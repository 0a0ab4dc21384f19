#include <array>
#include <utility>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/Utility.h"

// Reading and changing the secure token of a local account with the system's `sysadminctl`.
namespace corvane {

namespace {

// Found on the helper's search path by the env program.
using account_names::kSysadminctl;

// "sysadminctl", the switch, the account, "-password", its password, "-adminUser", the
// administrator, "-adminPassword", its password.
std::vector<std::string> tokenArguments(bool isEnable, const std::string& userName,
                                        const std::string& password, const std::string& adminName,
                                        const std::string& adminPassword) {
    return {kSysadminctl, isEnable ? "-secureTokenOn" : "-secureTokenOff",
            userName,     "-password",
            password,     "-adminUser",
            adminName,    "-adminPassword",
            adminPassword};
}
const std::vector<std::size_t> kTokenSecretPositions = {4, 8};

HelperCallOptions tokenCallOptions() {
    HelperCallOptions options;
    options.secretPositions = kTokenSecretPositions;
    return options;
}

}  // namespace

std::optional<std::string> secureTokenChangeMessage(const Result<std::string>& outcome,
                                                    std::optional<int> status,
                                                    const std::string& targetUserName) {
    if (!outcome) {
        return outcome.error().description;
    }
    const std::string& output = outcome.value();
    const std::array<std::pair<std::string, const char*>, 3> refusals = {{
        {"Incorrect password for user " + targetUserName,
         " due to an incorrect password for the target user account."},
        {"Operation is not permitted without secure token unlock.",
         " due to an incorrect admin username/password."},
        {"Authentication server refused operation because the current credentials are not "
         "authorized for the requested operation",
         " as the specified admin account does not have the Secure Token enabled."},
    }};
    for (const auto& [text, ending] : refusals) {
        if (output.find(text) != std::string::npos) {
            return "Failed to enable/disable the Secure Token for user " + targetUserName + ending;
        }
    }
    if (detail::programWasNotRun(status)) {
        return output;
    }
    return std::nullopt;
}

void UserManager::checkSecureTokenStatus(const std::string& forUser,
                                         std::function<void(std::string)> completion) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completion(std::string(detail::kInvalidShellCommand));
        return;
    }
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_INFO("Utility checkUsersSecureTokenStatus Error: " + proxy.error().description);
        completion(proxy.error().description);
        return;
    }
    proxy.value()->executeScriptAt(
        {kSysadminctl, "-secureTokenStatus", forUser},
        [self = *this, completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            self.logOutput("Utility checkUsersSecureTokenStatus Output: " +
                           describeResult(outcome));
            completion(outcome ? outcome.value() : outcome.error().description);
        });
}

void UserManager::enableSecureToken(const std::string& username, const std::string& password,
                                    std::function<void(bool)> completion) const {
    const auto adminPassword = environment_.cachedServiceAccountPassword
                                   ? environment_.cachedServiceAccountPassword()
                                   : std::nullopt;
    if (!adminPassword) {
        LOG_ERROR("Service account password is nil.");
        completion(false);
        return;
    }
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_ERROR("Error : " + proxy.error().description);
        completion(false);
        return;
    }
    proxy.value()->executeScriptAt(
        tokenArguments(true, username, password, kServiceAccountUserName, *adminPassword),
        [username, completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("SecureToken enabled for user " + username + ": " + describeResult(outcome));
            // A refusal of the tool is no token: the rotation must not believe the account has one.
            if (const auto message =
                    secureTokenChangeMessage(outcome, reply.exitStatus, username)) {
                LOG_ERROR("Error enabling SecureToken for user " + username + ": " + *message);
                completion(false);
                return;
            }
            LOG_INFO("SecureToken enabled successfully for user " + username);
            completion(true);
        },
        tokenCallOptions());
}

void UserManager::changeSecureTokenStatus(bool isEnable, const std::string& targetUserName,
                                          const std::string& targetPassword,
                                          const std::string& adminUserName,
                                          const std::string& adminPassword,
                                          MessageCompletion completionHandler) const {
    const auto proxy = proxyOrFail(completionHandler);
    if (!proxy) {
        return;
    }
    proxy->executeScriptAt(
        tokenArguments(isEnable, targetUserName, targetPassword, adminUserName, adminPassword),
        [targetUserName, completionHandler](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("SecureToken status changed for user " + targetUserName +
                     " with result: " + describeResult(outcome));
            if (!outcome) {
                LOG_ERROR("Error enabling SecureToken for user " + targetUserName + ": " +
                          outcome.error().description);
            }
            auto message = secureTokenChangeMessage(outcome, reply.exitStatus, targetUserName);
            if (!message) {
                LOG_INFO("SecureToken enabled successfully for user " + targetUserName);
            }
            completionHandler(std::move(message));
        },
        tokenCallOptions());
}

void UserManager::handleChangeSecureTokenStatus(
    const DjSecureTokenStatusModel& param, std::function<void(bool, std::string)> answer) const {
    LOG_INFO("Received MACOS_MANAGE_SECURE_TOKEN for Dynamic job");
    const bool isEnable = param.action == "Enable";
    const std::string userName = param.userName;
    const std::string password = param.password;
    // The change's outcome is the job's one answer.
    auto changeWith = [self = *this, isEnable, userName, password, answer](
                          const std::string& adminName, const std::string& adminPassword) {
        self.changeSecureTokenStatus(
            isEnable, userName, password, adminName, adminPassword,
            [userName, answer](const std::optional<std::string>& message) {
                if (message) {
                    answer(false, *message);
                } else {
                    answer(true,
                           "Secure Token status update is successful for the user " + userName);
                }
            });
    };
    // The job's administrator and the service account are never combined.
    if (param.adminUserName && !param.adminUserName->empty() && param.adminPassword &&
        !param.adminPassword->empty()) {
        changeWith(*param.adminUserName, *param.adminPassword);
        return;
    }
    auto account =
        environment_.serviceAccount ? environment_.serviceAccount : ServiceAccountService::shared();
    account->loadState([account, changeWith, answer](std::optional<ServiceAccountState> state) {
        const std::string failed = "Secure token status change failed as the Service Account";
        if (state && state->status == ServiceAccountStatus::disabled) {
            answer(false, failed + " is Disable on the target device.");
            return;
        }
        if (!state || state->status != ServiceAccountStatus::successwithsecuretoken) {
            answer(false, failed + " is not available on the target device.");
            return;
        }
        account->getServiceAccountPassword(
            [changeWith, answer, failed](std::optional<std::string> stored) {
                if (!stored || stored->empty()) {
                    answer(false, failed + " Password is not available on the target device.");
                    return;
                }
                changeWith(kServiceAccountUserName, *stored);
            });
    });
}

}  // namespace corvane
