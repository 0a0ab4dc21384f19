#include "platform/directory/DirectoryTool.h"

#include <string.h>

#include <cctype>
#include <chrono>
#include <string>

#include "platform/directory/ShadowPasswords.h"
#include "platform/paths/Paths.h"

namespace corvane::directory {

namespace {

DirectoryError error(int code, std::string description,
                     std::map<std::string, std::string> userInfo = {}) {
    return DirectoryError{std::string(kErrorDomain), code, std::move(description),
                          std::move(userInfo)};
}

DirectoryError unusable(std::string_view what) {
    return error(invalidName, "Not a usable " + std::string(what));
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

// chpasswd reads one "name:password" line: a line break would end the password early and start
// another account's line.
bool fitsOnePasswordLine(std::string_view password) {
    return password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

}  // namespace

AttributeStore DirectoryTool::store() const {
    return AttributeStore(paths::resolve(kAttributeStoreFolder));
}

DirectoryResult<AttributeValues> DirectoryTool::readValues(RecordType type, std::string_view name,
                                                           std::string_view attribute) const {
    if (!isUsableRecordName(name)) {
        return unusable("record name");
    }
    if (type != RecordType::users) {
        return error(attributeNotFound, "No such key: " + std::string(attribute));
    }
    return store().read(name, attribute);
}

DirectoryStatus DirectoryTool::verifyPassword(std::string_view user,
                                              std::string_view password) const {
    if (!isUsableRecordName(user)) {
        return unusable("record name");
    }
    return verifyShadowPassword(sources_.shadowFile.value_or(paths::resolve(kShadowFile)), user,
                                password);
}

DirectoryStatus DirectoryTool::setValues(RecordType type, std::string_view name,
                                         std::string_view attribute,
                                         const std::vector<std::string>& values) const {
    if (!isUsableRecordName(name)) {
        return unusable("record name");
    }
    if (type != RecordType::users || !attribute.starts_with(kNativePrefix)) {
        return error(permissionDenied, "Only native attributes of user records are written here: " +
                                           std::string(attribute));
    }
    return store().write(name, attribute, values);
}

DirectoryStatus DirectoryTool::changePassword(std::string_view user,
                                              std::string_view newPassword) const {
    if (!isUsableRecordName(user) || user.find(':') != std::string_view::npos ||
        user.front() == '-') {
        return unusable("record name");
    }
    if (!fitsOnePasswordLine(newPassword)) {
        return unusable("password: it holds a line break or NUL");
    }
    const std::filesystem::path root = sources_.accountRoot.value_or(paths::rootFolder());
    process::RunRequest request;
    request.arguments = {std::string(kFlockProgram),
                         "-w",
                         std::to_string(kAccountLockWait.count()),
                         "-E",
                         std::to_string(kAccountLockTimedOutStatus),
                         (root / kAccountFilesFolder.substr(1)).string(),
                         std::string(kChpasswdProgram)};
    if (root != "/") {
        request.arguments.insert(
            request.arguments.end(),
            {"--root", root.string(), "-c", std::string(kChpasswdMethodOutsideMachine)});
    }
    request.timeout = timeout_ + kAccountLockWait;
    request.input = std::string(user) + ":" + std::string(newPassword) + "\n";
    auto result = runner_.run(request);
    ::explicit_bzero(request.input->data(), request.input->size());
    if (!result) {
        return error(toolFailed, result.error().description);
    }
    const auto& outcome = result.value();
    if (outcome.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
        return error(toolTimedOut,
                     "chpasswd did not answer within " + std::to_string(seconds) + " seconds");
    }
    if (!outcome.termination.bySignal && outcome.termination.status == kAccountLockTimedOutStatus) {
        return error(toolTimedOut, "the account files stayed locked for " +
                                       std::to_string(kAccountLockWait.count()) + " seconds");
    }
    if (outcome.termination.bySignal || outcome.termination.status != 0) {
        const std::string status = std::to_string(outcome.termination.status);
        const std::string said = trimmed(outcome.output);
        return error(toolFailed,
                     "chpasswd failed with status " + status + (said.empty() ? "" : ": " + said),
                     {{"status", status}, {"name", std::string(user)}});
    }
    return std::monostate{};
}

}  // namespace corvane::directory
