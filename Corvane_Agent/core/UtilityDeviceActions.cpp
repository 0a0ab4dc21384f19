#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Corvane_Agent/core/KeepAwake.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/paths/Paths.h"
#include "shared/HelperProtocol.h"

namespace corvane {

namespace {

constexpr std::string_view kDeviceEventsScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/DeviceEvents.sh";
constexpr std::string_view kStopAgentCaffeinationScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/StopAgentCaffeination.sh";

const std::vector<std::string> kCompanyPortalArguments = {
    "open", "/Applications/Company Portal.app", "--args", "-r"};

using StringUtil::contains;

// A completion that may be absent.
void complete(const Utility::MessageCompletion& completion, std::optional<std::string> message) {
    if (completion) {
        completion(std::move(message));
    }
}

// A run's answer to a caller that wants nothing when the program ran and a message otherwise: the
// helper's error, or the output of a program that did not run or printed `failureMark`.
auto failureMessage(Utility::MessageCompletion completion, std::string_view failureMark = {}) {
    return [completion = std::move(completion), failureMark](Result<std::string> outcome,
                                                             std::optional<int> status) {
        if (!outcome) {
            complete(completion, outcome.error().description);
        } else if ((!failureMark.empty() && contains(outcome.value(), failureMark)) ||
                   detail::programWasNotRun(status)) {
            complete(completion, outcome.value());
        } else {
            complete(completion, std::nullopt);
        }
    };
}

}  // namespace

void Utility::performDeviceActivity(const std::string& action, const std::string& time,
                                    MessageCompletion completionHandler) {
    detail::PrivilegedRun run{
        .name = "performDeviceActivity",
        .outputPrefix = "Output performDeviceActivity : ",
        .guard = std::nullopt,
        .arguments = {paths::resolve(kDeviceEventsScript).string(), "-a", action, "-t", time},
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(
        envProgram_, neighbours().helper, std::move(run),
        [completionHandler](Result<std::string> outcome, std::optional<int> status) {
            if (!outcome) {
                complete(completionHandler, outcome.error().description);
            } else if (contains(outcome.value(), "DeviceEvents.sh: No such file")) {
                complete(completionHandler, "Something went wrong");
            } else if (status.value_or(0) != 0) {
                // The script exits with a status other than 0 when the action did not happen.
                const auto output = StringUtil::trimmed(outcome.value());
                complete(completionHandler, output.empty() ? "DeviceEvents.sh exited with status " +
                                                                 std::to_string(*status)
                                                           : std::string(output));
            } else {
                complete(completionHandler, std::nullopt);
            }
        });
}

std::optional<std::string> Utility::whyDeviceActivityCannotRun() const {
    if (!isExecutableCommand(envProgram_)) {
        return std::string(detail::kInvalidShellCommand);
    }
    const std::string script = paths::resolve(kDeviceEventsScript).string();
    if (::access(script.c_str(), X_OK) != 0) {
        const int error = errno;
        return "env: " + script + ": " + std::generic_category().message(error);
    }
    return std::nullopt;
}

void Utility::caffineateApp(const std::string& rowId, MessageCompletion completionHandler) {
    allTransferJobPassedDict_.set(rowId, true);
    const std::string pid = std::to_string(::getpid());
    detail::PrivilegedRun run{
        .name = "caffeinateApp",
        .outputPrefix = "Output caffeinateApp: ",
        .guard = std::nullopt,
        .arguments = keepAwakeArguments(pid),
        .timeout = utility_limits::kKeepAwakeWaitTimeout,
    };
    detail::runPrivileged(envProgram_, neighbours().helper, std::move(run),
                          failureMessage(std::move(completionHandler)));
}

void Utility::removeAppCaffeination(MessageCompletion completionHandler) {
    detail::PrivilegedRun run{
        .name = "cafinateApp",
        .outputPrefix = "Output cafinateApp: ",
        .guard = std::nullopt,
        .arguments = {paths::resolve(kStopAgentCaffeinationScript).string()},
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(envProgram_, neighbours().helper, std::move(run),
                          failureMessage(std::move(completionHandler)));
}

void Utility::checkAndRemoveAppCaffeinationOfFileTransferJob() {
    if (!allTransferJobPassedDict_.isEmpty()) {
        return;
    }
    removeAppCaffeination([](std::optional<std::string> message) {
        if (message) {
            LOG_INFO("App Caffeination removal failed with error " + *message);
        } else {
            LOG_INFO("App Caffeination removed as no file transfer job found");
        }
    });
}

void Utility::openCompanyPortalAppForConditionalAccess(MessageCompletion completionHandler) {
    if (!isExecutableCommand(envProgram_)) {
        complete(completionHandler, std::string(detail::kInvalidShellCommand));
        return;
    }
    LOG_INFO("openCompanyPortalAppForConditionalAccess-> path",
             helper_protocol::renderArguments(kCompanyPortalArguments, {}));
    detail::PrivilegedRun run{
        .name = "",
        .outputPrefix = "Output : ",
        .guard = std::nullopt,
        .arguments = kCompanyPortalArguments,
        .timeout = utility_limits::kPrivilegedScriptTimeout,
    };
    detail::runPrivileged(envProgram_, neighbours().helper, std::move(run),
                          failureMessage(std::move(completionHandler), "not exist"));
}

}  // namespace corvane
