#include <atomic>
#include <memory>
#include <utility>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"

// The account set-up of a policy: accounts taken over, created or left alone, the store rows
// written and every stored account reported to the server. No line here holds a password.
namespace corvane::laps {

namespace {

std::string setUpFlagText(bool flag) {
    return flag ? "true" : "false";
}

// Runs `then` once every one of `count` pieces of work has left.
class SetUpCountdown {
  public:
    SetUpCountdown(std::size_t count, std::function<void()> then)
        : left_(count), then_(std::move(then)) {}
    void leave() {
        if (left_.fetch_sub(1) == 1) {
            then_();
        }
    }

  private:
    std::atomic<std::size_t> left_;
    std::function<void()> then_;
};

}  // namespace

void LAPSService::configure(const JLAPSModel& model, Completion completion) {
    // The set-up changes the same accounts as the rotations: it waits for them and they for it.
    rotationQueue_.run([this, model, completion](RotationQueue::Done done) {
        configureInTurn(model, [completion, done](bool success, const std::string& text) {
            completion(success, text);
            done();
        });
    });
}

void LAPSService::configureStoredAccounts(const JLAPSModel& model, Completion completion) {
    rotationQueue_.run([this, model, completion](RotationQueue::Done done) {
        auto finish = [completion, done](bool success, const std::string& text) {
            completion(success, text);
            done();
        };
        // Read only now: a rotation that had the turn before has stored its new passwords.
        environment_.store->getAllUsers([this, keep = weak_from_this().lock(), model,
                                         finish](Result<std::vector<LAPSUser>> stored) {
            if (!stored) {
                LOG_ERROR("Stored LAPS accounts could not be read: " + stored.error().description);
                finish(false, stored.error().description);
                return;
            }
            auto policy = model;
            policy.users.clear();
            for (const auto& user : stored.value()) {
                policy.users.push_back({user.username, user.password});
            }
            // The managed list is read first, so the stored accounts are known as managed ones.
            config_.getLatestConfig(
                [this, keep, policy, finish](bool) { configureInTurn(policy, finish); });
        });
    });
}

void LAPSService::configureInTurn(const JLAPSModel& model, Completion completion) {
    if (config_.lapsUsers().empty()) {
        newUsers(model.users, model.createAccountIfNotPresent, std::move(completion));
        return;
    }
    LOG_INFO("LAPS is already configured to switching to reconfigure");
    reconfigure(model, std::move(completion));
}

void LAPSService::reconfigure(const JLAPSModel& model, Completion completion) {
    std::vector<std::shared_ptr<LAPSUser>> removed;
    for (const auto& user : config_.lapsUsers()) {
        const auto username = snapshot(*user).username;
        bool named = false;
        for (const auto& policyUser : model.users) {
            named = named || policyUser.username == username;
        }
        if (!named) {
            removed.push_back(user);
        }
    }
    newUsers(model.users, model.createAccountIfNotPresent,
             [this, removed, completion](bool success, const std::string& text) {
                 if (!success) {
                     completion(false, text);
                     return;
                 }
                 deleteUsers(removed, completion);
             });
}

void LAPSService::newUsers(const std::vector<JLAPSModel::User>& users,
                           bool createAccountIfNotPresent, Completion completion) {
    const auto local = environment_.accounts->localAccounts();
    if (!local) {
        // A directory that cannot be read looks empty: every account would be recreated.
        LOG_ERROR("Local accounts could not be read: " + local.error().description);
        completion(false, "Local accounts could not be read: " + local.error().description);
        return;
    }
    auto nextUid = environment_.accounts->nextUserId();
    auto report = [this, completion] {
        environment_.queue->async([this, completion] {
            LOG_INFO("All users processed for LAPS configuration");
            config_.updatePendingStatusToServer(LAPSStatusModel::new_, completion);
        });
    };
    if (users.empty()) {
        report();
        return;
    }
    auto countdown = std::make_shared<SetUpCountdown>(users.size(), report);
    for (const auto& user : users) {
        const LocalAccount* found = nullptr;
        for (const auto& account : local.value()) {
            if ((!account.displayName.empty() && account.displayName == user.username) ||
                account.username == user.username) {
                found = &account;
                break;
            }
        }
        if (found) {
            LOG_INFO("Uname: " + user.username + " | Found existing local user");
            handleExistingLocalUser(*found, user, [countdown, name = user.username](bool handled) {
                if (handled) {
                    LOG_INFO("Successfully handled existing local user for " + name);
                } else {
                    LOG_ERROR("Failed to handle existing local user for " + name);
                }
                countdown->leave();
            });
            continue;
        }
        LOG_INFO("Uname: " + user.username + " | No existing local user found");
        handleMissingLocalUser(user, nextUid, createAccountIfNotPresent,
                               [countdown] { countdown->leave(); });
        ++nextUid;
    }
}

void LAPSService::handleMissingLocalUser(const JLAPSModel::User& user, std::int64_t uid,
                                         bool createAccountIfNotPresent,
                                         std::function<void()> done) {
    const auto& name = user.username;
    bool alreadyManaged = false;
    auto updateUid = uid;
    std::vector<LAPSUser> records;
    for (const auto& managed : config_.lapsUsers()) {
        records.push_back(snapshot(*managed));
        alreadyManaged = alreadyManaged || records.back().username == name;
    }
    if (alreadyManaged) {
        for (const auto& record : records) {
            if (record.username == name || record.displayname == name) {
                if (const auto stored = decimalUserId(record.uid)) {
                    updateUid = *stored;
                }
                break;
            }
        }
    }
    if (alreadyManaged) {
        LOG_INFO("Uname: " + name + " | Ignoring as already a LAPS user. But not available in " +
                 "Localuser");
    }
    if (!createAccountIfNotPresent) {
        LOG_INFO("Uname: " + name + " | Ignoring as createAccountIfNotPresent is set false.");
        done();
        return;
    }
    LOG_INFO("Uname: " + name + " | Creating user | New UID: " + std::to_string(uid) +
             " updateUid: " + std::to_string(updateUid));
    const LocalAccount account{name, name, std::to_string(updateUid), true};
    createUser(account, user.password, alreadyManaged,
               [done](bool, const std::string&) { done(); });
}

void LAPSService::createUser(const LocalAccount& user, const std::string& password,
                             bool isAlreadyLapsUser, Completion completion) {
    const auto name = user.username;
    auto fail = [this, name, completion](const std::string& error) {
        LOG_ERROR("Creating user had an error: " + error);
        {
            std::lock_guard lock(mutex_);
            userNamePWDFailed_.push_back(name);
        }
        completion(false, error);
    };
    // The listing leaves hidden and system accounts out: such a name must be neither created
    // over nor, after a failure, deleted.
    if (environment_.accounts->accountExists(name)) {
        fail("User " + name + " already exists");
        return;
    }
    auto create = [this, user, password, isAlreadyLapsUser, completion, fail] {
        createStoredOrNewUser(user, password, isAlreadyLapsUser, completion, fail);
    };
    // Only a row of the account's user ID is written after the creation (a stored ID that is no
    // number gives the account a new one and leaves its row alone).
    bool rowWritten = false;
    if (isAlreadyLapsUser && !password.empty()) {
        for (const auto& managed : config_.lapsUsers()) {
            rowWritten = rowWritten || snapshot(*managed).uid == user.uid;
        }
    }
    if (!rowWritten) {
        create();
        return;
    }
    // The row keeps the account's old password until the write after the creation: the new one
    // is kept as pending first, so that a process killed in between leaves it known. A pending
    // value left from before is replaced, as the account it was meant for no longer exists.
    environment_.store->setPendingPassword(user.uid, password,
                                           [fail, create](bool stored, const std::string& message) {
                                               if (!stored) {
                                                   fail(message);
                                                   return;
                                               }
                                               create();
                                           });
}

void LAPSService::createStoredOrNewUser(const LocalAccount& user, const std::string& password,
                                        bool isAlreadyLapsUser, Completion completion,
                                        std::function<void(const std::string&)> fail) {
    environment_.accounts->createAccount(
        user, password, "",
        [this, user, password, isAlreadyLapsUser, completion,
         fail](const std::optional<std::string>& error) {
            if (error) {
                // Only what this attempt brought into being is removed.
                if (environment_.accounts->accountExists(user.username)) {
                    environment_.accounts->deleteAccount(user.username);
                }
                fail(*error);
                return;
            }
            auto afterToken = [this, user, password, isAlreadyLapsUser, completion] {
                environment_.queue->async([this, user, password, isAlreadyLapsUser, completion] {
                    LOG_INFO("Secure token enabled for user " + user.username);
                    if (!isAlreadyLapsUser) {
                        environment_.store->insertUserRecord(
                            user.uid, user.username, password, user.displayName,
                            std::string(rawValue(LAPSStatusModel::new_)), false, completion);
                        return;
                    }
                    LOG_INFO("User " + user.username + " is already a LAPS user, updating record");
                    std::optional<LAPSUser> record;
                    for (const auto& managed : config_.lapsUsers()) {
                        std::lock_guard lock(mutex_);
                        if (managed->uid == user.uid) {
                            if (!password.empty()) {
                                managed->password = password;
                            }
                            record = *managed;
                            break;
                        }
                    }
                    if (!record || password.empty()) {
                        completion(true, "");
                        return;
                    }
                    environment_.store->updateUserRecord({*record}, completion);
                });
            };
            if (password.empty()) {
                afterToken();
                return;
            }
            LOG_INFO("Enabling secure token for user " + user.username);
            environment_.accounts->enableSecureToken(
                user.username, password, [name = user.username, afterToken](bool enabled) {
                    LOG_INFO("Secure token status for user " + name + ": " +
                             setUpFlagText(enabled));
                    afterToken();
                });
        });
}

void LAPSService::handleExistingLocalUser(const LocalAccount& localUser,
                                          const JLAPSModel::User& user,
                                          std::function<void(bool)> completion) {
    const auto& name = user.username;
    const auto& uid = localUser.uid;
    if (!localUser.isAdminUser || uid.empty()) {
        {
            std::lock_guard lock(mutex_);
            message_ += (message_.empty() ? "" : ", ") + name + " already present and not an " +
                        "admin user";
        }
        LOG_INFO("Uid: " + uid + " \nUname: " + name +
                 " | \nIgnoring as not admin user or invalid uid.");
        completion(false);
        return;
    }
    bool alreadyManaged = false;
    for (const auto& record : config_.lapsUsers()) {
        alreadyManaged = alreadyManaged || snapshot(*record).uid == uid;
    }
    LOG_INFO("Uid: " + uid + " \nUname: " + name +
             " \nisAlreadyLAPSUser: " + setUpFlagText(alreadyManaged));
    processUserPasswordChange(
        user, localUser, alreadyManaged,
        [this, localUser, name, alreadyManaged, completion](bool set, const std::string& password) {
            if (!set) {
                LOG_INFO("Uid: " + localUser.uid + " Uname: " + name +
                         " | Failed to change password");
            }
            environment_.queue->async(
                [this, localUser, name, password, set, alreadyManaged, completion] {
                    LOG_INFO("Processing completed for user " + name);
                    updatingLocalUserAccounts(localUser, password, set, alreadyManaged, completion);
                });
        });
}

void LAPSService::processUserPasswordChange(const JLAPSModel::User& user,
                                            const LocalAccount& localUserData,
                                            bool isAlreadyLAPSUser, Completion completion) {
    const auto& name = user.username;
    const auto& uid = localUserData.uid;
    std::shared_ptr<LAPSUser> record;
    if (isAlreadyLAPSUser) {
        for (const auto& managed : config_.lapsUsers()) {
            if (snapshot(*managed).uid == uid) {
                record = managed;
                break;
            }
        }
    }
    if (record) {
        if (snapshot(*record).password == user.password) {
            LOG_INFO("Uid: " + uid + " Uname: " + name + " | Password is already set, skipping " +
                     "change");
            completion(true, user.password);
            return;
        }
        changePassword(record, user.password, kPasswordHint, false,
                       [this, record, uid, name, password = user.password, completion](
                           bool changed, const std::string& text) {
                           LOG_INFO("Uid: " + uid + " \nUname: " + name +
                                    " | \nPassword changed rslt: " + setUpFlagText(changed) +
                                    " Msg = " + text);
                           if (!changed) {
                               LOG_ERROR("Uid: " + uid + " Uname: " + name +
                                         " | Failed to change password: " + text);
                               {
                                   std::lock_guard lock(mutex_);
                                   userNames_.push_back(name);
                               }
                               completion(false, "");
                               return;
                           }
                           // Not waited for: the row is written while the set-up goes on.
                           updateUserRecordOnDB({record}, false, nullptr);
                           completion(true, password);
                       });
        return;
    }
    // The account is reached by its short name: a policy name that matched a full name may be
    // the short name of another account.
    const auto& account = localUserData.username;
    if (environment_.accounts->checkPassword(account, user.password)) {
        LOG_INFO("Password for user " + name + " is already set, skipping change");
        completion(true, user.password);
        return;
    }
    LOG_INFO("Uid: " + uid + " Uname: " + name + " | Changing password using service account");
    environment_.accounts->resetPasswordAsServiceAccount(
        account, user.password,
        [this, uid, name, password = user.password,
         completion](const std::optional<std::string>& error) {
            if (error) {
                LOG_INFO("Uid: " + uid + "\nUname: " + name +
                         " |\nFailed to change password using service errMsg: " + *error);
                {
                    std::lock_guard lock(mutex_);
                    userNames_.push_back(name);
                }
                completion(false, "");
                return;
            }
            LOG_INFO("Uid: " + uid + "\nUname: " + name +
                     " |\nPassword changed successfully using service ac");
            completion(true, password);
        });
}

void LAPSService::updatingLocalUserAccounts(const LocalAccount& localUserData,
                                            const std::string& password, bool passwordSet,
                                            bool isAlreadyLAPSUser,
                                            std::function<void(bool)> completion) {
    const auto& uid = localUserData.uid;
    const auto& name = localUserData.username;
    if (isAlreadyLAPSUser) {
        LOG_INFO("Uid: " + uid + " Uname: " + name + " | Already a LAPS user.");
        completion(true);
        return;
    }
    if (!passwordSet) {
        // Stored and reported, the account would tell the server a password it does not have.
        LOG_ERROR("Uid: " + uid + " Uname: " + name +
                  " | Not converted to a LAPS user as its password could not be set");
        completion(false);
        return;
    }
    LOG_INFO("Uid: " + uid + " Uname: " + name + " | Converting to LAPS User");
    environment_.store->insertUserRecord(
        uid, name, password, localUserData.displayName,
        std::string(rawValue(LAPSStatusModel::updated)), true,
        [completion](bool, const std::string&) { completion(true); });
}

}  // namespace corvane::laps
