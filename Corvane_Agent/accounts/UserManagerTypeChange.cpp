#include <utility>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/paths/Paths.h"

// Account type changes and the end of a demoted account's elevated shells, run as root by the
// helper.
namespace corvane {

namespace {

constexpr std::string_view kUserTypeChangeScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UserTypeChange.sh";

}  // namespace

std::optional<std::string> userTypeChangeMessage(const Result<std::string>& outcome,
                                                 std::optional<int> status) {
    if (!outcome) {
        return outcome.error().description;
    }
    const std::string& output = outcome.value();
    if (output.find("not exist") != std::string::npos ||
        output.find("UserTypeChange.sh: No such file") != std::string::npos) {
        return output;
    }
    // A script that ended in failure changed nothing, whatever it printed.
    return detail::failedScriptOutput(output, status);
}

std::shared_ptr<HelperProtocol> UserManager::proxyOrFail(
    const MessageCompletion& completionHandler) const {
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_ERROR("Error : " + proxy.error().description);
        completionHandler(proxy.error().description);
        return nullptr;
    }
    return proxy.value();
}

void UserManager::changeUserTypeRunScriptCommand(const std::string& userNamesStringStandard,
                                                 const std::string& userNamesStringAdmin,
                                                 MessageCompletion completionHandler) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completionHandler(std::string(detail::kInvalidShellCommand));
        return;
    }
    if (userNamesStringStandard.empty() && userNamesStringAdmin.empty()) {
        completionHandler("No userName recieved.");
        return;
    }
    std::vector<std::string> arguments{paths::resolve(kUserTypeChangeScript).string()};
    if (!userNamesStringStandard.empty()) {
        arguments.insert(arguments.end(), {"-s", userNamesStringStandard});
    }
    if (!userNamesStringAdmin.empty()) {
        arguments.insert(arguments.end(), {"-a", userNamesStringAdmin});
    }
    LOG_INFO("changeUserTypeRunScriptCommand-> path", namesText(arguments));
    const auto proxy = proxyOrFail(completionHandler);
    if (!proxy) {
        return;
    }
    proxy->executeScriptAt(
        std::move(arguments),
        [self = *this, userNamesStringStandard, completionHandler](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            self.logOutput(outcome);
            if (!userNamesStringStandard.empty()) {
                self.handleElevatedShellsForUser(userNamesStringStandard);
            }
            completionHandler(userTypeChangeMessage(outcome, reply.exitStatus));
        });
}

void UserManager::killElevatedShellsCommand(const std::string& userNamesString,
                                            MessageCompletion completionHandler) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completionHandler(std::string(detail::kInvalidShellCommand));
        return;
    }
    if (userNamesString.empty()) {
        completionHandler("No userName received.");
        return;
    }
    const auto script = URLUtil(URLUtil::predefined::launchhd).generate({"KillElevatedShells.sh"});
    std::vector<std::string> arguments{script ? script->path() : std::string(), "-u",
                                       userNamesString};
    LOG_INFO("killElevatedShellsCommand -> path", namesText(arguments));
    const auto proxy = proxyOrFail(completionHandler);
    if (!proxy) {
        return;
    }
    proxy->executeScriptAt(std::move(arguments),
                           [self = *this, completionHandler](const HelperScriptReply& reply) {
                               const auto outcome = textReplyResult(reply);
                               self.logOutput(outcome);
                               if (!outcome) {
                                   completionHandler(outcome.error().description);
                               } else if (detail::programWasNotRun(reply.exitStatus)) {
                                   completionHandler(outcome.value());
                               } else {
                                   completionHandler(std::nullopt);
                               }
                           });
}

void UserManager::handleElevatedShellsForUser(const std::string& userNamesString) const {
    killElevatedShellsCommand(
        userNamesString, [userNamesString](const std::optional<std::string>& message) {
            if (message) {
                LOG_ERROR("Resume JIT: Failed to kill elevated shells for " + userNamesString +
                          ": " + *message);
            } else {
                LOG_INFO("Resume JIT: Successfully killed elevated shells for " + userNamesString);
            }
        });
}

}  // namespace corvane
