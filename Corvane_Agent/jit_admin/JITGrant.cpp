// The grant side of the service: checks, elevation, downgrade and the lowering of what a grant
// raised.
#include <algorithm>
#include <chrono>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/AccountNames.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"

namespace corvane::jit {

namespace {

std::string text(JITStatus status) {
    return std::string(rawValue(status));
}

// The grant's accounts: those handed to the type change, and those its record names as raised by
// it.
struct AccountsToRaise {
    std::vector<std::string> toRaise;
    std::vector<std::string> recorded;
};

AccountsToRaise accountsToRaise(AdminRights& accounts, const std::string& jitId,
                                const std::string& existingUsers,
                                const std::vector<std::string>& administrators,
                                const JITDBHelper::RaisedAccountHolders& holders) {
    AccountsToRaise chosen;
    for (const auto& name : splitAccountNames(existingUsers)) {
        const auto standing = accounts.standing(name);
        // An administrator through its primary group is one already, and no lowering could
        // change that: it is neither raised nor recorded.
        if (standing == directory::AdminStanding::primaryGroup) {
            LOG_INFO("JIT " + jitId + ": " + name +
                     " is an administrator through its primary group: not raised, never "
                     "lowered");
            continue;
        }
        // A system account is handed on so that the script's refusal answers the request, but
        // never recorded: the script neither raises nor lowers it.
        chosen.toRaise.push_back(name);
        if (standing != directory::AdminStanding::systemAccount &&
            (!holds(administrators, name) || holds(holders.own, name) ||
             holds(holders.heldByOtherActiveRequests, name))) {
            chosen.recorded.push_back(name);
        }
    }
    return chosen;
}

}  // namespace

void JITService::startJIT(const JJITRequestModel& param, bool restart, const std::string& reqType,
                          GrantCompletion completion) {
    LOG_INFO("startJIT called");
    const auto check = checkJITParameters(param);
    if (check.errorText) {
        completion(false, check.errorText);
        return;
    }
    if (check.leftTime == 0) {
        handleExpiredRequest(param, check.jitId, check.existingUsers);
        completion(false, kAlreadyExpired);
        return;
    }
    auto grant = [weak = ownerWeak(), param, reqType, check, restart, completion]() mutable {
        if (const auto self = weak.lock()) {
            // The request's notice follows the change: a failed grant shows none.
            self->elevateUserToAdmin(param, check.jitId, check.existingUsers, check.leftTime,
                                     restart,
                                     [weak, param, reqType, leftTime = check.leftTime, completion](
                                         bool success, const std::optional<std::string>& message) {
                                         if (const auto alive = weak.lock(); alive && success) {
                                             alive->processJITRequestType(param, reqType, leftTime);
                                         }
                                         completion(success, message);
                                     });
        }
    };
    if (restart || !areAllUsersAdmins(check.existingUsers)) {
        grant();
        return;
    }
    // Administrators only because another running request raised them are granted all the same,
    // so that they stay administrators until the last of those requests ends.
    store().raisedAccounts(
        check.jitId,
        [existing = splitAccountNames(check.existingUsers), completion,
         grant = std::move(grant)](Result<JITDBHelper::RaisedAccountHolders> holders) mutable {
            const bool heldByOthers =
                holders && std::any_of(existing.begin(), existing.end(), [&](const auto& name) {
                    return holds(holders->heldByOtherActiveRequests, name);
                });
            if (heldByOthers) {
                grant();
            } else {
                completion(true, std::nullopt);
            }
        });
}

JITService::JITParameterCheck JITService::checkJITParameters(const JJITRequestModel& param) const {
    JITParameterCheck check;
    if (!param.jitId || !param.userName || !param.durationInMinutes || !param.endTime) {
        check.errorText = "Missing required JIT parameters";
        return check;
    }
    check.jitId = *param.jitId;
    check.durationInMinutes = *param.durationInMinutes;
    check.existingUsers = userExistsUsingOpenDirectory(*param.userName);
    if (check.existingUsers.empty()) {
        check.errorText = "User not present.";
        return check;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(untilRequestEnd(param)).count();
    if (seconds < 0) {
        check.errorText = "Date Issue.";
        return check;
    }
    check.leftTime = seconds;
    return check;
}

Clock::Duration JITService::untilRequestEnd(const JJITRequestModel& param) const {
    return *param.endTime - now_->getCurrentDate();
}

std::string JITService::userExistsUsingOpenDirectory(const std::string& username) const {
    std::vector<std::string> existing;
    for (const auto& name : splitAccountNames(username)) {
        if (name.empty()) {
            continue;
        }
        if (accounts().userExists(name)) {
            LOG_INFO("User '" + name + "' found using OpenDirectory via UserManager");
            existing.push_back(name);
        } else {
            LOG_INFO("User '" + name + "' not found using OpenDirectory via UserManager");
        }
    }
    return joinAccountNames(existing);
}

bool JITService::areAllUsersAdmins(const std::string& userNames) const {
    const auto pieces = splitAccountNames(userNames);
    return std::all_of(pieces.begin(), pieces.end(), [&](const std::string& name) {
        const auto standing = name.empty() ? std::nullopt : accounts().standing(name);
        return standing == directory::AdminStanding::member ||
               standing == directory::AdminStanding::primaryGroup;
    });
}

// The accounts raised are recorded before the change, so a revert after a killed process still
// knows them.
void JITService::elevateUserToAdmin(const JJITRequestModel& param, const std::string& jitId,
                                    const std::string& existingUsers, std::int64_t leftTime, bool,
                                    GrantCompletion completion) {
    auto administrators = accounts().administrators();
    if (!administrators) {
        failElevation(jitId, administrators.error().description, std::move(completion));
        return;
    }
    updateJITStatus(jitId, text(JITStatus::ACTIVE));
    LOG_INFO("Time left: " + std::to_string(leftTime / 60) + " minutes");
    store().raisedAccounts(jitId, [weak = ownerWeak(), param, jitId, existingUsers, leftTime,
                                   administrators = std::move(administrators).value(), completion](
                                      Result<JITDBHelper::RaisedAccountHolders> holders) mutable {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!holders) {
            self->failElevation(jitId, holders.error().description, completion);
            return;
        }
        const auto accounts =
            accountsToRaise(self->accounts(), jitId, existingUsers, administrators, *holders);
        self->store().updateRaisedAccounts(
            jitId, joinAccountNames(accountNamesWithout(accounts.recorded, {})),
            [weak, param, jitId, existingUsers, toRaise = joinAccountNames(accounts.toRaise),
             leftTime, completion](bool recorded) mutable {
                const auto service = weak.lock();
                if (!service) {
                    return;
                }
                if (!recorded) {
                    service->failElevation(jitId, "Failed to record the raised accounts",
                                           completion);
                    return;
                }
                service->raiseRecordedAccounts(param, jitId, existingUsers, toRaise, leftTime,
                                               std::move(completion));
            });
    });
}

// The accounts are recorded: the type change raises them.
void JITService::raiseRecordedAccounts(const JJITRequestModel& param, const std::string& jitId,
                                       const std::string& existingUsers, const std::string& toRaise,
                                       std::int64_t leftTime, GrantCompletion completion) {
    if (toRaise.empty()) {
        LOG_INFO("User Modify not needed; every account is an administrator.");
        completion(true, std::nullopt);
        handleSuccessfulElevation(param, jitId, existingUsers, leftTime);
        return;
    }
    // A change that failed part-way (or whose answer was lost) may have raised some of the
    // accounts: all that the record names are lowered again.
    accounts().changeUserType("", toRaise,
                              [weak = ownerWeak(), param, jitId, existingUsers, leftTime,
                               completion](const std::optional<std::string>& error) {
                                  if (error) {
                                      if (const auto alive = weak.lock()) {
                                          alive->failElevation(jitId, *error, completion);
                                      } else {
                                          completion(false, error);
                                      }
                                      return;
                                  }
                                  LOG_INFO("User Modify succeeded; now admin.");
                                  completion(true, std::nullopt);
                                  if (const auto alive = weak.lock()) {
                                      alive->handleSuccessfulElevation(param, jitId, existingUsers,
                                                                       leftTime);
                                  }
                              });
}

// A failed grant ends its request. Left "ACTIVE", the next resume would grant what the server was
// told had failed, and the row would hold its accounts raised against every later request's
// lowering. What the request's record names (this grant's accounts and earlier grants' alike) is
// lowered, as no session keeps it any more; a lowering that fails stays recorded and is tried
// again.
void JITService::failElevation(const std::string& jitId, const std::string& error,
                               GrantCompletion completion) {
    LOG_ERROR("User Modify error: " + error);
    store().markGrantFailed(
        jitId, [weak = ownerWeak(), jitId, error, completion = std::move(completion)](bool) {
            const auto self = weak.lock();
            if (!self) {
                completion(false, error);
                return;
            }
            self->cancelAutomaticDowngradeTimer(jitId);
            // The answer goes once the accounts are lowered, so that the server never hears of
            // the failure while they are still administrators.
            self->lowerRaisedAccounts(
                jitId, [error, completion](const std::optional<std::string>& failure) {
                    if (failure) {
                        LOG_ERROR("Revert-to-standard error: " + *failure);
                    }
                    completion(false, error);
                });
        });
}

void JITService::handleSuccessfulElevation(const JJITRequestModel& param, const std::string& jitId,
                                           const std::string& existingUsers,
                                           std::int64_t leftTime) {
    showSessionCountdown(leftTime, jitId, existingUsers);
    // Due at the request's end: the time left was counted before the accounts were changed, which
    // takes time of its own.
    armAutomaticDowngradeTimer(
        jitId, std::max(Clock::Duration::zero(), untilRequestEnd(param)),
        [weak = ownerWeak(), param, jitId, existingUsers](ForgetEntry forget) {
            if (const auto self = weak.lock()) {
                self->runDowngrade(param, jitId, existingUsers, std::move(forget));
            }
        });
}

// The final status is stored before the lowering looks at the other running requests, so of two
// sessions ending at once the later one always lowers their shared accounts.
void JITService::runDowngrade(const JJITRequestModel& param, const std::string& jitId,
                              const std::string& existingUsers, ForgetEntry forget) {
    store().getRequestStatus(jitId, [weak = ownerWeak(), param, jitId, existingUsers,
                                     forget](const std::optional<std::string>& status) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->onQueue([param, jitId, existingUsers, forget, status](JITService& service) {
            const auto final =
                text(status == text(JITStatus::PAUSED) ? JITStatus::EXPIRED : JITStatus::COMPLETED);
            service.updateJITStatus(
                jitId, final, [weak = service.ownerWeak(), param, jitId, existingUsers, forget] {
                    if (const auto alive = weak.lock()) {
                        alive->lowerSessionAccounts(param, jitId, existingUsers, forget);
                    }
                });
        });
    });
}

