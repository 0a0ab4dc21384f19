#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

// Start-up, rotation after a login and rotation of the accounts the server names.
namespace corvane::laps {

namespace {

std::string trueOrFalseText(bool flag) {
    return flag ? "true" : "false";
}

std::string describeOptional(const std::optional<std::string>& text) {
    return text ? "Optional(\"" + *text + "\")" : "nil";
}

}  // namespace

void LAPSService::start() {
    // A change whose row was never written (a stop, a failed write) leaves the account's password
    // pending: settled before anything reads the rows.
    applyPendingPasswords([] {});
    const auto policy = environment_.policy->load();
    if (!policy.enabled) {
        return;
    }
    configureSchedular(policy, false);
}

std::vector<std::string> LAPSService::managedUserNames() const {
    std::vector<std::string> names;
    for (const auto& user : config_.lapsUsers()) {
        names.push_back(snapshot(*user).username);
    }
    return names;
}

void LAPSService::configureSchedular(const JLAPSModel& model, bool replace) {
    // A policy enabled after start is observed from now on, not only after a restart.
    observeTrigger();
    schedule(model.frequencyPeriod, replace);
    onLaunch();
    config_.getLatestConfig(
        [](bool fetched) { LOG_INFO("LAPSConfig fetched: " + trueOrFalseText(fetched)); });
}

void LAPSService::onLaunch() {
    const auto username = environment_.consoleUser ? environment_.consoleUser() : "";
    if (username.empty()) {
        LOG_ERROR("Failed to get username");
        return;
    }
    const auto lastLogin =
        environment_.lastLoginDate ? environment_.lastLoginDate(username) : std::nullopt;
    if (!lastLogin) {
        LOG_ERROR("Failed to get last login date of current user: " + username);
        return;
    }
    {
        std::lock_guard lock(lastLoginMutex_);
        const auto stored = UserDefaultsUtil::getString(kLastLoginDateKey, std::nullopt);
        LOG_INFO("Last login date of current user: " + *lastLogin +
                 " | lastLoginTimeOnUD: " + describeOptional(stored));
        if (stored == lastLogin) {
            LOG_INFO("Last login date is same as current login date, skipping password rotation");
            return;
        }
        UserDefaultsUtil::set(*lastLogin, kLastLoginDateKey);
    }
    loginSuccess(username);
}

void LAPSService::loginSuccess(const std::string& username) {
    LOG_INFO("LAPSService login success " + username);
    config_.getLatestConfig([this, keep = weak_from_this().lock(), username](bool) {
        const auto policy = environment_.policy->load();
        const auto users = config_.lapsUsers();
        if (!policy.enabled || users.empty() || !policy.rotateUponUse) {
            LOG_INFO("Enabled: " + trueOrFalseText(policy.enabled) +
                     " |\nLAPS User: " + trueOrFalseText(!users.empty()) + ", \nrotateUponUse: " +
                     trueOrFalseText(policy.rotateUponUse) + ", \nSkip pwd rotation");
            return;
        }
        for (const auto& user : users) {
            const auto record = snapshot(*user);
            if (record.username == username || record.displayname == username) {
                rotatePasswordBasedOnNetworkStatus({user});
                return;
            }
        }
        LOG_INFO("User " + username + " is not a LAPS user, skipping password rotation");
    });
}

void LAPSService::rotatePasswordWithUserId(const std::vector<std::string>& userIds,
                                           Completion completion) {
    setMessage("");
    LOG_INFO("Rotating password for all laps users");
    checkUserExistsInLocalUsers(
        userIds, [this, keep = weak_from_this().lock(), userIds, completion](const std::string&) {
            LOG_INFO("Checked user existence in local users");
            config_.getLatestConfig([this, keep, userIds, completion](bool) {
                rotatePasswordForUsers(userIds, completion);
            });
        });
}

void LAPSService::rotatePasswordForUsers(const std::vector<std::string>& userIds,
                                         Completion completion) {
    std::vector<std::shared_ptr<LAPSUser>> selected;
    for (const auto& user : config_.lapsUsers()) {
        const auto uid = snapshot(*user).uid;
        for (const auto& id : userIds) {
            if (uid == id) {
                selected.push_back(user);
                break;
            }
        }
    }
    if (selected.empty()) {
        LOG_ERROR("No laps users found to rotate password");
        completion(false, "No laps users found to rotate password");
        return;
    }
    rotatePasswords(selected, [completion](bool success, const std::string& text) {
        if (success) {
            LOG_INFO("Password rotation completed successfully for laps users");
            completion(true, "Passwords rotated successfully");
        } else {
            LOG_ERROR("Password rotation failed: " + text);
            completion(false, text);
        }
    });
}

void LAPSService::checkUserExistsInLocalUsers(const std::vector<std::string>& userIds,
                                              std::function<void(const std::string&)> completion) {
    LOG_INFO("Checking if users exist in local users");
    if (userIds.empty()) {
        // Answered so that the account-list job, which asks with an empty list when nothing is
        // managed, is acknowledged.
        LOG_INFO("No user IDs provided to check in local users");
        completion("");
        return;
    }
    config_.getLatestConfig([this, keep = weak_from_this().lock(), userIds, completion](bool) {
        const auto local = environment_.accounts->localAccounts();
        if (!local) {
            // An unreadable directory is not a Mac without accounts: nothing is removed.
            LOG_ERROR("Local accounts could not be read: " + local.error().description);
            completion("");
            return;
        }
        const auto managed = config_.lapsUsers();
        std::vector<std::string> removedUids;
        for (const auto& id : userIds) {
            bool exists = false;
            for (const auto& account : local.value()) {
                exists = exists || account.uid == id;
            }
            if (exists) {
                continue;
            }
            LOG_INFO("User with ID " + id + " does not exist in local users");
            for (const auto& user : managed) {
                const auto record = snapshot(*user);
                if (record.uid == id) {
                    {
                        std::lock_guard lock(mutex_);
                        deletedUserNames_.push_back(record.username);
                    }
                    LOG_INFO("Removing laps user " + record.username +
                             " as it does not exist in local users");
                    removedUids.push_back(record.uid);
                    break;
                }
            }
        }
        if (removedUids.empty()) {
            LOG_INFO("No laps users to be removed as all users exist in local users");
            completion("All users exist in local users");
            return;
        }
        std::string text;
        {
            std::lock_guard lock(mutex_);
            std::string names;
            for (const auto& name : deletedUserNames_) {
                names += (names.empty() ? "" : ", ") + name;
            }
            message_ = "Account " + names + " does not exist on the device";
            deletedUserNames_.clear();
            text = message_;
        }
        LOG_INFO("LAPS users to be removed: " + text);
        environment_.store->deleteUserRecord(
            removedUids, [completion](bool deleted, const std::string& result) {
                LOG_INFO("LAPS users deleted successfully: " + trueOrFalseText(deleted) + " - " +
                         result);
                completion("");
            });
    });
}

}  // namespace corvane::laps
