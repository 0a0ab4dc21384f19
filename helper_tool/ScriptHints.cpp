#include "helper_tool/ScriptHints.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "helper_tool/DirectoryCommands.h"
#include "platform/paths/Paths.h"
#include "shared/HelperProtocol.h"

namespace corvane::helper {

namespace {

constexpr std::array<std::string_view, 2> kScriptsWithHints = {"UserCreation.sh",
                                                               "ChangePassword.sh"};

bool isScriptWithHint(const std::string& program) {
    const auto folder = paths::resolve(helper_protocol::kScriptFolderPath);
    for (const auto script : kScriptsWithHints) {
        if (program == (folder / script).string()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> keepScriptHint(const Invocation& invocation) {
    const auto& arguments = invocation.arguments;
    if (arguments.empty() || !isScriptWithHint(arguments.front())) {
        return std::nullopt;
    }
    // Every option of these scripts takes a value, so options and values alternate: a value that
    // reads like an option (a hint "-u") stays a value.
    std::string account;
    std::string hint;
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "-u") {
            account = arguments[i + 1];
        } else if (arguments[i] == "-h") {
            hint = arguments[i + 1];
        }
    }
    if (hint.empty()) {
        return std::nullopt;
    }
    Invocation command;
    command.arguments = {"dscl", ".", "-create", "/Users/" + account, "hint", hint};
    const auto reply = serveDirectoryCommand(command);
    if (reply && reply->exitStatus == 0) {
        return std::nullopt;
    }
    return reply ? reply->output.value_or("") : "the hint command is not served";
}

}  // namespace corvane::helper
