#include "Corvane_Agent/password_rotation/LAPSConfig.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

namespace corvane::laps {

LAPSConfig::LAPSConfig(LAPSService& service) : service_(service) {}

std::vector<std::shared_ptr<LAPSUser>> LAPSConfig::lapsUsers() const {
    std::lock_guard lock(managed_->mutex);
    return managed_->users;
}

void LAPSConfig::getLatestConfig(std::function<void(bool)> completion) {
    service_.environment().store->getAllUsers(
        [managed = managed_,
         completion = std::move(completion)](Result<std::vector<LAPSUser>> users) {
            if (!users) {
                LOG_ERROR("Error in fetching laps users: " + users.error().description);
                completion(false);
                return;
            }
            std::vector<std::shared_ptr<LAPSUser>> fresh;
            for (auto& user : users.value()) {
                fresh.push_back(std::make_shared<LAPSUser>(std::move(user)));
            }
            {
                std::lock_guard lock(managed->mutex);
                managed->users = std::move(fresh);
            }
            completion(true);
        });
}

std::pair<std::vector<ServerUser>, LAPSStatusModel> LAPSConfig::makeServerUsers(
    const std::vector<LAPSUser>& records, std::optional<StatusModel> status, Clock::TimePoint now) {
    auto requestStatus = status.value_or(StatusModel::unchanged);
    std::vector<ServerUser> users;
    for (const auto& record : records) {
        if (!status) {
            users.push_back(ServerUser::from(record, record.status, now));
            if (record.status != StatusModel::unchanged) {
                requestStatus = record.status;
            }
        } else if (record.status != *status) {
            users.push_back(ServerUser::from(record, *status, now));
        }
    }
    return {std::move(users), requestStatus};
}

void LAPSConfig::updatePendingStatusToServer(std::optional<StatusModel> statusFor,
                                             Completion completion) {
    LOG_INFO("Updating pending status to server for LAPS users");
    service_.applyPendingPasswords(
        [this, keep = service_.weak_from_this().lock(), statusFor,
         completion = std::move(completion)] { reportStoredUsers(statusFor, completion); });
}

void LAPSConfig::reportStoredUsers(std::optional<StatusModel> statusFor, Completion completion) {
    const auto& environment = service_.environment();
    environment.store->getAllUsers([this, keep = service_.weak_from_this().lock(), statusFor,
                                    completion = std::move(completion)](
                                       Result<std::vector<LAPSUser>> records) {
        const auto& environment = service_.environment();
        if (!records) {
            completion(false, records.error().description);
            return;
        }
        auto [users, requestStatus] =
            makeServerUsers(*records, statusFor, environment.clock->now());
        updateSecureTokenStatus(std::move(users), [this, keep, requestStatus = requestStatus,
                                                   completion](std::vector<ServerUser> checked) {
            const auto& environment = service_.environment();
            if (checked.empty()) {
                LOG_INFO("No change available to update");
                completion(true, "");
                return;
            }
            const auto json = ConvertUtil::convertToJSONString(checked, *environment.accounts,
                                                               environment.timeZoneId);
            if (!json) {
                completion(false, kConversionFailed);
                return;
            }
            LOG_INFO("Data to be sent to server");
            std::vector<std::string> uids;
            for (const auto& user : checked) {
                uids.push_back(user.accountID);
            }
            service_.updateServerAboutChanges(
                requestStatus, *json,
                [this, keep, uids, completion](bool sent, const std::string& reply) {
                    if (!sent) {
                        completion(false, reply);
                        return;
                    }
                    service_.environment().store->updateUserStatus(
                        uids, std::string(rawValue(StatusModel::unchanged)), completion);
                });
        });
    });
}

void LAPSConfig::updateSecureTokenStatus(std::vector<ServerUser> users,
                                         std::function<void(std::vector<ServerUser>)> completion) {
    auto* queue = service_.environment().queue;
    if (users.empty()) {
        queue->async([completion = std::move(completion)] { completion({}); });
        return;
    }
    struct Pending {
        std::vector<ServerUser> users;  // used on resultsQueue only
        std::size_t left = 0;           // used on resultsQueue only
        std::function<void(std::vector<ServerUser>)> completion;
    };
    auto results = DispatchQueue::serial("resultsQueue1");
    auto pending = std::make_shared<Pending>(Pending{users, users.size(), std::move(completion)});
    for (std::size_t i = 0; i < users.size(); ++i) {
        processUser(users[i], [results, pending, queue, i](bool enabled) {
            results->async([pending, queue, i, enabled] {
                pending->users[i].secureTokenStatus = enabled;
                if (--pending->left == 0) {
                    queue->async([pending] { pending->completion(std::move(pending->users)); });
                }
            });
        });
    }
}

void LAPSConfig::processUser(const ServerUser& user, std::function<void(bool)> completion) {
    auto accounts = service_.environment().accounts;
    accounts->secureTokenStatus(
        user.accountName, [accounts, name = user.accountName, password = user.password,
                           completion = std::move(completion)](const std::string& status) {
            if (status.find("ENABLED") != std::string::npos) {
                completion(true);
                return;
            }
            accounts->enableSecureToken(name, password, [name, completion](bool) {
                LOG_INFO("Secure token status for user " + name + ": DISABLED");
                completion(false);
            });
        });
}

}  // namespace corvane::laps
