#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

// The password change of one managed account. No line here holds a password.
namespace corvane::laps {

void LAPSService::rotatePassword(const std::shared_ptr<LAPSUser>& user, std::int64_t passwordLength,
                                 JLAPSModel::PasswordComplexityModel passwordComplexity,
                                 Completion completion) {
    const auto current = snapshot(*user);
    const auto newPassword = environment_.generatePassword(passwordLength, passwordComplexity);
    if (!newPassword) {
        LOG_ERROR("Failed to generate new password for user " + current.username);
        completion(false, kGenerationFailed);
        return;
    }
    LOG_INFO("New password generated for user " + current.username);
    changePassword(user, *newPassword, kPasswordHint, true, std::move(completion));
}

void LAPSService::changePassword(const std::shared_ptr<LAPSUser>& user,
                                 const std::string& newPassword, const std::string& passwordHint,
                                 bool fromRotate, Completion completion) {
    // The new password is kept before the account gets it: whoever changes the account and dies
    // before the caller's final write would otherwise leave a password that nobody knows.
    settlePendingPassword(
        user, completion, [this, user, newPassword, passwordHint, fromRotate, completion] {
            const auto current = snapshot(*user);
            environment_.store->setPendingPassword(
                current.uid, newPassword,
                [this, user, username = current.username, newPassword, passwordHint, fromRotate,
                 completion](bool stored, const std::string& message) {
                    if (!stored) {
                        LOG_ERROR("Failed to keep the new password for user " + username);
                        completion(false, message);
                        return;
                    }
                    changeSettledPassword(user, newPassword, passwordHint, fromRotate, completion);
                });
        });
}

void LAPSService::changeSettledPassword(const std::shared_ptr<LAPSUser>& user,
                                        const std::string& newPassword,
                                        const std::string& passwordHint, bool fromRotate,
                                        Completion completion) {
    const auto current = snapshot(*user);
    if (current.password.empty()) {
        LOG_ERROR("Current password is empty for user " + current.username);
        changePasswordUsingServiceAc(user, newPassword, fromRotate, std::move(completion));
        return;
    }
    environment_.accounts->changePassword(
        current.username, current.password, newPassword, passwordHint,
        [this, user, username = current.username, newPassword, fromRotate,
         completion = std::move(completion)](const std::optional<std::string>& error) {
            if (!error) {
                LOG_INFO("Password changed successfully for user " + username);
                applyChange(*user, newPassword);
                completion(true, "");
                return;
            }
            LOG_ERROR("Failed to change password for user " + username + ": " + *error +
                      " Trying with service account");
            changePasswordUsingServiceAc(user, newPassword, fromRotate, completion);
        });
}

void LAPSService::changePasswordUsingServiceAc(const std::shared_ptr<LAPSUser>& user,
                                               const std::string& newPassword, bool fromRotate,
                                               Completion completion) {
    const auto username = snapshot(*user).username;
    environment_.accounts->resetPasswordAsServiceAccount(
        username, newPassword,
        [this, user, username, newPassword, fromRotate,
         completion = std::move(completion)](const std::optional<std::string>& error) {
            if (error) {
                LOG_ERROR("Failed to change pwd for user " + username +
                          " by service ac: " + *error);
                if (fromRotate) {
                    std::lock_guard lock(mutex_);
                    userNames_.push_back(username);
                }
                completion(false, *error);
                return;
            }
            LOG_INFO("Password changed successfully using service ac for user " + username);
            applyChange(*user, newPassword);
            completion(true, "");
        });
}

void LAPSService::settlePendingPassword(const std::shared_ptr<LAPSUser>& user,
                                        Completion completion, std::function<void()> next) {
    const auto current = snapshot(*user);
    environment_.store->pendingPassword(
        current.uid, [this, user, current, completion = std::move(completion),
                      next = std::move(next)](Result<std::optional<std::string>> pending) {
            if (!pending) {
                LOG_ERROR("Error in fetching laps users: " + pending.error().description);
                completion(false, LAPSHelper::kUpdateFailed);
                return;
            }
            if (!*pending) {
                next();
                return;
            }
            const bool applied = environment_.accounts->checkPassword(current.username, **pending);
            environment_.store->settlePendingPassword(
                current.uid, applied,
                [this, user, username = current.username, password = **pending, applied, completion,
                 next](bool settled, const std::string& message) {
                    if (!settled) {
                        completion(false, message);
                        return;
                    }
                    LOG_INFO("Pending password of user " + username +
                             (applied ? " was applied before" : " was never applied"));
                    if (applied) {
                        std::lock_guard lock(mutex_);
                        user->password = password;
                    }
                    next();
                });
        });
}

void LAPSService::applyPendingPasswords(std::function<void()> next) {
    environment_.store->pendingPasswords(
        [this, keep = weak_from_this().lock(),
         next = std::move(next)](Result<std::vector<LAPSUser>> pending) {
            if (!pending) {
                LOG_ERROR("Pending passwords could not be read: " + pending.error().description);
                next();
                return;
            }
            std::vector<LAPSUser> applied;
            for (const auto& account : pending.value()) {
                if (environment_.accounts->checkPassword(account.username, account.password)) {
                    applied.push_back(account);
                }
            }
            if (applied.empty()) {
                next();
                return;
            }
            environment_.store->applyPendingPasswords(
                applied, [this, keep, applied, next](bool stored, const std::string& message) {
                    if (!stored) {
                        LOG_ERROR("Applied pending passwords could not be stored: " + message);
                        next();
                        return;
                    }
                    for (const auto& account : applied) {
                        LOG_INFO("Pending password of user " + account.username +
                                 " was applied before");
                    }
                    const auto managed = config_.lapsUsers();
                    {
                        std::lock_guard lock(mutex_);
                        for (const auto& user : managed) {
                            for (const auto& account : applied) {
                                if (user->uid == account.uid) {
                                    user->password = account.password;
                                }
                            }
                        }
                    }
                    next();
                });
        });
}

void LAPSService::applyChange(LAPSUser& user, const std::string& newPassword) {
    const auto now = environment_.clock->now();
    std::lock_guard lock(mutex_);
    user.password = newPassword;
    user.updatedAt = now;
    user.status = LAPSStatusModel::changed;
}

}  // namespace corvane::laps
