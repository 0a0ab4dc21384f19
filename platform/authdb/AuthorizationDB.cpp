#include "platform/authdb/AuthorizationDB.h"

#include <filesystem>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace corvane::authdb {

namespace {

Error authFailure(AuthStatus status, std::string description) {
    return Error{std::string(kAuthDBErrorDomain), static_cast<int>(status), std::move(description)};
}

bool isRightName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string rightFixedPath(const std::string& rightName) {
    return std::string(kRightsFolderPath) + rightName + ".plist";
}

std::string rightFilePath(const std::string& rightName) {
    return paths::resolve(rightFixedPath(rightName)).string();
}

Result<std::monostate> DirectRightFileWriter::writeRightFile(const std::string& rightName,
                                                             const std::string& xml) {
    if (!isRightName(rightName)) {
        return authFailure(AuthStatus::invalidRight, "Invalid right name \"" + rightName + "\"");
    }
    auto value = parsePlist(xml);
    if (!value) {
        return value.error();
    }
    const std::filesystem::path path = rightFilePath(rightName);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return writePlistFile(path, value.value(), 0644);
}

AuthorizationDB::AuthorizationDB(std::shared_ptr<RightFileWriter> writer)
    : writer_(std::move(writer)) {}

Result<PlistValue> AuthorizationDB::rightGet(const std::string& rightName) const {
    {
        std::lock_guard lock(mutex_);
        if (failures_.rightGet) {
            return authFailure(AuthStatus::injected, "AuthorizationRightGet failed");
        }
    }
    if (!isRightName(rightName)) {
        return authFailure(AuthStatus::invalidRight, "Invalid right name \"" + rightName + "\"");
    }
    auto value = readPlistFile(rightFilePath(rightName));
    if (!value) {
        return authFailure(AuthStatus::rightNotFound,
                           "No right " + rightName + ": " + value.error().description);
    }
    return std::move(value).value();
}

Result<std::monostate> AuthorizationDB::create() const {
    std::lock_guard lock(mutex_);
    if (failures_.create) {
        return authFailure(AuthStatus::denied, "AuthorizationCreate failed");
    }
    return std::monostate{};
}

Result<std::monostate> AuthorizationDB::rightSet(const std::string& rightName,
                                                 const PlistDictionary& definition) {
    {
        std::lock_guard lock(mutex_);
        if (failures_.rightSet) {
            return authFailure(AuthStatus::injected, "AuthorizationRightSet failed");
        }
    }
    if (!isRightName(rightName)) {
        return authFailure(AuthStatus::invalidRight, "Invalid right name \"" + rightName + "\"");
    }
    auto xml = toXmlPlist(PlistValue(definition));
    if (!xml) {
        return xml.error();
    }
    auto written = writer_->writeRightFile(rightName, xml.value());
    if (!written) {
        return authFailure(AuthStatus::writeFailed, written.error().description);
    }
    std::lock_guard lock(mutex_);
    writeCount_ += 1;
    return std::monostate{};
}

void AuthorizationDB::setFailures(Failures failures) {
    std::lock_guard lock(mutex_);
    failures_ = failures;
}

int AuthorizationDB::writeCount() const {
    std::lock_guard lock(mutex_);
    return writeCount_;
}

}  // namespace corvane::authdb
