#include "Corvane_Agent/login_plugin/OSLoginSetup.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/AuthRightsHelper.h"
#include "Corvane_Agent/login_plugin/LoginPluginLimits.h"

namespace corvane::login {

namespace {

constexpr int kMissingProgramStatus = 127;

std::string trueFalse(bool value) {
    return value ? "true" : "false";
}

// The helper's own report of a program it could not find ("env: NAME: No such file or
// directory"), which arrives as output like any script's.
bool programWasMissing(const HelperScriptReply& reply) {
    return reply.exitStatus == kMissingProgramStatus && reply.output &&
           reply.output->find("No such file or directory") != std::string::npos;
}

}  // namespace

void OSLoginSetup::setupOSConfiguration(bool enable, int retryCount) {
    LOG_INFO("[AUTH] OS Login Setup needs to add: " + trueFalse(enable) +
             " Retry Count: " + std::to_string(retryCount));
    if (!c_.glimtData->beginOSLoginOperation(enable)) {
        LOG_INFO(std::string("[AUTH] OS Login ") + (enable ? "enable" : "disable") +
                 " already in progress. Skipping new request.");
        return;
    }
    if (retryCount > limits::kOSLoginMaxRetryCount) {
        LOG_INFO("[AUTH] Maximum retry attempts to for " + trueFalse(enable) +
                 " OS Login Setup reached (" + std::to_string(retryCount) + ")");
        LOG_INFO("[AUTH] Skipping setup and removing authrights if any");
        if (AuthRightsHelper::resetRights(*c_.rights)) {
            removePlugin(0, false);
        }
        c_.glimtData->endOSLoginOperation(std::nullopt);
        return;
    }
    if (!enable) {
        c_.hideIDPUserRecords();
    }
    std::vector<std::string> arguments{"sudo", c_.scriptPath, enable ? "-i" : "-re"};
    const bool sent =
        send(std::move(arguments), "[AUTH] Error setupOSConfiguration: ",
             [self = shared_from_this(), enable, retryCount](HelperScriptReply reply) {
                 const auto result = textReplyResult(reply);
                 self->postLine("[AUTH] Output setupOSConfiguration: " + describeResult(result));
                 if (!result) {
                     LOG_INFO("[AUTH] Output setupOSConfiguration: " + result.error().description);
                 }
                 // Cleared before the next step: the flag covers the script's run only.
                 self->c_.glimtData->endOSLoginOperation(enable);
                 if (enable) {
                     self->checkForOSloginSetup(true, retryCount);
                 } else {
                     self->removePlugin(retryCount, true);
                 }
             });
    if (!sent) {
        c_.glimtData->endOSLoginOperation(enable);
    }
}

void OSLoginSetup::checkForOSloginSetup(bool enabled, int retryCount) {
    if (retryCount > limits::kOSLoginMaxRetryCount) {
        LOG_INFO("[AUTH] Maximum retry attempts reached for checkForOSloginSetup.");
        return;
    }
    LOG_INFO("[AUTH] OS Login Setup needs to add: " + trueFalse(enabled));
    std::vector<std::string> arguments{"sudo", c_.scriptPath, "-c", enabled ? "i" : "re"};
    send(std::move(arguments), "[AUTH] Error checkForOSloginSetup: ",
         [self = shared_from_this(), enabled, retryCount](HelperScriptReply reply) {
             const auto result = textReplyResult(reply);
             self->postLine("[AUTH] Output checkForOSloginSetup: " + describeResult(result));
             // A check that failed or never ran says nothing about the set-up: repairing on it
             // would reinstall blindly, and calling it passed would report a failure as success.
             if (!result || programWasMissing(reply)) {
                 LOG_INFO("[AUTH] Output checkForOSloginSetup: " +
                          (result ? result.value() : result.error().description));
                 LOG_INFO("[AUTH] Check could not run, no further action.");
                 return;
             }
             LOG_INFO("[AUTH] Check failed, performing configuration again. resultStr: " +
                      result.value());
             self->handleOSLoginSetupError(enabled, result.value(), retryCount);
         });
}

void OSLoginSetup::removePlugin(int retryCount, bool needToRetry) {
    LOG_INFO("[AUTH] Removing Plugin");
    send({"sudo", "rm", "-rf", c_.bundlePath}, "[AUTH] Error removePlugin: ",
         [self = shared_from_this(), retryCount, needToRetry](HelperScriptReply reply) {
             const auto result = textReplyResult(reply);
             self->postLine("[AUTH] Output removePlugin: " + describeResult(result));
             if (!result) {
                 LOG_INFO("[AUTH] Output removePlugin: " + result.error().description);
             }
             if (needToRetry) {
                 self->checkForOSloginSetup(false, retryCount);
             }
         });
}

void OSLoginSetup::handleOSLoginSetupError(bool enabled, const std::string& resultStr,
                                           int retryCount) {
    LOG_INFO("[AUTH] Handling OS login setup error for enabled: " + trueFalse(enabled) +
             ", retryCount: " + std::to_string(retryCount) + " error: " + resultStr);
    if (enabled) {
        LOG_INFO("[AUTH] Checking OS login setup again...");
        if (resultStr.find("Plugin missing") != std::string::npos) {
            LOG_INFO("[AUTH] Plugin missing, setting up OS login again...");
            const bool reset = AuthRightsHelper::resetRights(*c_.rights);
            LOG_INFO("[AUTH] Reset rights result: " + trueFalse(reset));
            setupOSConfiguration(true, retryCount + 1);
            return;
        }
        LOG_INFO("[AUTH] OS login setup is present.");
        if (AuthRightsHelper::verifyRights(*c_.rights)) {
            LOG_INFO("[AUTH] Rights verification passed.");
            return;
        }
        LOG_INFO("[AUTH] Rights verification failed, resetting rights...");
        AuthRightsHelper::resetRights(*c_.rights);
        setupOSConfiguration(true, retryCount + 1);
        return;
    }
    if (resultStr.find("Removal looks good") != std::string::npos) {
        LOG_INFO("[AUTH] Removed OS login setup successfully.");
        return;
    }
    LOG_INFO("[AUTH] Failed to remove OS login setup, retrying...");
    setupOSConfiguration(false, retryCount + 1);
    const bool reset = AuthRightsHelper::resetRights(*c_.rights);
    LOG_INFO("[AUTH] Reset rights result: " + trueFalse(reset));
}

bool OSLoginSetup::send(std::vector<std::string> arguments, const std::string& errorLine,
                        std::function<void(HelperScriptReply)> then) {
    auto remote = c_.helper().getRemote();
    if (!remote) {
        LOG_INFO(errorLine + remote.error().description);
        return false;
    }
    HelperCallOptions options;
    options.timeout = limits::kOSLoginScriptTimeout;
    remote.value()->executeScriptAt(std::move(arguments), std::move(then), options);
    return true;
}

void OSLoginSetup::postLine(std::string line) {
    c_.postToMain([line = std::move(line)] { LOG_INFO(line); });
}

}  // namespace corvane::login
