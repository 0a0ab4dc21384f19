#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/apps/AppInstallSteps.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"

// The server's application jobs: disk-image and package installs, the application sub-jobs of an
// install job, and removals. Each installation keeps the Mac awake while it runs (its row ID in
// the shared transfer map), downloads and installs through core's steps and is acknowledged
// exactly once, also when its data is unusable.
//
// Thread-safety: every member may be called from any thread. Completions, acknowledgements and
// the next sub-job of an install job run on the thread that delivered the step's result; the
// final acknowledgement of a removal job runs on the service's serial queue, never on the main
// queue, which a stopped display holds. Nothing is stored on disk: after
// a restart the job queue's time-out answers a job that was under way.
namespace corvane::apps {

// The job engine's receipt confirmation of one sub-job.
class JobProgressAcks {
  public:
    virtual ~JobProgressAcks() = default;
    // The completion runs once, with the reply text or the error, on any thread.
    virtual void sendJobInProgressAck(const std::string& jobID, const std::string& jobQueueID,
                                      std::function<void(Result<std::string>)> completion) = 0;
};

class AppFileOldService : public AppFileOldServiceJobs,
                          public std::enable_shared_from_this<AppFileOldService> {
  public:
    // How one installation is acknowledged.
    struct InstallSettings {
        // "DRS": the device-service acknowledgement; any other text: the JSON one.
        std::string jobAckTo = "DRS";
        std::string jobKind;
        // "CorvaneAppStoreAck" for requests from the app store.
        std::optional<std::string> ackMsgType;
        std::optional<std::string> appGuid;
    };
    using Descriptor = std::map<std::string, std::string>;

    // `queue` (a serial queue) must outlive the service.
    static std::shared_ptr<AppFileOldService> create(std::shared_ptr<AppInstallSteps> steps,
                                                     DispatchQueue& queue);
    // The one instance of the agent, the wiring's (over the shared Utility and a serial queue);
    // used before the wiring set it, it stops the process (a programming error).
    static std::shared_ptr<AppFileOldService> shared();
    static void setShared(std::shared_ptr<AppFileOldService> service);

    // The sub-jobs' receipt confirmations; none (the start) sends none.
    void setProgressAcks(std::shared_ptr<JobProgressAcks> progressAcks);

    void handleInstallAppJob(const std::string& jobId, const std::string& rowId,
                             const pugi::xml_node& response, const std::string& type,
                             std::function<void()> completion) override;
    SubJobKind handleFileTransferJobs(const pugi::xml_node& subJob) override;
    // Runs the sub-job at `startIndex`, then the next from its completion; a sub-job of a type
    // that no installer takes is answered as failed. Past the last one it acknowledges the whole
    // job, as a success only when every sub-job was installed, unless the job was one of its own
    // sub-jobs (a stored sub-job run on its own), which then had its one answer already.
    void handleAppJobs(std::vector<AppJob> jobs, std::size_t startIndex, const std::string& jobId,
                       const std::string& rowId) override;
    void handleAppJobsLeavingParent(std::vector<AppJob> jobs, SubJobsOutcome outcome) override;
    // Starts every removal at once; the job is acknowledged on the service's queue after the last.
    void handleUninstallAppJobs(std::vector<std::map<std::string, std::string>> apps,
                                const std::string& jobId, const std::string& rowId,
                                const std::string& type) override;

    // Whether the job ended installed.
    using Finished = std::function<void(bool installed)>;
    // `descriptor`: "appName", "payloadData" (the address), "jobId", "rowId". The completion runs
    // once, after the acknowledgement was handed on.
    void installDMG(const Descriptor& descriptor, const InstallSettings& settings,
                    Finished completion);
    void installPKGFromURL(const Descriptor& descriptor, const InstallSettings& settings,
                           Finished completion);

    // The file name under which an address download of `from` is stored; `type` "PKG" or "DMG".
    static std::string extractFileName(const std::string& from, const std::string& type);
    // The job types handleInstallAppJob installs.
    static bool isInstallType(const std::string& type);

  private:
    AppFileOldService(std::shared_ptr<AppInstallSteps> steps, DispatchQueue& queue);

    // handleInstallAppJob with the outcome; a type that no installer takes ends as not installed.
    void installAppJob(const std::string& jobId, const std::string& rowId,
                       const pugi::xml_node& response, const std::string& type,
                       Finished completion);
    // With an `outcome`, the parent's answer is handed to it instead of acknowledged here.
    void runAppJobs(std::vector<AppJob> jobs, std::size_t startIndex, const std::string& jobId,
                    const std::string& rowId, bool allInstalled, SubJobsOutcome outcome);

    struct InstallTarget {
        std::string appName;
        std::string payloadData;
        std::string jobId;
        std::string rowId;
    };
    // Reads and logs the descriptor; without a name or address it finishes the installation as
    // failed (taking `completion`) and gives none.
    std::optional<InstallTarget> startInstallation(const std::string& logPrefix,
                                                   const Descriptor& descriptor,
                                                   const InstallSettings& settings,
                                                   Finished& completion);
    // The download's completion: the finishing step with its outcome.
    AppInstallSteps::MessageCompletion finishOnResult(const InstallTarget& target,
                                                      const InstallSettings& settings,
                                                      Finished completion, bool acknowledge = true);
    // Ends one installation: its transfer entry removed (the keep-awake stopped with the last
    // one), the acknowledgement handed on unless the step answered the job itself
    // (`acknowledge` false), then the completion. No `failure` is success; a failure is answered
    // with its text (the install step's own, or the data error's).
    void finishInstallation(const std::string& jobId, const std::string& rowId,
                            const std::optional<std::string>& failure,
                            const InstallSettings& settings, Finished completion,
                            bool acknowledge = true);
    // Logs the reply as `caller` + " Job Progress Acknowledged" + `subject` + ": " + the text.
    void sendProgressAck(const std::string& jobID, const std::string& jobQueueID,
                         const std::string& caller, const std::string& subject);
    std::shared_ptr<JobProgressAcks> progressAcks() const;

    const std::shared_ptr<AppInstallSteps> steps_;
    DispatchQueue& queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<JobProgressAcks> progressAcks_;  // guarded by mutex_
};

}  // namespace corvane::apps
