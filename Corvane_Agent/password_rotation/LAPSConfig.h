#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/jobs/LAPSUser.h"
#include "Corvane_Agent/password_rotation/LAPSServerUser.h"

// The managed list of the password rotation (the accounts it keeps in memory) and the report of
// the stored accounts to the server.
//
// Thread-safety: the managed list is guarded by the service's mutex (LAPSService::mutex_), which
// also guards every field of the records in it; reports share nothing with each other.
namespace corvane::laps {

class LAPSService;

class LAPSConfig {
  public:
    using LAPSUser = corvane::LAPSUser;
    using StatusModel = LAPSStatusModel;
    using Completion = std::function<void(bool, const std::string&)>;

    static constexpr const char* kMissingIds = "Failed to retrieve customerId or deviceId";
    static constexpr const char* kConversionFailed = "convertion had an error";

    explicit LAPSConfig(LAPSService& service);

    // The records of the managed list, shared with it.
    std::vector<std::shared_ptr<LAPSUser>> lapsUsers() const;

    // Replaces the managed list with the stored accounts and completes true; keeps it and
    // completes false when the store cannot be read. Completes on the store's queue.
    void getLatestConfig(std::function<void(bool)> completion);

    // Applies the pending passwords (LAPSService::applyPendingPasswords), then reports every
    // stored account (Changed, New… by `statusFor`; none: each record's own status) with its
    // logged-in and secure-token state; once the server took the report, the accounts are stored
    // as "Unchanged". Completes (true, "") when there is nothing to report.
    void updatePendingStatusToServer(std::optional<StatusModel> statusFor, Completion completion);

    // The entries and the request's status: with a status, every record whose own status differs,
    // labelled with it; without, every record with its own, and the last one that is not
    // `unchanged` sets the request's.
    static std::pair<std::vector<ServerUser>, StatusModel> makeServerUsers(
        const std::vector<LAPSUser>& records, std::optional<StatusModel> status,
        Clock::TimePoint now);
    // All entries' tokens checked at once; the completion gets them in list order, on the main
    // queue.
    void updateSecureTokenStatus(std::vector<ServerUser> users,
                                 std::function<void(std::vector<ServerUser>)> completion);
    // True when the account holds a secure token; otherwise enabling is tried and false given.
    void processUser(const ServerUser& user, std::function<void(bool)> completion);

  private:
    // The report itself, from the rows as stored now.
    void reportStoredUsers(std::optional<StatusModel> statusFor, Completion completion);

    // The managed list lives apart from the service: a store reply that arrives after the
    // service has gone (the agent ending) writes here, not into freed memory.
    struct ManagedList {
        std::mutex mutex;
        std::vector<std::shared_ptr<LAPSUser>> users;  // guarded by mutex
    };

    LAPSService& service_;
    const std::shared_ptr<ManagedList> managed_ = std::make_shared<ManagedList>();
};

}  // namespace corvane::laps
