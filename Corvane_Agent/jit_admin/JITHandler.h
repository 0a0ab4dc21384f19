#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/dispatch/DispatchTimer.h"

// The server's just-in-time jobs: "ScheduleJit" grants a request from its start, "JitResponse"
// approves, extends, denies or revokes one. Each job is stored, carried out through the service's
// grant and acknowledged with its "jitId". A job whose start lies ahead is acknowledged once it is
// stored and its start armed, so it never holds the job queue; the start is held in memory only
// (the stored "SCHEDULED" row is what a later start resumes from).
//
// Thread-safety: every member may be called from any thread. Steps continue on the thread where
// the store's write or the account change answers; those after the store's reads and the delayed
// starts run on the service's queue. Two jobs for one request are not ordered against each other.
namespace corvane::jit {

class JITService;

class JITHandler {
  public:
    // The service owns the handler and outlives it.
    explicit JITHandler(JITService& service);

    void invoke(const JJITRequestModel& param, const JobModel& jobModel);
    // After a revocation's account change: stores "REVOKED" whatever its outcome and logs it;
    // `then` runs once the status is stored.
    void updateDBStatusAndNotify(const std::string& jitId, const std::optional<std::string>& error,
                                 const std::string& userName, std::function<void()> then = nullptr);

  private:
    // The identifiers every acknowledgement of a job carries.
    struct JobIds {
        std::string rowId;
        std::string jobId;
        std::string jitId;
    };
    void acknowledge(const JobIds& ids, bool success,
                     const std::optional<std::string>& message) const;
    void handleScheduleJitRequest(JJITRequestModel param, const JobIds& ids);
    void handleScheduleJit(const JJITRequestModel& record, const JobIds& ids);
    // With `acknowledging`, the job is acknowledged once the start is armed (or refused) and the
    // grant's outcome is only logged; without, the grant's outcome is acknowledged.
    void scheduleDelayedJIT(const JJITRequestModel& record, Clock::TimePoint start,
                            const std::string& reqType, const JobIds& ids, bool acknowledging);
    void handleJITResponses(JJITRequestModel param, const JobIds& ids);
    // A refusal of a running or paused session's jitId refuses its extension and leaves the
    // stored row as it is; any other is stored.
    void handleDeniedStatus(JJITRequestModel param, const JobIds& ids);
    void storeDenial(const JJITRequestModel& param, const JobIds& ids);
    void handleRevokedStatus(const JJITRequestModel& param, const JobIds& ids);
    void handleActiveStatus(JJITRequestModel param, const JobIds& ids);
    void persistAndKickoffJITFlow(const JJITRequestModel& param, const std::string& reqType,
                                  const JobIds& ids);
    // A delayed start that has run leaves the list.
    void forgetDelayedStart(std::uint64_t id);

    JITService& service_;
    std::mutex mutex_;
    std::uint64_t delayedStartCount_ = 0;                                    // guarded by mutex_
    std::map<std::uint64_t, std::shared_ptr<DispatchTimer>> delayedStarts_;  // guarded by mutex_
};

}  // namespace corvane::jit
