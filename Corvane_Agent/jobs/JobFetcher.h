#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// Fetches the server's jobs one at a time ("GetNextJob"), confirms each job's receipt
// ("JobProgressAck") and routes it: dynamic jobs and the run-at-once types are handed to their
// dispatchers at once, composite jobs are split into stored sub-jobs, every other job is stored
// "Pending" for the job queue.
//
// One fetch loop runs at a time and at most one further request waits for it; any other request
// is dropped with its completion called at once. A loop ends at an empty reply (which kicks the
// job queue), at a failed request, when the device is no longer enrolled, or after three
// consecutive replies that are no job at all (an error page of a proxy, say), so that it cannot
// spin against a server that answers nonsense.
//
// Crash safety: a fetched job's row is committed before the next GetNextJob is posted, so a killed
// process loses at most the job whose receipt was being confirmed. Sub-jobs of a composite job are
// stored as their confirmations come back; those not yet stored when the process dies are lost.
//
// Threads: getNextJobQueue may be called from any thread. A loop continues on the threads on which
// replies arrive, on the global queue after a placeholder substitution and on the store's queue
// after an insert. `mutex_` guards `queue_` and `getNextJobRunningStatus_`; no completion or
// collaborator is called while it is held. Every asynchronous step keeps the fetcher alive.
namespace corvane {

class DynamicJobDispatcher;
class JobAckHandler;
class JobDBHelper;
class JobDispatcher;
class MDMService;

class JobFetcher : public std::enable_shared_from_this<JobFetcher> {
  public:
    using Completion = std::function<void()>;
    using SettingsReader = std::function<std::string(EncryptedSettingKey)>;
    // Answers once, on any thread, with the property's value or none.
    using PropertyValueCompletion = std::function<void(std::optional<std::string>)>;
    using PropertyLookup =
        std::function<void(const std::string& key, PropertyValueCompletion completion)>;
    using ReplyCompletion = std::function<void(Result<std::string>)>;

    struct Collaborators {
        // Device-service posts; a reply that is not 2xx is a failure.
        JobAckTransport& transport;
        JobDBHelper& jobStore;
        JobAckHandler& ackHandler;
        // Makes the job queue take its next row (JobManager::processJobsInOrder).
        std::function<void()> processJobsInOrder;
        JobDispatcher& staticJobs;
        DynamicJobDispatcher& dynamicJobs;
        // The identity settings; "" for no value.
        SettingsReader settings;
        // Built-in device properties ("device_name", "serial_number", ...), asked first.
        PropertyLookup builtInPropertyValue;
        // Custom properties computed by scripts, asked when no built-in value exists.
        PropertyLookup customPropertyValue;
        Clock& clock;
    };

    static std::shared_ptr<JobFetcher> create(Collaborators collaborators);

    // The entry for every request to fetch jobs. `completion` runs exactly once: at once when the
    // request is dropped, otherwise when the loop that served it has ended.
    void getNextJobQueue(Completion completion);

    // Posts the receipt confirmation of one job; the reply's content is not examined. The
    // completion runs once, on the transport's thread (or at once when there is no device ID).
    void sendJobInProgressAck(const std::string& jobID, const std::string& jobQueueID,
                              ReplyCompletion completion);

    // Confirms every sub-job of a composite job (at most jobs::kCompositeAckLimit at once) and
    // stores each confirmed one in list order; returns at once. The rows are written from the main
    // queue. Parse the document with pugi::parse_ws_pcdata to keep line breaks around sub-jobs.
    void handleCompositeJob(const std::string& type, const pugi::xml_document& xml,
                            const std::string& mainJobId, const std::string& mainRowId);

    // Unescapes "&lt;" and "&gt;", then replaces every "$key$" whose key has a property value by
    // that value, escaped for XML text. Calls `continuation` once: at once on this thread when the
    // text holds fewer than two "$", otherwise on the global queue when every lookup has answered.
    void replacePropertyPlaceholders(std::string text,
                                     std::function<void(std::string)> continuation);

    bool getNextJobRunningStatus() const;

  private:
    struct Loop;

    explicit JobFetcher(Collaborators collaborators);

    void performTask(Completion completion);
    void getNextJob(const std::shared_ptr<Loop>& loop);
    void fetchJobData(ReplyCompletion completion);
    void handleFetchReply(const std::shared_ptr<Loop>& loop, Result<std::string> reply);
    void routeReply(const std::shared_ptr<Loop>& loop, const std::string& text);
    void routeStaticJob(const std::shared_ptr<Loop>& loop, const std::string& text,
                        std::shared_ptr<const pugi::xml_document> document,
                        const std::string& jobId, const std::string& jobQueueId);
    void endLoop(const std::shared_ptr<Loop>& loop, bool kickJobQueue);

    Collaborators c_;

    mutable std::mutex mutex_;
    std::optional<Completion> queue_;       // guarded by mutex_; the one waiting request
    bool getNextJobRunningStatus_ = false;  // guarded by mutex_
};

// Device-service posts through MDMService::post with its outcome unchanged: an empty reply is a
// reply, every failure it reports (no address, transport, a reply that is not 2xx, the server's
// empty-response phrase) is a failure. Thread-safe as MDMService is.
class MDMServiceJobTransport : public JobAckTransport {
  public:
    explicit MDMServiceJobTransport(MDMService& service) : service_(service) {}
    void post(const std::string& endPoint, const std::string& body,
              const std::string& sourceFunction, Completion completion) override;

  private:
    MDMService& service_;
};

}  // namespace corvane
