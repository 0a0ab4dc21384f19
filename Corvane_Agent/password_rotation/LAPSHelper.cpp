#include "Corvane_Agent/password_rotation/LAPSHelper.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::laps {

namespace {

Result<std::vector<LAPSUsersTable>> rowsOf(const std::vector<std::string>& uids,
                                           store::Context& context) {
    return fetchEntities<LAPSUsersTable>(LAPSUsersTable::byUids(uids), std::nullopt, std::nullopt,
                                         std::nullopt, context);
}

LAPSUser recordOf(const LAPSUsersTable& row) {
    LAPSUser user;
    user.uid = row.uid.value_or("");
    user.username = row.username.value_or("");
    user.displayname = row.displayname.value_or("");
    user.isConvertedFromLocal = row.isConvertedFromLocal;
    user.status = LAPSStatusModel::unchanged;
    user.createdAt = row.createdAt;
    user.updatedAt = row.updatedAt;
    user.password = row.password.value_or("");
    return user;
}

}  // namespace

LAPSHelper::LAPSHelper(CoreDataHelper& database, const Clock& clock)
    : database_(database), clock_(clock) {}

void LAPSHelper::write(Work work, std::string failureText, WriteCompletion completion) const {
    auto readable = std::make_shared<bool>(false);
    database_.performBackgroundTask(
        [work = std::move(work), readable](store::Context& context) { *readable = work(context); },
        [readable, failureText = std::move(failureText),
         completion = std::move(completion)](bool committed) {
            if (committed && *readable) {
                completion(true, "");
            } else {
                completion(false, failureText);
            }
        });
}

void LAPSHelper::insertUserRecord(const std::string& uid, const std::string& username,
                                  const std::string& password, const std::string& displayName,
                                  const std::string& status, bool isConvertedFromLocal,
                                  WriteCompletion completion) const {
    auto row = LAPSUsersTable::makeNew(uid, username, displayName, password, isConvertedFromLocal,
                                       status, clock_);
    write([row](store::Context& context) mutable { return context.insert(row); }, kCreationFailed,
          [username, uid, completion = std::move(completion)](bool success,
                                                              const std::string& message) {
              if (success) {
                  LOG_INFO("New user " + username + "[" + uid + "] added successfully");
              } else {
                  LOG_ERROR(kCreationFailed);
              }
              completion(success, message);
          });
}

namespace {

std::vector<std::string> uidsOf(const std::vector<LAPSUser>& accounts) {
    std::vector<std::string> uids;
    for (const auto& account : accounts) {
        uids.push_back(account.uid);
    }
    return uids;
}

}  // namespace

void LAPSHelper::updateUserRecord(const std::vector<LAPSUser>& records,
                                  WriteCompletion completion) const {
    write(
        [records, uids = uidsOf(records)](store::Context& context) {
            auto rows = rowsOf(uids, context);
            if (!rows) {
                return false;
            }
            for (auto& row : rows.value()) {
                if (!row.uid) {
                    continue;
                }
                const auto record =
                    std::find_if(records.begin(), records.end(),
                                 [&row](const LAPSUser& user) { return user.uid == *row.uid; });
                if (record == records.end()) {
                    continue;
                }
                auto changed = row;
                changed.password = record->password;
                changed.status = std::string(rawValue(record->status));
                changed.updatedAt = record->updatedAt;
                if (changed.pendingPassword == record->password) {
                    changed.pendingPassword.reset();
                }
                context.update(changed);
            }
            return true;
        },
        kUpdateFailed, std::move(completion));
}

void LAPSHelper::updateUserStatus(const std::vector<std::string>& uids, const std::string& status,
                                  WriteCompletion completion) const {
    write(
        [uids, status, &clock = clock_](store::Context& context) {
            auto rows = rowsOf(uids, context);
            if (!rows) {
                return false;
            }
            for (auto& row : rows.value()) {
                row.setStatus(status, clock);
                context.update(row);
            }
            return true;
        },
        kUpdateFailed, std::move(completion));
}

void LAPSHelper::deleteUserRecord(const std::vector<std::string>& uids,
                                  WriteCompletion completion) const {
    write(
        [uids](store::Context& context) {
            auto rows = rowsOf(uids, context);
            if (!rows) {
                return false;
            }
            LOG_INFO("Deleting " + std::to_string(rows->size()) + " records");
            for (const auto& row : *rows) {
                context.remove(row);
            }
            return true;
        },
        kDeleteFailed, std::move(completion));
}

