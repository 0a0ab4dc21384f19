#include <limits>
#include <set>
#include <utility>

#include "Corvane_Agent/core/CompletionUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/password_rotation/PasswordRotationLimits.h"
#include "Corvane_Agent/server/Reachability.h"

// The periodic rotation: the trigger on the daily scheduler, rotations that wait for the network,
// and the rotation of a list of accounts with its write-back and report.
namespace corvane::laps {

namespace {

std::string flagText(bool flag) {
    return flag ? "true" : "false";
}

const char* periodName(JLAPSModel::FrequencyPeriodModel period) {
    switch (period) {
        case JLAPSModel::FrequencyPeriodModel::minutes:
            return "minutes";
        case JLAPSModel::FrequencyPeriodModel::hours:
            return "hours";
        case JLAPSModel::FrequencyPeriodModel::days:
            return "days";
        case JLAPSModel::FrequencyPeriodModel::months:
            return "months";
    }
    return "days";
}

}  // namespace

std::optional<std::int64_t> LAPSService::periodMinutes(std::int64_t rotationFrequency,
                                                       FrequencyPeriod period) {
    std::int64_t factor = 1440;  // months count as days
    if (period == FrequencyPeriod::minutes) {
        factor = 1;
    } else if (period == FrequencyPeriod::hours) {
        factor = 60;
    }
    std::int64_t minutes = 0;
    if (__builtin_mul_overflow(rotationFrequency, factor, &minutes)) {
        return std::nullopt;
    }
    return minutes;
}

void LAPSService::schedule(FrequencyPeriod rotateAfter, bool replace) {
    namespace limits = password_rotation_limits;
    LOG_INFO("Scheduling LAPSScheduler");
    const auto policy = environment_.policy->load();
    const auto minutes = periodMinutes(policy.rotationFrequency, rotateAfter);
    if (!minutes || *minutes < limits::kMinTriggerEveryMinutes ||
        *minutes > limits::kMaxTriggerEveryMinutes) {
        LOG_ERROR("Rotation period out of range, not scheduling LAPSScheduler: " +
                  std::to_string(policy.rotationFrequency) + " " + periodName(rotateAfter));
        return;
    }
    if (replace) {
        unschedule();
        environment_.scheduler->registerScheduler(kSchedulerName, getLapsScheduler(*minutes), true);
        return;
    }
    LOG_INFO("Not clearing old schedule, keeping existing LAPSScheduler");
    environment_.scheduler->registerScheduler(kSchedulerName, getLapsScheduler(*minutes), false);
    std::shared_ptr<DailyScheduler::Scheduler> trigger;
    {
        std::lock_guard lock(mutex_);
        trigger = lapsScheduler_;
    }
    if (!trigger || trigger->checkAndTriggerIfRequired()) {
        return;
    }
    if (UserDefaultsUtil::getString(kRotationMissedKey, std::nullopt) != "true") {
        return;
    }
    LOG_INFO("Missed scheduled rotation, triggering now");
    UserDefaultsUtil::removeData({kRotationMissedKey});
    customTriggerHandle();
}

std::shared_ptr<DailyScheduler::Scheduler> LAPSService::getLapsScheduler(std::int64_t minutes) {
    for (const auto& [name, trigger] : environment_.scheduler->schedules()) {
        if (name == kSchedulerName) {
            return trigger;
        }
    }
    auto trigger = std::make_shared<DailyScheduler::Scheduler>(
        environment_.scheduler->services(), kSchedulerName, kTriggerEvent,
        DailyScheduler::Scheduler::TimeModel::now, minutes, true, false, false);
    std::lock_guard lock(mutex_);
    lapsScheduler_ = trigger;
    return trigger;
}

void LAPSService::unschedule() {
    {
        std::lock_guard lock(mutex_);
        if (!lapsScheduler_) {
            return;
        }
        lapsScheduler_.reset();
    }
    LOG_INFO("Unscheduling LAPSScheduler");
    environment_.scheduler->deregister(kSchedulerName);
}

void LAPSService::changeRotationFrequency(FrequencyPeriod to) {
    LOG_INFO(std::string("Changing rotation frequency to ") + periodName(to));
    auto policy = environment_.policy->load();
    if (!policy.enabled) {
        LOG_ERROR("LAPS is not enabled, cannot change rotation frequency");
        return;
    }
    policy.frequencyPeriod = to;
    environment_.policy->store(policy);
    schedule(to, true);
}

void LAPSService::customTriggerHandle() {
    LOG_INFO("Triggered for password rotation");
    if (!environment_.policy->load().enabled) {
        LOG_ERROR("Laps is not enabled or not enrolled, skipping hourly password rotation");
        return;
    }
    config_.getLatestConfig([this, keep = weak_from_this().lock()](bool) {
        rotatePasswordBasedOnNetworkStatus(config_.lapsUsers());
    });
}

void LAPSService::rotatePasswordBasedOnNetworkStatus(
    const std::vector<std::shared_ptr<LAPSUser>>& users) {
    const auto policy = environment_.policy->load();
    if (!policy.rotatePasswordWhenOnline) {
        LOG_INFO("Rotating passwords for all users");
        rotatePasswords(config_.lapsUsers(), [this](bool success, const std::string& text) {
            LOG_INFO("Password rotation completed with status: " + flagText(success) + " - " +
                     text);
            resetAckMessage();
        });
        observeReachability();
        return;
    }
    if (environment_.isOnline && environment_.isOnline()) {
        LOG_INFO("Rotating password as per frequency period and online status");
        rotatePasswords(users, [this](bool success, const std::string& text) {
            resetAckMessage();
            LOG_INFO("Password rotation completed with status: " + flagText(success) + " - " +
                     text);
            if (success) {
                LOG_INFO("Password rotation completed successfully");
                UserDefaultsUtil::removeData({kRotationMissedKey});
            } else {
                LOG_ERROR("Password rotation failed: " + text);
            }
        });
        return;
    }
    // Logged once the wait is in place, so that whoever reads the line finds it.
    UserDefaultsUtil::set("true", kRotationMissedKey);
    observeReachability();
    LOG_INFO("Reachability is offline, waiting for online status to rotate passwords");
}

void LAPSService::reachabilityChangedProcessInLapsService(const Notification& note) {
    LOG_INFO("Reachability changed");
    if (!Reachability::sender(note)) {
        LOG_INFO("Notification object is not of type Reachability");
        return;
    }
    if (Reachability::connection(note) == Reachability::Connection::unavailable) {
        LOG_INFO("Reachability changed to offline");
        return;
    }
    LOG_INFO("Reachability changed to online, rotating passwords if required");
    if (!UserDefaultsUtil::getString(kRotationMissedKey, std::nullopt).value_or("").empty()) {
        LOG_INFO("Missed rotation earlier, rotating passwords now");
        config_.getLatestConfig([this, keep = weak_from_this().lock()](bool) {
            rotatePasswordBasedOnNetworkStatus(config_.lapsUsers());
        });
    } else {
        LOG_INFO("No missed rotation, skipping password rotation and updating latest LAPs Data");
        config_.updatePendingStatusToServer(std::nullopt, [](bool sent, const std::string& text) {
            LOG_INFO("LAPS data updated to server successfully: " + flagText(sent) + " - " + text);
        });
    }
    stopObservingReachability();
}

void LAPSService::rotatePasswords(const std::vector<std::shared_ptr<LAPSUser>>& users,
                                  Completion completion) {
    // The queue is the service's own and holds nothing of it. The steps after it hold the service
    // until the completion has run, so a completion handed in needs no hold of its own.
    rotationQueue_.run([this, users, completion](RotationQueue::Done done) {
        // The accounts may have changed while this rotation waited: take them as stored now.
        config_.getLatestConfig(
            [this, keep = weak_from_this().lock(), users, completion, done](bool fresh) {
                std::vector<std::shared_ptr<LAPSUser>> current = users;
                if (fresh) {
                    std::set<std::string> uids;
                    for (const auto& user : users) {
                        uids.insert(snapshot(*user).uid);
                    }
                    current.clear();
                    for (const auto& user : config_.lapsUsers()) {
                        if (uids.count(snapshot(*user).uid) > 0) {
                            current.push_back(user);
                        }
                    }
                }
                rotateInTurn(current, [completion, done](bool success, const std::string& text) {
                    if (completion) {
                        completion(success, text);
                    }
                    done();
                });
            });
    });
}

void LAPSService::rotateInTurn(const std::vector<std::shared_ptr<LAPSUser>>& users,
                               Completion completion) {
    LOG_INFO("Rotating passwords for all users");
    auto policy = environment_.policy->load();
    policy.lastUpdatedTime = environment_.clock->now();
    environment_.policy->store(policy);
    std::vector<CompletionUtil::Operation> operations;
    for (const auto& user : users) {
        LOG_INFO("Rotating password for user LAPSConfig.LAPSUser");
        operations.push_back(
            [this, keep = weak_from_this().lock(), user, length = policy.passwordLength,
             complexity = policy.passwordComplexity](CompletionUtil::OutcomeCompletion done) {
                rotatePassword(
                    user, length, complexity,
                    [done](bool success, const std::string& text) { done(success, text); });
            });
    }
    if (operations.empty()) {
        LOG_INFO("No users found to rotate passwords");
        completion(true, "No users found to rotate passwords");
        return;
    }
    CompletionUtil::executeConcurrently(
        operations, [this, keep = weak_from_this().lock(), users,
                     completion](std::vector<CompletionUtil::Outcome> outcomes) {
            for (const auto& outcome : outcomes) {
                if (outcome.success) {
                    updateUserRecordOnDB(users, true, completion);
                    return;
                }
            }
            LOG_ERROR("No passwords rotated successfully");
            completion(false, "No passwords rotated successfully");
        });
}

void LAPSService::updateUserRecordOnDB(const std::vector<std::shared_ptr<LAPSUser>>& users,
                                       bool updateToServer, Completion completion) {
    std::vector<LAPSUser> records;
    for (const auto& user : users) {
        records.push_back(snapshot(*user));
    }
    auto complete = [completion](bool success, const std::string& text) {
        if (completion) {
            completion(success, text);
        }
    };
    environment_.store->updateUserRecord(
        records, [this, keep = weak_from_this().lock(), updateToServer, complete](
                     bool written, const std::string& error) {
            if (!written) {
                LOG_ERROR("Failed to update user records: " + error);
                complete(false, error);
                return;
            }
            LOG_INFO("User records updated in DB successfully");
            if (!updateToServer) {
                complete(true, "All passwords rotated successfully");
                return;
            }
            config_.updatePendingStatusToServer(
                LAPSStatusModel::changed, [complete](bool sent, const std::string& text) {
                    LOG_INFO("User records updated to server successfully with status: " +
                             flagText(sent) + " - " + text);
                    if (sent) {
                        complete(true, "All passwords rotated successfully");
                    } else {
                        complete(false, text);
                    }
                });
        });
}

void LAPSService::observeTrigger() {
    std::lock_guard lock(mutex_);
    if (triggerToken_ != 0) {
        return;
    }
    triggerToken_ = environment_.notifications->addObserver(
        kTriggerEvent, nullptr, [this](const Notification&) { customTriggerHandle(); });
}

void LAPSService::stopObservingTrigger() {
    ObserverToken token = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(token, triggerToken_);
    }
    if (token != 0) {
        environment_.notifications->removeObserver(token);
    }
}

void LAPSService::observeReachability() {
    std::lock_guard lock(mutex_);
    if (reachabilityToken_ != 0) {
        return;
    }
    reachabilityToken_ = environment_.notifications->addObserver(
        Reachability::kChangedNotification, nullptr,
        [this](const Notification& note) { reachabilityChangedProcessInLapsService(note); });
}

void LAPSService::stopObservingReachability() {
    ObserverToken token = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(token, reachabilityToken_);
    }
    if (token != 0) {
        environment_.notifications->removeObserver(token);
    }
}

}  // namespace corvane::laps
