#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

// The just-in-time requests in the agent's database, table JITJobTable: the only code that writes
// it (an unenrollment without a just-in-time service empties it through CoreDataHelper). Every
// operation is one background task of the store, run after the tasks queued before it; a change is
// in the file once its completion reports true (and survives a killed process), and none of it when
// it reports false.
//
// `jitId` is not unique: an insert never looks for an earlier row, and every lookup by `jitId`
// acts on the first row inserted with it. A lookup that finds no row is no failure (the write
// reports the save's outcome); a lookup whose fetch fails is one, so no write reports success
// without having written.
//
// Every write, failed ones included, posts kJITTableReload on the main queue (no object, no user
// information), for the windows, before its completion runs. The two reads post nothing.
//
// Thread-safety: every member may be called from any thread. Completions run on the store's queue,
// whatever the main queue does; a completion must not wait for another operation of the store.
namespace corvane::jit {

inline constexpr const char* kJITTableReload = "jitTableReload";

class JITDBHelper {
  public:
    using TimePoint = Clock::TimePoint;
    using SaveCompletion = std::function<void(bool success)>;
    // The record is rebuilt from the stored row, not the caller's.
    using RecordCompletion =
        std::function<void(bool success, std::optional<JJITRequestModel> record)>;

    // The referenced objects must outlive every operation started here.
    struct Services {
        CoreDataHelper& store;
        NotificationCenter& notifications;
        // Where the reload posts go: the windows'.
        DispatchQueue& mainQueue;
        // "Now" of the clean-up.
        const NetworkClock& clock;
    };

    explicit JITDBHelper(Services services);

    // Inserts a row with every field of the job (no duration stores 0).
    void addJITRequestInDB(const JJITRequestModel& job, RecordCompletion completion);
    // Sets the reason the user gave on this Mac for an extension.
    void updateKeysForExtensionByDeviceSide(const std::string& jitId,
                                            const std::string& reasonFromDevice,
                                            SaveCompletion completion = nullptr);
    void updateStatusInDB(const std::string& jitId, const std::string& status,
                          SaveCompletion completion = nullptr);
    // Whether the row is "ACTIVE", its duration when 1 or more, and its end; (false, none, none)
    // for no row and a failed read.
    void isExtension(const std::string& jitId,
                     std::function<void(bool isActive, std::optional<std::int32_t> minutes,
                                        std::optional<TimePoint> endTime)>
                         completion);
    // The row's status; none for a row without one, no row and a failed read.
    void getRequestStatus(const std::string& jitId,
                          std::function<void(std::optional<std::string>)> completion);
    // Copies the job's fields into the row: texts when present and not empty, dates and the
    // raised accounts when present, the duration when not 0, the two flags `disableJIT` and
    // `enforceInternet` always; never `jitId` or `isADeviceRequest`. No row: success without a
    // record. A job without `jitId` completes (false, none) on the caller's thread before the
    // call returns.
    void updateProperties(const JJITRequestModel& job, RecordCompletion completion);
    // Records the accounts a grant made administrators ("" for none).
    void updateRaisedAccounts(const std::string& jitId, const std::string& accounts,
                              SaveCompletion completion);
    // The jitId's row forgets the accounts `settled`: lowered, or never to be lowered. No row:
    // success.
    void forgetRaisedAccounts(const std::string& jitId, const std::vector<std::string>& settled,
                              SaveCompletion completion);
    // Deletes every row that records no raised accounts; the others stay until they are lowered.
    void deleteRowsWithoutRaisedAccounts(SaveCompletion completion);
    // Stores the request as "FAILED", its record of raised accounts kept.
    void markGrantFailed(const std::string& jitId, SaveCompletion completion);
    // The accounts that the jitId's row records as raised, and those that other "ACTIVE" requests
    // still hold raised; the store's error when it cannot be read. Completes on the store's queue.
    struct RaisedAccountHolders {
        std::vector<std::string> own;
        std::vector<std::string> heldByOtherActiveRequests;
    };
    void raisedAccounts(const std::string& jitId,
                        std::function<void(Result<RaisedAccountHolders>)> completion);
    // The rows of requests made on this Mac, of any status and age; completes on the store's
    // queue.
    void countDeviceRequests(std::function<void(Result<std::size_t>)> completion);
    // Hands every row, in the store's order, to `body` inside one background task (a failed fetch
    // hands none); the completion gets the task's outcome. The read is queued before this returns,
    // so it runs before any task queued after it.
    void readAllRows(std::function<void(const std::vector<JITJobTable>&)> body,
                     SaveCompletion completion = nullptr);
    // Deletes finished, failed and pending requests ("COMPLETED", "EXPIRED", "REVOKED", "DENIED",
    // "FAILED", "PENDING") whose start, else request time, lies a day or more back and that record
    // no raised accounts; the outcome is only logged.
    void cleanEntries();

  private:
    // The log lines of a change of one row.
    struct RowUpdateLines {
        std::string missing;
        std::string updated;
        std::string failed;
    };
    // Looks the row up and applies `change` to it.
    void updateRow(const std::string& jitId, std::function<void(JITJobTable&)> change,
                   RowUpdateLines lines, SaveCompletion completion);
    // Posts kJITTableReload on the main queue.
    static void announce(const Services& services);

    const Services services_;
};

}  // namespace corvane::jit