void LAPSHelper::getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) {
    auto fetched = std::make_shared<std::optional<Result<std::vector<LAPSUsersTable>>>>();
    database_.performBackgroundTask(
        [fetched](store::Context& context) {
            fetched->emplace(fetchEntities<LAPSUsersTable>(std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt, context));
        },
        [fetched, completion = std::move(completion)](bool success) {
            if (!success || !*fetched) {
                completion(Error{"LAPSHelper", 0, "The store could not be read"});
                return;
            }
            if (!**fetched) {
                completion((**fetched).error());
                return;
            }
            std::vector<LAPSUser> users;
            for (const auto& row : ***fetched) {
                users.push_back(recordOf(row));
            }
            completion(std::move(users));
        });
}

void LAPSHelper::setPendingPassword(const std::string& uid, const std::string& password,
                                    WriteCompletion completion) const {
    write(
        [uid, password](store::Context& context) {
            auto rows = rowsOf({uid}, context);
            if (!rows || rows->empty()) {
                return false;
            }
            for (auto& row : rows.value()) {
                row.pendingPassword = password;
                context.update(row);
            }
            return true;
        },
        kUpdateFailed, std::move(completion));
}

void LAPSHelper::pendingPassword(
    const std::string& uid,
    std::function<void(Result<std::optional<std::string>>)> completion) const {
    auto found = std::make_shared<std::optional<Result<std::optional<std::string>>>>();
    database_.performBackgroundTask(
        [uid, found](store::Context& context) {
            auto rows = rowsOf({uid}, context);
            if (!rows) {
                found->emplace(rows.error());
                return;
            }
            std::optional<std::string> pending;
            for (const auto& row : *rows) {
                if (row.pendingPassword && !row.pendingPassword->empty()) {
                    pending = row.pendingPassword;
                }
            }
            found->emplace(std::move(pending));
        },
        [found, completion = std::move(completion)](bool) {
            completion(*found ? **found : Error{"LAPSHelper", 0, "The store could not be read"});
        });
}

void LAPSHelper::settlePendingPassword(const std::string& uid, bool applied,
                                       WriteCompletion completion) const {
    write(
        [uid, applied](store::Context& context) {
            auto rows = rowsOf({uid}, context);
            if (!rows) {
                return false;
            }
            for (auto& row : rows.value()) {
                if (!row.pendingPassword) {
                    continue;
                }
                if (applied) {
                    row.password = row.pendingPassword;
                }
                row.pendingPassword.reset();
                context.update(row);
            }
            return true;
        },
        kUpdateFailed, std::move(completion));
}

void LAPSHelper::pendingPasswords(
    std::function<void(Result<std::vector<LAPSUser>>)> completion) const {
    auto found = std::make_shared<std::optional<Result<std::vector<LAPSUser>>>>();
    database_.performBackgroundTask(
        [found](store::Context& context) {
            auto rows = fetchEntities<LAPSUsersTable>(std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt, context);
            if (!rows) {
                found->emplace(rows.error());
                return;
            }
            std::vector<LAPSUser> pending;
            for (const auto& row : *rows) {
                if (row.uid && row.pendingPassword && !row.pendingPassword->empty()) {
                    LAPSUser account;
                    account.uid = *row.uid;
                    account.username = row.username.value_or("");
                    account.password = *row.pendingPassword;
                    pending.push_back(std::move(account));
                }
            }
            found->emplace(std::move(pending));
        },
        [found, completion = std::move(completion)](bool) {
            completion(*found ? **found : Error{"LAPSHelper", 0, "The store could not be read"});
        });
}

void LAPSHelper::applyPendingPasswords(const std::vector<LAPSUser>& applied,
                                       WriteCompletion completion) const {
    write(
        [applied, uids = uidsOf(applied)](store::Context& context) {
            auto rows = rowsOf(uids, context);
            if (!rows) {
                return false;
            }
            for (auto& row : rows.value()) {
                const auto account =
                    std::find_if(applied.begin(), applied.end(), [&row](const LAPSUser& user) {
                        return row.uid == user.uid && row.pendingPassword == user.password;
                    });
                if (account == applied.end()) {
                    continue;
                }
                row.password = row.pendingPassword;
                row.pendingPassword.reset();
                context.update(row);
            }
            return true;
        },
        kUpdateFailed, std::move(completion));
}

}  // namespace corvane::laps