void JITService::lowerSessionAccounts(const JJITRequestModel& param, const std::string& jitId,
                                      const std::string& existingUsers, ForgetEntry forget) {
    lowerRaisedAccounts(jitId, [weak = ownerWeak(), param, existingUsers,
                                forget](const std::optional<std::string>& error) {
        if (const auto alive = weak.lock()) {
            alive->showNotificationInNotificationCentre(text(JITStatus::COMPLETED),
                                                        param.durationInMinutes.value_or(0),
                                                        param.reason.value_or(""), 0);
        }
        if (error) {
            LOG_ERROR("Revert-to-standard error: " + *error);
        } else {
            LOG_INFO("Reverted to standard for user: " + existingUsers);
        }
        forget();
    });
}

void JITService::handleExpiredRequest(const JJITRequestModel& param, const std::string& jitId,
                                      const std::string& existingUsers) {
    const bool paused = param.status == text(JITStatus::PAUSED);
    updateJITStatus(jitId, text(paused ? JITStatus::EXPIRED : JITStatus::COMPLETED),
                    [weak = ownerWeak(), param, jitId, existingUsers, paused] {
                        const auto self = weak.lock();
                        if (!self) {
                            return;
                        }
                        self->lowerRaisedAccounts(
                            jitId, [weak, param, existingUsers,
                                    paused](const std::optional<std::string>& error) {
                                const auto alive = weak.lock();
                                if (alive && paused) {
                                    alive->showNotificationInNotificationCentre(
                                        text(JITStatus::EXPIRED), 0, param.reason.value_or(""), 0);
                                }
                                if (error) {
                                    LOG_ERROR("Revert-to-standard error: " + *error);
                                } else {
                                    LOG_INFO("Reverted to standard for user: " + existingUsers);
                                }
                            });
                    });
}

