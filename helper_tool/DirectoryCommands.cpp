#include "helper_tool/DirectoryCommands.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/dispatch/Clock.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::helper {

namespace {

constexpr const char* kDirectoryLogPrefix = "VornCommandLineHelper Helper directory: ";
constexpr std::string_view kDscl = "dscl";
constexpr std::string_view kSysadminctl = "sysadminctl";
constexpr std::string_view kUsersPrefix = "/Users/";
constexpr int kToolSucceeded = 0;
constexpr int kToolFailed = 1;
// The options of sysadminctl whose value is a password.
constexpr std::array<std::string_view, 3> kPasswordOptions = {"-adminPassword", "-newPassword",
                                                              "-password"};
constexpr std::array<std::string_view, 3> kSecureTokenVerbs = {"-secureTokenStatus",
                                                               "-secureTokenOn", "-secureTokenOff"};

helper_protocol::Reply toolReply(std::string output, int status) {
    helper_protocol::Reply result;
    result.output = std::move(output);
    result.exitStatus = status;
    return result;
}

// The directory of the root folder, with chpasswd run on a runner of its own.
directory::Directory& localDirectory() {
    static process::SystemProcessRunner runner(Clock::system());
    static directory::UserDatabaseDirectory machine({}, runner, directory::kDirectoryToolTimeout);
    return machine;
}

directory::DirectoryResult<std::shared_ptr<directory::Node>> openNode() {
    return localDirectory().openLocalNode(directory::Session::standard);
}

template <typename Range>
bool contains(const Range& range, std::string_view value) {
    return std::find(range.begin(), range.end(), value) != range.end();
}

// A bare attribute name ("hint") is the account's native attribute of that name, as the tool
// would create it.
std::string nativeName(const std::string& attribute) {
    if (attribute.starts_with("dsAttrType")) {
        return attribute;
    }
    return std::string(directory::kNativePrefix) + attribute;
}

helper_protocol::Reply serveDscl(const std::vector<std::string>& arguments) {
    if (arguments.size() < 5 || arguments[1] != "." || arguments[2] != "-create" ||
        !arguments[3].starts_with(kUsersPrefix)) {
        return toolReply("dscl: this form of the command is not available on this system\n",
                         kToolFailed);
    }
    const std::string name = arguments[3].substr(kUsersPrefix.size());
    auto node = openNode();
    if (!node) {
        return toolReply("dscl: " + node.error().description + "\n", kToolFailed);
    }
    auto record = node.value()->recordWithName(directory::RecordType::users, name);
    if (!record) {
        return toolReply("dscl: " + record.error().description + ": " + name + "\n", kToolFailed);
    }
    const std::vector<std::string> values(arguments.begin() + 5, arguments.end());
    auto written = record.value()->setValues(nativeName(arguments[4]), values);
    if (!written) {
        return toolReply("dscl: " + written.error().description + "\n", kToolFailed);
    }
    return toolReply("", kToolSucceeded);
}

// The value of each "-option value" pair.
std::map<std::string, std::string> optionValues(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> values;
    for (std::size_t at = 1; at + 1 < arguments.size(); at += 2) {
        values.emplace(arguments[at], arguments[at + 1]);
    }
    return values;
}

// The texts hold the markers the agent reads from the tool's output: an unknown account, refused
// credentials, a failed change.
helper_protocol::Reply servePasswordReset(const std::vector<std::string>& arguments) {
    auto options = optionValues(arguments);
    const std::string admin = options["-adminUser"];
    const std::string target = options["-resetPasswordFor"];
    if (admin.empty() || target.empty() || !options.contains("-adminPassword") ||
        !options.contains("-newPassword")) {
        return toolReply(
            "sysadminctl: -resetPasswordFor needs -adminUser, -adminPassword and "
            "-newPassword\n",
            kToolFailed);
    }
    auto node = openNode();
    if (!node) {
        return toolReply(
            "sysadminctl: Failed to change the password: " + node.error().description + "\n",
            kToolFailed);
    }
    auto record = node.value()->recordWithName(directory::RecordType::users, target);
    if (!record) {
        return toolReply("sysadminctl: eDSUnknownNodeName: no account " + target + "\n",
                         kToolFailed);
    }
    if (auto accepted = node.value()->setCredentials(admin, options["-adminPassword"]); !accepted) {
        return toolReply(
            "sysadminctl: Permission denied: the credentials of " + admin + " were not accepted\n",
            kToolFailed);
    }
    if (auto changed = record.value()->changePassword(options["-newPassword"]); !changed) {
        return toolReply("sysadminctl: Failed to change the password for " + target + ": " +
                             changed.error().description + "\n",
                         kToolFailed);
    }
    return toolReply("", kToolSucceeded);
}

helper_protocol::Reply serveSysadminctl(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2 && contains(kSecureTokenVerbs, arguments[1])) {
        helper_protocol::Reply refused;
        refused.error = Error{
            std::string(directory::kErrorDomain), directory::toolMissing,
            "Linux has no secure token: " + arguments[1] + " cannot be served on this system."};
        return refused;
    }
    if (contains(arguments, "-resetPasswordFor")) {
        return servePasswordReset(arguments);
    }
    return toolReply("sysadminctl: this form of the command is not available on this system\n",
                     kToolFailed);
}

}  // namespace

std::optional<helper_protocol::Reply> serveDirectoryCommand(const Invocation& invocation) {
    const auto& arguments = invocation.arguments;
    if (arguments.empty() || (arguments[0] != kDscl && arguments[0] != kSysadminctl)) {
        return std::nullopt;
    }
    std::vector<std::size_t> secret = invocation.secretPositions;
    for (std::size_t at = 1; at + 1 < arguments.size(); ++at) {
        if (contains(kPasswordOptions, arguments[at])) {
            secret.push_back(at + 1);
        }
    }
    systemlog::info(std::string(kDirectoryLogPrefix) + "serving " +
                    helper_protocol::renderArguments(arguments, secret));
    helper_protocol::Reply result =
        arguments[0] == kDscl ? serveDscl(arguments) : serveSysadminctl(arguments);
    const std::string outcome =
        result.error
            ? result.error->description
            : "status " + std::to_string(result.exitStatus.value_or(0)) + ", output: " +
                  helper_protocol::maskSecrets(result.output.value_or(""), arguments, secret);
    systemlog::info(std::string(kDirectoryLogPrefix) + arguments[0] + " ended: " + outcome);
    return result;
}

}  // namespace corvane::helper
