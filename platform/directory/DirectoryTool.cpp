#include "platform/directory/DirectoryTool.h"

#include <cctype>
#include <chrono>
#include <string>

#include "platform/defaults/PlistFile.h"

namespace corvane::directory {

namespace {

constexpr std::string_view kErrorMarker = "DS Error:";
constexpr std::string_view kMissingKeyMarker = "No such key:";
constexpr int kMissingProgramStatus = 127;

DirectoryError error(int code, std::string description,
                     std::map<std::string, std::string> userInfo = {}) {
    userInfo.emplace("tool", std::string(kDirectoryToolName));
    return DirectoryError{std::string(kErrorDomain), code, std::move(description),
                          std::move(userInfo)};
}

DirectoryError unusable(std::string_view what) {
    return error(invalidName, "Not a usable " + std::string(what));
}

std::string recordPath(RecordType type, std::string_view name) {
    return (type == RecordType::users ? "/Users/" : "/Groups/") + std::string(name);
}

bool isUsableAttribute(std::string_view attribute) {
    if (!isUsableRecordName(attribute) || attribute.front() == '-') {
        return false;
    }
    for (const char c : attribute) {
        if (c == ' ') {
            return false;
        }
    }
    return true;
}

// Interactive words: every ASCII character but letters and digits is escaped, so blanks, quotes
// and backslashes in a password stay inside its word. Line breaks cannot be carried.
std::optional<std::string> escapedWord(std::string_view word) {
    std::string escaped;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        if (byte < 0x80 && std::isalnum(byte) == 0) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

// "DS Error: -14090 (eDSAuthFailed)" -> its line and number; none without such a line.
std::optional<DirectoryError> reportedError(std::string_view output, int status) {
    const std::size_t at = output.find(kErrorMarker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t end = output.find('\n', at);
    const std::string line = trimmed(output.substr(at, end - at));
    int code = toolFailed;
    try {
        code = std::stoi(line.substr(kErrorMarker.size()));
    } catch (const std::exception&) {
    }
    return error(code, line, {{"status", std::to_string(status)}});
}

}  // namespace

DirectoryResult<std::string> DirectoryTool::run(std::vector<std::string> arguments,
                                                std::optional<std::string> input) const {
    process::RunRequest request;
    request.arguments = std::move(arguments);
    request.arguments.insert(request.arguments.begin(), std::string(kDirectoryToolName));
    request.resolution = process::Resolution::likeEnv;
    request.timeout = timeout_;
    request.input = std::move(input);
    auto result = runner_.run(request);
    if (!result) {
        return error(toolFailed, result.error().description);
    }
    const auto& outcome = result.value();
    if (outcome.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
        return error(toolTimedOut, std::string(kDirectoryToolName) + " did not answer within " +
                                       std::to_string(seconds) + " seconds");
    }
    const int status = outcome.termination.status;
    if (!outcome.termination.bySignal && status == kMissingProgramStatus &&
        outcome.output.starts_with("env: ")) {
        return error(toolMissing, trimmed(outcome.output));
    }
    if (auto reported = reportedError(outcome.output, status)) {
        return *reported;
    }
    if (outcome.output.starts_with(kMissingKeyMarker)) {
        return error(attributeNotFound, trimmed(outcome.output));
    }
    if (outcome.termination.bySignal || status != 0) {
        return error(
            toolFailed,
            std::string(kDirectoryToolName) + " failed with status " + std::to_string(status),
            {{"status", std::to_string(status)}});
    }
    return outcome.output;
}

DirectoryResult<AttributeValues> DirectoryTool::readValues(RecordType type, std::string_view name,
                                                           std::string_view attribute) const {
    if (!isUsableRecordName(name)) {
        return unusable("record name");
    }
    if (!isUsableAttribute(attribute)) {
        return unusable("attribute name");
    }
    auto output =
        run({"-plist", ".", "-read", recordPath(type, name), std::string(attribute)}, std::nullopt);
    if (!output) {
        return output.error();
    }
    auto plist = parsePlist(output.value());
    const auto* entries = plist ? plist.value().getIf<PlistDictionary>() : nullptr;
    if (entries == nullptr) {
        return error(toolFailed, "Unreadable answer of " + std::string(kDirectoryToolName));
    }
    const auto entry = entries->find(std::string(attribute));
    const auto* listed = entry != entries->end() ? entry->second.getIf<PlistArray>() : nullptr;
    if (listed == nullptr) {
        return error(attributeNotFound, "No such key: " + std::string(attribute));
    }
    AttributeValues values;
    for (const auto& item : *listed) {
        if (const auto* text = item.getIf<std::string>()) {
            values.emplace_back(*text);
        } else if (const auto* data = item.getIf<PlistData>()) {
            values.emplace_back(*data);
        } else {
            return error(toolFailed, "Unreadable answer of " + std::string(kDirectoryToolName));
        }
    }
    return values;
}

DirectoryStatus DirectoryTool::runCommands(std::vector<CommandLine> commands,
                                           const std::optional<Credentials>& credentials) const {
    if (credentials) {
        commands.insert(commands.begin(), {"auth", credentials->user, credentials->password});
    }
    std::string input;
    for (const auto& command : commands) {
        for (std::size_t index = 0; index < command.size(); ++index) {
            const auto word = escapedWord(command[index]);
            if (!word) {
                return unusable("text: it holds a line break or control character");
            }
            input += (index == 0 ? "" : " ") + *word;
        }
        input += '\n';
    }
    auto output = run({"."}, std::move(input));
    if (!output) {
        return output.error();
    }
    return std::monostate{};
}

DirectoryStatus DirectoryTool::authenticate(const Credentials& credentials) const {
    if (!isUsableRecordName(credentials.user)) {
        return unusable("record name");
    }
    return runCommands({}, credentials);
}

DirectoryStatus DirectoryTool::verifyPassword(std::string_view user,
                                              std::string_view password) const {
    if (!isUsableRecordName(user)) {
        return unusable("record name");
    }
    return runCommands({{"authonly", std::string(user), std::string(password)}}, std::nullopt);
}

DirectoryStatus DirectoryTool::setValues(RecordType type, std::string_view name,
                                         std::string_view attribute,
                                         const std::vector<std::string>& values,
                                         const std::optional<Credentials>& credentials) const {
    if (!isUsableRecordName(name)) {
        return unusable("record name");
    }
    if (!isUsableAttribute(attribute)) {
        return unusable("attribute name");
    }
    CommandLine create{"create", recordPath(type, name), std::string(attribute)};
    create.insert(create.end(), values.begin(), values.end());
    return runCommands({std::move(create)}, credentials);
}

DirectoryStatus DirectoryTool::changePassword(std::string_view user, std::string_view newPassword,
                                              const std::optional<Credentials>& credentials) const {
    if (!isUsableRecordName(user)) {
        return unusable("record name");
    }
    return runCommands({{"passwd", recordPath(RecordType::users, user), std::string(newPassword)}},
                       credentials);
}

}  // namespace corvane::directory
