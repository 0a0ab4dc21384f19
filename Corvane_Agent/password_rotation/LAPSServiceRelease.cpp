#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

// Accounts leaving management (they stay on the Mac with their last password) and the texts that
// password-rotation jobs are acknowledged with.
namespace corvane::laps {

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

}  // namespace

LAPSService::~LAPSService() {
    stopObservingTrigger();
    stopObservingReachability();
}

void LAPSService::deleteUsers(const std::vector<std::shared_ptr<LAPSUser>>& lapsUsers,
                              Completion completion) {
    std::vector<LAPSUser> records;
    std::vector<std::string> uids;
    for (const auto& user : lapsUsers) {
        records.push_back(snapshot(*user));
        uids.push_back(records.back().uid);
    }
    environment_.store->deleteUserRecord(
        uids, [this, keep = weak_from_this().lock(), records, completion](
                  bool deleted, const std::string& result) {
            if (!deleted) {
                LOG_ERROR("Deleted failed");
                completion(false, result);
                return;
            }
            if (records.empty()) {
                LOG_ERROR("No user deleted");
                completion(true, result);
                return;
            }
            // Released accounts leave the managed list too: the user list must not mark them.
            config_.getLatestConfig([](bool) {});
            std::vector<ServerUser> users;
            const auto now = environment_.clock->now();
            for (const auto& record : records) {
                users.push_back(ServerUser::from(record, LAPSStatusModel::deleted, now));
            }
            const auto json = ConvertUtil::convertToJSONString(users, *environment_.accounts,
                                                               environment_.timeZoneId);
            if (!json) {
                LOG_ERROR("Deleted user convert failed");
                completion(true, result);
                return;
            }
            updateServerAboutChanges(LAPSStatusModel::deleted, *json, completion);
        });
}

void LAPSService::unconfigure(Completion completion) {
    const auto users = config_.lapsUsers();
    if (users.empty()) {
        LOG_INFO("Users already unconfigured");
        completion(true, "");
        return;
    }
    deleteUsers(users, std::move(completion));
    unschedule();
}

void LAPSService::setUpForUnEnrolledState(Completion completion) {
    LOG_INFO("Setting up password rotation for the unenrolled state");
    unschedule();
    stopObservingTrigger();
    environment_.policy->remove();
    if (!completion) {
        completion = [](bool success, const std::string& text) {
            LOG_INFO("LAPS unconfigured successfully: " + std::string(success ? "true" : "false") +
                     " - " + text);
        };
    }
    config_.getLatestConfig(
        [this, keep = weak_from_this().lock(), completion](bool) { unconfigure(completion); });
}

void LAPSService::checkAllLapsUsersExist(Completion completion) {
    std::vector<std::string> uids;
    for (const auto& user : config_.lapsUsers()) {
        uids.push_back(snapshot(*user).uid);
    }
    checkUserExistsInLocalUsers(
        uids, [this, keep = weak_from_this().lock(), completion](const std::string&) {
            config_.updatePendingStatusToServer(std::nullopt, completion);
        });
}

std::string LAPSService::passwordMismatchMessage(const std::vector<std::string>& names,
                                                 bool accountWording) {
    const auto list = joined(names, ", ");
    if (accountWording) {
        return "Password for account " + list +
               " could not be reset as current password does not "
               "match.";
    }
    return "The entered password for the username " + list +
           " is incorrect. \nPlease verify the password and try again";
}

std::pair<bool, std::string> LAPSService::passcodePolicyFailureMessage(
    const std::string& jobMessage, const std::vector<std::string>& passwordNotSet,
    const std::vector<std::string>& creationFailed, const std::string& defaultText,
    bool accountWording, bool defaultSuccess) {
    std::vector<std::string> parts;
    if (!jobMessage.empty()) {
        parts.push_back(jobMessage);
    }
    if (!passwordNotSet.empty()) {
        parts.push_back(passwordMismatchMessage(passwordNotSet, accountWording));
    }
    if (!creationFailed.empty()) {
        parts.push_back("User creation failed because the provided password for the username " +
                        joined(creationFailed, ", ") +
                        " does not comply with the Passcode Policy.");
    }
    if (parts.empty()) {
        return {defaultSuccess, defaultText};
    }
    return {false, joined(parts, ". ")};
}

}  // namespace corvane::laps
