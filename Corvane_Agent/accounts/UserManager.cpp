#include "Corvane_Agent/accounts/UserManager.h"

#include <chrono>
#include <mutex>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"

namespace corvane {

namespace {

std::mutex& environmentMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<UserManagerEnvironment>& installedEnvironment() {
    static std::optional<UserManagerEnvironment> environment;  // guarded by environmentMutex()
    return environment;
}

UserManagerEnvironment machineEnvironment() {
    static process::SystemProcessRunner runner(Clock::system());
    static const auto directory = std::make_shared<directory::UserDatabaseDirectory>(
        directory::UserDatabaseSources{}, runner, directory::kDirectoryToolTimeout);
    return UserManagerEnvironment{directory, &Clock::system(), [] { return std::string(); }};
}

}  // namespace

std::shared_ptr<ServiceAccountService> serviceAccountOf(const UserManagerEnvironment& environment) {
    return environment.serviceAccount ? environment.serviceAccount
                                      : ServiceAccountService::shared();
}

UserManagerEnvironment UserManager::defaultEnvironment() {
    std::lock_guard lock(environmentMutex());
    if (!installedEnvironment()) {
        installedEnvironment() = machineEnvironment();
    }
    return *installedEnvironment();
}

UserManager::UserManager() : UserManager(defaultEnvironment()) {}

UserManager::UserManager(UserManagerEnvironment environment)
    : environment_(std::move(environment)) {}

void UserManager::installDefaultEnvironment(UserManagerEnvironment environment) {
    std::lock_guard lock(environmentMutex());
    installedEnvironment() = std::move(environment);
}

std::shared_ptr<directory::Node> UserManager::localNode() const {
    LOG_INFO("Finding the DSLocal node");
    auto node = environment_.directory->openLocalNode(directory::Session::standard);
    if (!node) {
        LOG_ERROR("ODError creating local node.");
        return nullptr;
    }
    return node.value();
}

bool UserManager::userExistsUsingOpenDirectory(const std::string& username) const {
    const auto present = accountPresence(username);
    return present && present.value();
}

directory::DirectoryResult<bool> UserManager::accountPresence(const std::string& username) const {
    auto node = environment_.directory->openLocalNode(directory::Session::standard);
    if (!node) {
        LOG_INFO("Failed to connect to local directory node");
        return node.error();
    }
    auto found = node.value()->query(directory::Query{directory::RecordType::users,
                                                      std::string(directory::kRecordName),
                                                      username,
                                                      {std::string(directory::kUniqueID)},
                                                      1});
    if (!found) {
        const auto& error = found.error();
        LOG_INFO("OpenDirectory error: " + error.description + "\nDomain: " + error.domain +
                 "\nCode: " + std::to_string(error.code) +
                 "\nUser Info: " + directory::userInfoText(error.userInfo));
        return error;
    }
    return !found.value().empty();
}

std::string namesText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t index = 0; index < names.size(); ++index) {
        text += (index == 0 ? "\"" : ", \"") + names[index] + "\"";
    }
    return text + "]";
}

std::optional<std::int64_t> decimalUserId(std::string_view text) {
    return StringUtil::wholeNumber(text);
}

}  // namespace corvane
