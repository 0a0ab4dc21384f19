#include <iostream>
#include <span>
#include <utility>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/accounts/UserManagerLimits.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

// The local accounts reported to the server, and the accounts logged in now.
namespace corvane {

namespace {

using account_names::kUserDetailsScript;
// A program that exists on Linux under the same path, so it runs from there.
constexpr const char* kUsersProgram = "/usr/bin/users";

// Until the password rotation binds its configuration, no account is managed.
class NoManagedAccounts : public ManagedAccountSource {
  public:
    std::vector<std::string> managedUserNames() const override { return {}; }
};

// A script that did not run, or ended in failure, has no list to give, whatever it printed: the
// failure carries its own words (for a missing script the helper's "env: ...: No such file or
// directory"), so that the server is told what went wrong.
Error userDetailsFailure(const std::string& output, int status) {
    const std::string said(StringUtil::trimmed(output));
    std::string description =
        said.empty() ? "UserDetails.sh exited with status " + std::to_string(status) : said;
    return Error{detail::programWasNotRun(status) ? "Script File Missing" : "UserDetails.sh",
                 status, std::move(description)};
}

}  // namespace

std::vector<std::string> loggedInUserNames(std::string_view output) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = output.find_first_not_of(kSpace, at)) != std::string_view::npos) {
        const std::size_t end = std::min(output.find_first_of(kSpace, at), output.size());
        names.emplace_back(output.substr(at, end - at));
        at = end;
    }
    return names;
}

void UserManager::getUserData(std::function<void(Result<std::string>)> completionHandler) const {
    if (!Utility::isExecutableCommand(environment_.envProgram)) {
        completionHandler(Error{"InvalidShellCommand", 0, "Invalid shell command"});
        return;
    }
    auto proxy = helperProxy();
    if (!proxy) {
        LOG_INFO("Error: " + proxy.error().description);
        completionHandler(proxy.error());
        return;
    }
    std::shared_ptr<const ManagedAccountSource> managed = environment_.managedAccounts;
    if (!managed) {
        managed = std::make_shared<NoManagedAccounts>();
    }
    proxy.value()->executeScriptAt(
        {paths::resolve(kUserDetailsScript).string()},
        [managed, completionHandler](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            if (!outcome) {
                completionHandler(outcome.error());
                return;
            }
            if (reply.exitStatus.value_or(0) != 0) {
                completionHandler(userDetailsFailure(outcome.value(), *reply.exitStatus));
                return;
            }
            // A missing script's "No such file or directory" is read as such by the parser.
            Utility::parseUserDetailsOutput(outcome.value(), *managed, completionHandler);
        });
}

void UserManager::sendJobDataInXMLToServer(const std::string& dataToSend,
                                           const std::string& msgType,
                                           const std::string& dJobIdValue) const {
    LOG_INFO("called with for job  " + msgType + " ");
    const std::string deviceId = environment_.deviceId
                                     ? environment_.deviceId()
                                     : Utility::getValue(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>");
    xml.startElement("Request");
    xml.startElement("MsgType").appendText(msgType).endElement();
    xml.startElement("DeviceID").appendText(deviceId).endElement();
    xml.startElement("DJobID").appendText(dJobIdValue).endElement();
    xml.startElement("UserList").appendText(dataToSend).endElement();
    xml.endElement();
    auto post = environment_.post;
    if (!post) {
        post = [](const std::string& endpoint, const std::string& body, const std::string& source,
                  std::function<void(Result<std::string>)> completion) {
            MDMService::shared().post(endpoint, body, source, std::move(completion));
        };
    }
    post(MDMService::kDeviceServicesEndpoint, xml.build(),
         "sendJobDataInXMLToServer(dataToSend:msgType:dJobIdValue:)",
         [](const Result<std::string>& reply) {
             if (reply) {
                 LOG_INFO("Ack: " + reply.value());
             } else {
                 LOG_ERROR("error=" + reply.error().description);
             }
         });
}

std::vector<std::string> UserManager::getLoggedInUsers() const {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {environment_.usersProgram.empty() ? std::string(kUsersProgram)
                                                           : environment_.usersProgram};
    request.discardErrorOutput = true;
    request.timeout = user_manager_limits::kUsersToolTimeout;
    const auto run = runner.run(request);
    if (!run) {
        std::cout << "Error running users command: " << run.error().description << std::endl;
        return {};
    }
    const std::string& output = run.value().output;
    if (!isValidUtf8(
            std::span(reinterpret_cast<const unsigned char*>(output.data()), output.size()))) {
        return {};
    }
    return loggedInUserNames(output);
}

}  // namespace corvane
