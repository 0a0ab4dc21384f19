#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "platform/dispatch/Clock.h"

// Builds job acknowledgements (XML for "/deviceservices.ashx", JSON for "/vornservice") and
// queues them in StaticJobAckTable for JobAckManager, or posts one at once.
//
// Crash safety: the job row's deletion and the acknowledgement row's insert are one transaction;
// once a queuing completion reports true both are in the file (they survive a killed process and a
// power loss), and when the process dies before that neither is.
//
// Thread-safe and stateless: any member may be called from any thread. Completions run on the
// store's queue, or at once on the caller's thread for the early failures (no device ID).
namespace corvane {

class CoreDataHelper;
class JobAckTransport;

class JobAckHandler {
  public:
    using Completion = std::function<void(bool)>;
    using Parameters = std::map<std::string, std::string>;
    // The identity settings; "" for no value.
    using SettingsReader = std::function<std::string(EncryptedSettingKey)>;

    // `kickJobManager` runs once a job row is gone, so that the next job starts at once.
    JobAckHandler(CoreDataHelper& database, JobAckTransport& transport, SettingsReader settings,
                  Clock& clock, std::function<void()> kickJobManager);

    // The instance the wiring installed with setShared(); used before that, it stops the
    // process (a programming error).
    static JobAckHandler& shared();
    static void setShared(std::shared_ptr<JobAckHandler> handler);

    void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const std::optional<Parameters>& optionalParamDictonary,
                                       const std::optional<std::string>& remotePolling,
                                       Completion completion = nullptr);

    void scheduleJobAckToVornservice(const std::string& rowId, const std::string& jobId,
                                     bool success, const std::optional<std::string>& ackMsg,
                                     const std::string& msgType, Completion completion = nullptr);

    // Queues a dynamic job's "DynamicJob" answer like an acknowledgement (job ID `dJobId`, no row
    // ID), for an answer that must not be lost: it is retried until delivered.
    void scheduleDynamicJobAck(const std::string& dJobId, bool success,
                               const std::optional<std::string>& ackMsg,
                               Completion completion = nullptr);

    // Replaces the newest answer of a job that has not been delivered yet (one being sent
    // included: its reply then decides), for an outcome learnt after the answer was queued.
    // `completion` gets true once an answer was replaced, false when none was left to replace or
    // there is no device ID. Dynamic jobs: `rowId` "".
    void reviseQueuedJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                           bool success, const std::optional<std::string>& ackMsg,
                                           Completion completion);
    void reviseQueuedDynamicJobAck(const std::string& dJobId, bool success,
                                   const std::optional<std::string>& ackMsg, Completion completion);

    // Posts the XML acknowledgement once; no table is touched, nothing is retried.
    void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const std::optional<Parameters>& optionalParamDictonary,
                                       const std::optional<std::string>& remotePolling);

    // Deletes the job's first row and inserts the "Pending" acknowledgement row in one
    // transaction, then kicks the job queue. `jobXml` is the stored (Base64) form.
    void updateJobStatusAndInsertInJobAckTable(const std::string& rowId, const std::string& jobId,
                                               const std::string& jobXml,
                                               const std::string& endPoint,
                                               Completion completion = nullptr);

  private:
    // The device ID; none, and `completion` told false, when there is none.
    std::optional<std::string> deviceIdOrFail(const Completion& completion) const;
    // The document `build` makes for the device ID, queued for `endPoint`; without a device ID
    // nothing is queued and the completion gets false.
    void queueAck(const std::string& rowId, const std::string& jobId, std::string_view endPoint,
                  Completion completion,
                  const std::function<std::string(const std::string& deviceId)>& build);

    // The document `build` makes for the device ID, in place of the queued one's.
    void reviseQueued(const std::string& rowId, const std::string& jobId, Completion completion,
                      const std::function<std::string(const std::string& deviceId)>& build);

    CoreDataHelper& database_;
    JobAckTransport& transport_;
    const SettingsReader settings_;
    Clock& clock_;
    const std::function<void()> kickJobManager_;
};

}  // namespace corvane