void JITService::lowerRaisedAccounts(const std::string& jitId,
                                     std::function<void(std::optional<std::string>)> completion) {
    store().raisedAccounts(jitId, [weak = ownerWeak(), jitId, completion = std::move(completion)](
                                      Result<JITDBHelper::RaisedAccountHolders> holders) mutable {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!holders) {
            completion(holders.error().description);
            return;
        }
        const auto lowered = accountNamesWithout(holders->own, holders->heldByOtherActiveRequests);
        // Whatever else the request records, a running request holds and lowers in its turn.
        self->lowerAndForget(jitId, joinAccountNames(lowered), std::move(completion));
    });
}

void JITService::lowerAndForget(const std::string& jitId, const std::string& accounts,
                                std::function<void(std::optional<std::string>)> completion) {
    if (accounts.empty()) {
        completion(std::nullopt);
        return;
    }
    this->accounts().changeUserType(
        accounts, "",
        [weak = ownerWeak(), jitId, accounts,
         completion = std::move(completion)](const std::optional<std::string>& error) {
            const auto self = weak.lock();
            if (!self) {
                completion(error);
                return;
            }
            self->settleLowering(jitId, splitAccountNames(accounts), error, std::move(completion));
        });
}

void JITService::settleLowering(const std::string& jitId, const std::vector<std::string>& accounts,
                                const std::optional<std::string>& error,
                                std::function<void(std::optional<std::string>)> completion) {
    std::vector<std::string> settled;
    std::vector<std::string> owed;
    for (const auto& name : accounts) {
        const auto standing = this->accounts().standing(name);
        // Account files that cannot be read leave the script's word to go by.
        if (!standing) {
            (error ? owed : settled).push_back(name);
            continue;
        }
        if (*standing == directory::AdminStanding::member) {
            owed.push_back(name);
            continue;
        }
        settled.push_back(name);
        // Reasons that no retry would change: said once, as the account leaves the record.
        if (*standing == directory::AdminStanding::missing) {
            LOG_INFO("JIT " + jitId + ": " + name + " does not exist any more: nothing to lower");
        } else if (*standing == directory::AdminStanding::systemAccount) {
            LOG_ERROR("JIT " + jitId + ": " + name +
                      " is a system account, which the account script does not change: not "
                      "lowered, no longer tried");
        } else if (*standing == directory::AdminStanding::primaryGroup) {
            LOG_ERROR("JIT " + jitId + ": " + name +
                      " stays an administrator through its primary group: not lowered, no "
                      "longer tried");
        }
    }
    auto outcome =
        owed.empty()
            ? std::nullopt
            : std::optional(error.value_or("still administrators: " + joinAccountNames(owed)));
    if (jitId.empty()) {
        completion(outcome);
        return;
    }
    store().forgetRaisedAccounts(
        jitId, settled,
        [outcome, completion = std::move(completion)](bool) { completion(outcome); });
}

void JITService::processJITRequestType(const JJITRequestModel& param, const std::string& reqType,
                                       std::int64_t leftTime) {
    const bool active = param.status == text(JITStatus::ACTIVE);
    if (reqType == "schedule") {
        LOG_INFO("A request got scheduled");
    } else if (reqType == "approve") {
        if (active) {
            showNotificationInNotificationCentre(text(JITStatus::ACTIVE),
                                                 param.durationInMinutes.value_or(0),
                                                 param.reason.value_or(""), 0);
        }
    } else if (reqType == "extension") {
        LOG_INFO("A request got extension");
    } else if (reqType == "WakeUp") {
        LOG_INFO("processing on WakeUp");
    } else if (active) {
        showNotificationInNotificationCentre(text(JITStatus::RESUMED),
                                             param.durationInMinutes.value_or(0),
                                             param.reason.value_or(""), leftTime);
    }
}

}  // namespace corvane::jit
