#include "helper_tool/KeychainCommands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/keychain/KeychainFile.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::helper {

namespace {

constexpr const char* kLogPrefix = "VornCommandLineHelper Helper keychain: ";
constexpr const char* kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.";

// Exit statuses of the tool.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kItemNotFound = 44;
constexpr int kDuplicateItem = 45;

enum class Verb { add, find, remove };

struct Command {
    Verb verb = Verb::find;
    std::string verbName;
    keychain::ItemQuery query;
    std::optional<std::string> password;  // add: the value after -w
    bool printPassword = false;           // find: -w
    bool update = false;                  // add: -U
    std::string keychainPath;
    std::optional<std::size_t> passwordPosition;
    std::string usageError;  // set when the options are not understood
};

std::optional<Verb> verbNamed(const std::string& name) {
    if (name == "add-generic-password") {
        return Verb::add;
    }
    if (name == "find-generic-password") {
        return Verb::find;
    }
    if (name == "delete-generic-password") {
        return Verb::remove;
    }
    return std::nullopt;
}

// The command, when the vector is one the helper serves.
std::optional<Command> parse(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3 || arguments[0] != "security") {
        return std::nullopt;
    }
    const auto verb = verbNamed(arguments[1]);
    if (!verb) {
        return std::nullopt;
    }
    Command command;
    command.verb = *verb;
    command.verbName = arguments[1];
    std::vector<std::size_t> positionals;
    for (std::size_t at = 2; at < arguments.size(); ++at) {
        const std::string& token = arguments[at];
        const bool hasValue = at + 1 < arguments.size();
        if (token == "-a" || token == "-s") {
            if (!hasValue) {
                command.usageError = "option " + token + " requires a value";
                continue;
            }
            (token == "-a" ? command.query.account : command.query.service) = arguments[++at];
        } else if (token == "-w" && command.verb == Verb::add) {
            if (!hasValue) {
                command.usageError = "option -w requires a value";
                continue;
            }
            command.passwordPosition = ++at;
            command.password = arguments[at];
        } else if (token == "-w" && command.verb == Verb::find) {
            command.printPassword = true;
        } else if (token == "-U" && command.verb == Verb::add) {
            command.update = true;
        } else if (!token.empty() && token.front() == '-') {
            command.usageError = "unknown option " + token;
        } else {
            positionals.push_back(at);
        }
    }
    if (positionals.empty() || positionals.back() != arguments.size() - 1 ||
        arguments.back().empty() || arguments.back().front() != '/' ||
        (command.verb == Verb::find && !command.printPassword)) {
        return std::nullopt;
    }
    if (positionals.size() > 1) {
        command.usageError = "only one keychain may be named";
    }
    command.keychainPath = arguments.back();
    return command;
}

helper_protocol::Reply reply(std::string output, int status) {
    helper_protocol::Reply result;
    result.output = std::move(output);
    result.exitStatus = status;
    return result;
}

helper_protocol::Reply failureReply(const Command& command, const Error& error) {
    const auto kind = static_cast<keychain::Failure>(error.code);
    if (kind == keychain::Failure::itemNotFound) {
        return reply(std::string(kNotFound) + "\n", kItemNotFound);
    }
    if (kind == keychain::Failure::duplicateItem) {
        return reply("security: SecKeychainItemCreateFromContent (" + command.keychainPath +
                         "): " + error.description + "\n",
                     kDuplicateItem);
    }
    return reply("security: " + error.description + "\n", kFailure);
}

helper_protocol::Reply run(const Command& command) {
    if (!command.usageError.empty()) {
        return reply("security: " + command.verbName + ": " + command.usageError + "\n", kUsage);
    }
    keychain::KeychainFile file(paths::resolve(command.keychainPath),
                                paths::resolve(keychain::kKeyFilePath));
    switch (command.verb) {
        case Verb::add: {
            auto added = file.addGenericPassword(command.query.account.value_or(""),
                                                 command.query.service.value_or(""),
                                                 command.password.value_or(""), command.update);
            return added ? reply("", kSuccess) : failureReply(command, added.error());
        }
        case Verb::find: {
            auto found = file.findGenericPassword(command.query);
            return found ? reply(found.value() + "\n", kSuccess)
                         : failureReply(command, found.error());
        }
        case Verb::remove: {
            auto removed = file.deleteGenericPassword(command.query);
            return removed ? reply("", kSuccess) : failureReply(command, removed.error());
        }
    }
    return reply("", kFailure);
}

}  // namespace

std::optional<helper_protocol::Reply> serveKeychainCommand(const Invocation& invocation) {
    const auto command = parse(invocation.arguments);
    if (!command) {
        return std::nullopt;
    }
    std::vector<std::size_t> secret = invocation.secretPositions;
    if (command->passwordPosition) {
        secret.push_back(*command->passwordPosition);
    }
    const std::string rendered = helper_protocol::renderArguments(invocation.arguments, secret);
    systemlog::info(std::string(kLogPrefix) + "serving " + rendered);
    helper_protocol::Reply result = run(*command);
    const bool revealsValue = command->verb == Verb::find && result.exitStatus == kSuccess;
    const std::string output = revealsValue
                                   ? "****"
                                   : helper_protocol::maskSecrets(result.output.value_or(""),
                                                                  invocation.arguments, secret);
    systemlog::info(std::string(kLogPrefix) + command->verbName + " ended with status " +
                    std::to_string(result.exitStatus.value_or(0)) + ", output: " + output);
    return result;
}

}  // namespace corvane::helper
