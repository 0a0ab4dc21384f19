#include <utility>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/paths/Paths.h"

// Account creation and deletion through the maintenance scripts, run as root by the helper.
namespace corvane {

namespace {

constexpr std::string_view kUserCreationScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UserCreation.sh";
using account_names::kDeleteUserScript;
constexpr std::string_view kPasswordQualityFailure = "eDSAuthPasswordQualityCheckFailed";
// How the account scripts say that the account went again without the home folder that was there
// before it: the note runs to the end of its line.
constexpr std::string_view kKeptHomeNote = "its home folder ";

// The script's value flags, each followed by one value; the password goes after "-p".
std::vector<std::string> creationArguments(std::string script, const std::string& fullName,
                                           const std::string& userName, const std::string& password,
                                           const std::string& uid, const std::string& accountType,
                                           const std::string& passwordHint) {
    std::vector<std::string> arguments{std::move(script), "-f", fullName, "-u", userName,   "-p",
                                       password,          "-i", uid,      "-t", accountType};
    if (!passwordHint.empty()) {
        arguments.push_back("-h");
        arguments.push_back(passwordHint);
    }
    return arguments;
}
constexpr std::size_t kPasswordPosition = 6;

bool refusedPassword(const Result<std::string>& outcome) {
    return outcome && outcome.value().find(kPasswordQualityFailure) != std::string::npos;
}

// "; " and the script's note of a home folder it kept, or nothing.
std::string keptHomeNote(const std::string& output) {
    const auto at = output.find(kKeptHomeNote);
    if (at == std::string::npos) {
        return {};
    }
    return "; " + output.substr(at, output.find('\n', at) - at);
}

}  // namespace

std::string userCreationMessage(const Result<std::string>& outcome, std::optional<int> status) {
    if (!outcome) {
        return outcome.error().description;
    }
    if (refusedPassword(outcome)) {
        return "Error: " + std::string(kPasswordQualityFailure) + keptHomeNote(outcome.value());
    }
    // A script that ended in failure made no account, whatever it printed.
    return detail::failedScriptOutput(outcome.value(), status).value_or("");
}

std::optional<std::string> userCreationTaskMessage(const Result<std::string>& outcome,
                                                   std::optional<int> status) {
    std::string message = userCreationMessage(outcome, status);
    return message.empty() ? std::nullopt : std::optional(std::move(message));
}

Result<std::shared_ptr<HelperProtocol>> UserManager::helperProxy() const {
    HelperProxySource* helper =
        environment_.helper != nullptr ? environment_.helper : &HelperRemote::shared();
    return helper->getRemote();
}

DispatchQueue& UserManager::mainQueue() const {
    return environment_.mainQueue != nullptr ? *environment_.mainQueue : DispatchQueue::main();
}

void UserManager::logOutput(std::string line) const {
    if (environment_.mainQueue == nullptr) {
        LOG_INFO(line);
        return;
    }
    environment_.mainQueue->async([line = std::move(line)] { LOG_INFO(line); });
}

void UserManager::logOutput(const Result<std::string>& outcome) const {
    logOutput("Output : " + describeResult(outcome));
}

void UserManager::createUser(const MacUser& user, CreationCompletion completion) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completion(std::nullopt, std::string(detail::kInvalidShellCommand));
        return;
    }
    const std::string uid =
        user.uid ? *user.uid : std::to_string(UserManager(environment_).getNextUid());
    const auto script = URLUtil(URLUtil::predefined::launchhd).generate({"UserCreation.sh"});
    auto arguments = creationArguments(
        script ? script->path() : std::string(), user.displayName.value_or(""), user.username,
        user.password.value_or(""), uid, user.isAdminUser ? "Administrator" : "Standard",
        user.passwordHint.value_or(""));
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_ERROR("Error : " + proxy.error().description);
        completion(std::nullopt, proxy.error().description);
        return;
    }
    HelperCallOptions options;
    options.secretPositions = {kPasswordPosition};
    proxy.value()->executeScriptAt(
        std::move(arguments),
        [user, completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Created user " + user.username + ": " + describeResult(outcome));
            completion(user, userCreationMessage(outcome, reply.exitStatus));
        },
        options);
}

void UserManager::createUserTask(const std::string& newFullName, const std::string& newUserName,
                                 const std::string& newUserPassword, const std::string& accountType,
                                 const std::string& passwordHint,
                                 MessageCompletion completionHandler) const {
    if (UserManager(environment_).userExistsUsingOpenDirectory(newUserName)) {
        const std::string message = "User '" + newUserName + "' already exists.";
        LOG_INFO(message);
        completionHandler(message);
        return;
    }
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completionHandler(std::string(detail::kInvalidShellCommand));
        return;
    }
    auto arguments = creationArguments(
        paths::resolve(kUserCreationScript).string(), newFullName, newUserName, newUserPassword,
        std::to_string(UserManager(environment_).getNextUid()), accountType, passwordHint);
    auto grantPassword = environment_.secureTokenGrantPassword;
    if (!grantPassword) {
        grantPassword = [](std::function<void(std::optional<std::string>)> done) {
            ServiceAccountService::shared()->getServiceAccountPasswordIfReady(
                [done](bool ready, std::optional<std::string> password) {
                    done(ready ? std::move(password) : std::nullopt);
                });
        };
    }
    // The manager holds no state, so the continuation carries a copy of it.
    grantPassword([self = UserManager(environment_), arguments = std::move(arguments),
                   completionHandler](std::optional<std::string> password) mutable {
        HelperCallOptions options;
        options.secretPositions = {kPasswordPosition};
        if (password && !password->empty()) {
            arguments.insert(arguments.end(),
                             {"-s", "true", "-a", kServiceAccountUserName, "-w", *password});
            options.secretPositions.push_back(arguments.size() - 1);
        }
        auto proxy = self.helperProxy();
        if (!proxy) {
            LOG_INFO("Error : " + proxy.error().description);
            completionHandler(proxy.error().description);
            return;
        }
        proxy.value()->executeScriptAt(
            std::move(arguments),
            [self, completionHandler](const HelperScriptReply& reply) {
                const auto outcome = textReplyResult(reply);
                self.logOutput(outcome);
                completionHandler(userCreationTaskMessage(outcome, reply.exitStatus));
            },
            options);
    });
}

void UserManager::deleteLapsUser(const std::string& username) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        return;
    }
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_INFO("Error : " + proxy.error().description);
        return;
    }
    proxy.value()->executeScriptAt(
        {paths::resolve(kDeleteUserScript).string(), username},
        [self = *this](const HelperScriptReply& reply) { self.logOutput(textReplyResult(reply)); });
}

}  // namespace corvane
