#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/LAPSUser.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// The managed administrator accounts in LAPSUsersTable: the only code that touches the table.
// Accounts are selected by their user ID as exact text; every row of a user ID is acted on, a row
// without one never. Passwords go in and come out in plain text; the store keeps them enciphered.
//
// Each operation is one task of the database and returns at once; its completion runs on the
// store's queue. A write's completion is (true, "") once the task is committed, so it survives a
// killed process; (false, its text) when the rows could not be read or the task was not
// committed, in which case nothing of it was kept.
//
// Thread-safety: any member from any thread; the instance keeps no state of its own.
namespace corvane::laps {

class LAPSHelper : public LAPSHelperJobs {
  public:
    using WriteCompletion = std::function<void(bool, const std::string&)>;

    static constexpr const char* kCreationFailed = "User creation failed";
    static constexpr const char* kUpdateFailed = "Update failed";
    static constexpr const char* kDeleteFailed = "error deleting records";

    // Both must outlive the helper.
    LAPSHelper(CoreDataHelper& database, const Clock& clock);

    // A new row created and last changed now; no existing row is looked up.
    void insertUserRecord(const std::string& uid, const std::string& username,
                          const std::string& password, const std::string& displayName,
                          const std::string& status, bool isConvertedFromLocal,
                          WriteCompletion completion) const;
    // Password, status and `updatedAt` (cleared when the record has none) of each row from the
    // first record of its user ID. A pending password equal to the record's is taken as applied
    // and cleared.
    void updateUserRecord(const std::vector<LAPSUser>& records, WriteCompletion completion) const;
    // The status, with `updatedAt` now.
    void updateUserStatus(const std::vector<std::string>& uids, const std::string& status,
                          WriteCompletion completion) const;
    void deleteUserRecord(const std::vector<std::string>& uids, WriteCompletion completion) const;
    // Every row, each with the status `unchanged` whatever it holds and "" for absent texts; the
    // store's error when the rows cannot be read.
    void getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) override;

    // A password about to be set on the account, kept beside the current one so that a killed
    // process cannot lose it. Fails with "Update failed".
    void setPendingPassword(const std::string& uid, const std::string& password,
                            WriteCompletion completion) const;
    // The pending password of the account's rows, none when there is none.
    void pendingPassword(const std::string& uid,
                         std::function<void(Result<std::optional<std::string>>)> completion) const;
    // Ends the pending state: `applied` makes the pending password the current one, otherwise
    // it is dropped. Fails with "Update failed".
    void settlePendingPassword(const std::string& uid, bool applied,
                               WriteCompletion completion) const;
    // Every account whose rows hold a pending password: its user ID and name, and the pending
    // password as `password`; the store's error when it cannot be read.
    void pendingPasswords(std::function<void(Result<std::vector<LAPSUser>>)> completion) const;
    // For each account given (user ID, and the pending password as `password`), the rows whose
    // pending password that still is make it their current one; rows pending another password are
    // left alone. One task; fails with "Update failed".
    void applyPendingPasswords(const std::vector<LAPSUser>& applied,
                               WriteCompletion completion) const;

  private:
    using Work = std::function<bool(store::Context&)>;
    // Runs `work` (false: the rows could not be read) and completes with (false, failureText)
    // unless it succeeded and was committed.
    void write(Work work, std::string failureText, WriteCompletion completion) const;

    CoreDataHelper& database_;
    const Clock& clock_;
};

}  // namespace corvane::laps
