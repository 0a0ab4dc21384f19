#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"

// The persistent job queue: StaticJobTable rows run strictly one after another in insertion
// order, on a 30-second tick or at once when kicked.
//
// Crash safety: a job's "InProgress" mark is committed before the job is handed to the
// dispatcher, so a killed process never dispatches a row twice within one run; the first start of
// the next process sets such rows back to "Pending" and runs them again from the beginning.
//
// Threads: start, stop and the handling of a fetched row run on the serial queue
// "com.brimlow.jobManagerQueue"; the dispatcher is called there, never on the store's queue.
// `isJobFetchRequestRunning` admits one tick at a time (test-and-set); a kick that arrives while a
// tick runs is remembered and runs once that tick ends. `timer_` and `firstStartDone_` are owned
// by the queue; `timeoutSeconds_` and the flags are atomics.
namespace corvane {
namespace store {
class Context;
}

class CoreDataHelper;
class EncryptionManager;
class JobAckHandler;
class JobDispatcher;
struct StaticJobTable;

class JobManager : public std::enable_shared_from_this<JobManager> {
  public:
    using SettingsReader = std::function<std::string(EncryptedSettingKey)>;
    // "JobExecutionTimeoutValue" when the agent's preferences hold an integer there.
    using TimeoutPreference = std::function<std::optional<std::int64_t>()>;

    struct Collaborators {
        CoreDataHelper& database;
        const EncryptionManager& cipher;
        JobDispatcher& dispatcher;
        JobAckHandler& ackHandler;
        SettingsReader settings;
        TimeoutPreference timeoutPreference;
        Clock& clock;
        NotificationCenter& notifications;
    };

    // Stopped; observes "reachabilityChanged".
    static std::shared_ptr<JobManager> create(Collaborators collaborators);
    ~JobManager();

    // The agent's instance, installed by the wiring with setShared(); used before that, it stops
    // the process (a programming error).
    static JobManager& shared();
    static void setShared(std::shared_ptr<JobManager> manager);

    void startJobManager();
    void stopJobManager();
    // Only the first start of a process sets "InProgress" rows back to "Pending": those were left
    // by an ended process. Later starts leave running jobs alone; their time-out still applies.
    void startJobManagerAndMoveAllInprogressToPending();
    // One tick; any thread, running or not.
    void processJobsInOrder();
    // Acknowledges every "Pending" and "InProgress" row as failed, which removes it.
    void handleClearDBAndMoveJobsToError();
    // Deletes the oldest running row when it is an agent update; true when it was deleted.
    void removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(std::function<void(bool)> completion);
    void reachabilityChangedProcessInJobManager(const Notification& notification);

    bool isJobManagerRunning() const { return isJobManagerRunning_.load(); }
    bool isJobFetchRequestRunning() const { return isJobFetchRequestRunning_.load(); }
    std::int64_t jobTimeoutSeconds() const { return timeoutSeconds_.load(); }

  private:
    explicit JobManager(Collaborators collaborators);
    struct TickAction;

    void readOldestJob(store::Context& context, TickAction& action);
    void startPendingJob(StaticJobTable& row, store::Context& context, TickAction& action);
    void handleTick(TickAction action);
    void finishTick();
    void processInProgressJob(const StaticJobTable& row);
    void processTimedOutJob(const StaticJobTable& row, bool isDbClear);
    void scheduleTimoutJobAck(const pugi::xml_node& xml, const std::string& jobID,
                              const std::string& jobQueueId, bool isDbClear);
    void refreshTimeout();

    Collaborators c_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<DispatchTimer> timer_;  // on queue_
    bool firstStartDone_ = false;           // on queue_
    std::atomic<bool> isJobManagerRunning_{false};
    std::atomic<bool> isJobFetchRequestRunning_{false};
    std::atomic<bool> kickRequested_{false};
    std::atomic<std::int64_t> timeoutSeconds_;
    ObserverToken observer_{};
};

}  // namespace corvane
