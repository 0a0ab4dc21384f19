#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/AdminRights.h"
#include "Corvane_Agent/jit_admin/JITDBHelper.h"
#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "Corvane_Agent/jit_admin/JITWorkItemTable.h"
#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"

namespace corvane {
class DispatchTimer;
class Reachability;
class StaticJobAcknowledger;
class UserDefaults;
namespace ui {
class UserNotificationCenter;
}
}  // namespace corvane

// The just-in-time service: what outlives a single request. It owns the timer queue
// "com.brimlow.jit.timers" with the two tables of armed work items (the automatic downgrade of
// each running session, the offline expiration of each paused one), the countdown window's
// controller, and makes accounts standard accounts again.
//
// Work items are one-shot timers on the service's clock that run on the global pool. Nothing of
// them survives a restart: the stored requests are what a later start resumes from.
//
// Thread-safety: every member may be called from any thread unless it says otherwise. The
// service works on a serial queue of its own: delayed starts, the internet-loss countdown, the
// network monitor's reports, the hourly clean-up and the steps after the store's reads run there,
// whatever the main queue does, and the last strong reference a callback holds is released there.
// Only the windows and notices hop to the main queue. The two tables are read and changed only on
// the timer queue; every operation on them is queued there, in call order, and holds the service
// only weakly: one that runs after the service is gone does nothing. `timerNotify_` belongs to the
// main loop.
namespace corvane::jit {

inline constexpr const char* kJITTimerQueueLabel = "com.brimlow.jit.timers";
// The service's own queue.
inline constexpr const char* kJITQueueLabel = "agent.jit";

class JITHandler;

// The grant, the downgrade and the server's jobs: a grant makes the request's accounts
// administrators for the time that is left and arms their downgrade; only the accounts a grant
// raised (outside the administrators' group just before it, or held raised by another running
// request) are recorded on the stored row, and every revert lowers only recorded accounts that no
// other "ACTIVE" request still holds raised, so an administrator of before is never lowered.
class JITService : public JITJobs, public std::enable_shared_from_this<JITService> {
  public:
    // The referenced objects must outlive the service and every work item it arms.
    struct Services {
        // Times the work items.
        Clock& clock;
        std::shared_ptr<AdminRights> accounts;
        std::shared_ptr<JITDBHelper> store;
        // "Now" of every comparison with a request's start or end; none: the clock's own time.
        std::shared_ptr<const NetworkClock> now = nullptr;
        // Shows the status notices; none: a recording centre on the clock.
        std::shared_ptr<ui::UserNotificationCenter> userNotifications = nullptr;
        // The windows and notices are shown on it; none: the main queue.
        DispatchQueue* mainQueue = nullptr;
        // Ends the server's jobs; none: jobs are only logged.
        std::shared_ptr<StaticJobAcknowledger> acknowledger = nullptr;
        // Holds "IsJITAccesHidden"; none: the standard preferences.
        UserDefaults* preferences = nullptr;
        // Sends the user's requests to the server; none: a request logs that the identity is
        // missing and sends nothing.
        std::shared_ptr<JITRequestServices> requests = nullptr;
        // The service's own serial queue, never the main queue; none: a serial queue of its own.
        std::shared_ptr<DispatchQueue> queue = nullptr;
    };
    // Whether a grant succeeded and, when not, why. Runs once, on any thread.
    using GrantCompletion = std::function<void(bool success, std::optional<std::string> message)>;

    // What checkJITParameters finds.
    struct JITParameterCheck {
        std::string jitId;
        std::string existingUsers;
        std::int64_t leftTime = 0;
        std::int32_t durationInMinutes = 0;
        std::optional<std::string> errorText;
    };
    // Removes a run work item's entry from its table, unless a later arming replaced it.
    using ForgetEntry = std::function<void()>;
    using WorkItem = std::function<void(ForgetEntry)>;

    // The network state the service last acted on.
    enum class InternetStatus : int { unknown = -1, unavailable = 0, available = 1 };

    // What the service's life cycle watches. The centre must outlive the service.
    struct Lifecycle {
        NotificationCenter& notifications;
        // The service's own network monitor watches one of these.
        reachability::TargetFactory networkTargets;
        // The daily scheduler's hourly event; none: no hourly clean-up.
        std::optional<std::string> hourlyEvent;
        // Where that monitor announces its changes to every observer; none: the service's queue.
        DispatchQueue* announcements = nullptr;
    };

    static std::shared_ptr<JITService> make(Services services);
    static constexpr const char* kAlreadyExpired = "Time Already expired";
    static constexpr const char* kWakeUpEvent = "WakeUp";
    static constexpr const char* kInternetCameEvent = "internetcame";
    // Cancels every armed work item of both tables, the internet-loss countdown and stops
    // observing.
    ~JITService();
    JITService(const JITService&) = delete;
    JITService& operator=(const JITService&) = delete;

    DispatchQueue& timerQueue() const { return *timerQueue_; }
    Clock& timerClock() const { return services_.clock; }
    JITDBHelper& store() const { return *services_.store; }
    AdminRights& accounts() const { return *services_.accounts; }
    // The session countdown window's controller; none until a session shows one. Main loop only.
    std::unique_ptr<TimerNotificationUtil>& timerNotify() { return timerNotify_; }

    // The server's "ScheduleJit" and "JitResponse" jobs; each is acknowledged with its "jitId".
    void invoke(const JJITRequestModel& param, const JobModel& jobModel) override;
    JITHandler& handler() { return *handler_; }
    const NetworkClock& now() const { return *now_; }
    // Where the service works.
    DispatchQueue& queue() const { return *queue_; }
    // Runs `step` on the service's queue while the service lives.
    void onQueue(std::function<void(JITService&)> step);
    // What every callback holds of the service: its destructor removes its notification observers
    // and cancels its timers; a worker's last reference ends the service on its own queue, never
    // on the worker.
    OwnerWeak<JITService> ownerWeak() { return {weak_from_this(), *queue_}; }
    StaticJobAcknowledger* acknowledger() const { return services_.acknowledger.get(); }
    UserDefaults& preferences() const;

    // Grants the request: checks it, makes its existing accounts administrators for the time
    // left, shows the notices and the countdown and arms the downgrade. `restart` grants even when
    // every account already is an administrator. `reqType` is "approve", "schedule",
    // "extension" or a resume event. Runs on the caller's thread up to the account change.
    void startJIT(const JJITRequestModel& param, bool restart, const std::string& reqType,
                  GrantCompletion completion);
    JITParameterCheck checkJITParameters(const JJITRequestModel& param) const;
    // From the network clock's now to the request's end time, which must be present.
    Clock::Duration untilRequestEnd(const JJITRequestModel& param) const;
    // The existing accounts of the list, joined by ",", in order.
    std::string userExistsUsingOpenDirectory(const std::string& username) const;
    // Case-sensitive; false for "", for a list with an empty piece and when the group cannot be
    // read.
    bool areAllUsersAdmins(const std::string& userNames) const;
    void elevateUserToAdmin(const JJITRequestModel& param, const std::string& jitId,
                            const std::string& existingUsers, std::int64_t leftTime, bool restart,
                            GrantCompletion completion);
    void raiseRecordedAccounts(const JJITRequestModel& param, const std::string& jitId,
                               const std::string& existingUsers, const std::string& toRaise,
                               std::int64_t leftTime, GrantCompletion completion);
    // Stores the request "FAILED", completes (false, `error`), then lowers what the request's
    // record holds raised.
    void failElevation(const std::string& jitId, const std::string& error,
                       GrantCompletion completion);
    void handleSuccessfulElevation(const JJITRequestModel& param, const std::string& jitId,
                                   const std::string& existingUsers, std::int64_t leftTime);
    // No time left: the accounts this request raised are lowered and the row ends.
    void handleExpiredRequest(const JJITRequestModel& param, const std::string& jitId,
                              const std::string& existingUsers);
    void processJITRequestType(const JJITRequestModel& param, const std::string& reqType,
                               std::int64_t leftTime);
    // Lowers the accounts the request raised that no other "ACTIVE" request holds raised; the
    // completion gets the change's error text, none also when nobody was to be lowered. Once
    // lowered, the row records no raised accounts; after a failure it keeps them, and the resume
    // pass and the hourly pass try again.
    void lowerRaisedAccounts(const std::string& jitId,
                             std::function<void(std::optional<std::string>)> completion);
    // Makes the accounts standard accounts; then (for a jitId other than "") the row's record
    // forgets each account that is no administrator by membership any more, or never will be
    // lowered (gone, a system account, an administrator through its primary group: each said
    // once), and keeps the others for a retry. The completion gets an error text while any
    // account stays owed.
    void lowerAndForget(const std::string& jitId, const std::string& accounts,
                        std::function<void(std::optional<std::string>)> completion);
    // Lowers again what finished requests ("COMPLETED", "EXPIRED", "FAILED", ...) and, with
    // `pausedToo`, paused ones still record as raised, leaving out what a running request holds:
    // a lowering that failed before (a script that could not run, a helper that was gone) is
    // finished here, pass after pass until it succeeds, each failure said at error level. An
    // owed account that is out of the administrators' group (someone lowered it) or gone leaves
    // the record without a call; any other write of the group file changes nothing of this.
    void finishUnfinishedLowerings(const std::vector<JITJobTable>& rows, bool pausedToo);

    // The status notice: a user notification and, unless "PAUSED", the 10-second floating alert.
    void showNotificationInNotificationCentre(const std::string& status, std::int32_t duration,
                                              const std::string& adminMessage,
                                              std::int64_t leftTime);
    static std::pair<std::string, std::string> notificationContent(const std::string& status,
                                                                   std::int32_t duration,
                                                                   const std::string& adminMessage,
                                                                   std::int64_t leftTime);
    // Both queued to the main queue, the windows' own; one countdown window per process.
    void showSessionCountdown(std::int64_t leftTime, const std::string& jitId,
                              const std::string& users);
    void closeSessionCountdown();
    void updateJITStatus(const std::string& jitId, const std::string& status,
                         std::function<void()> then = nullptr);
    // On the store's queue; 0 when the store cannot count.
    void countDeviceRequests(std::function<void(std::size_t)> completion);

    // Queued on the service's queue: sends the user's request (`selectedJob`: the stored request
    // to extend) as one "LiveJitRequest" and, once the server took it, stores a new request as
    // "PENDING" or records the extension's reason on the stored one, then posts
    // kDismissCreateJITRequestController without waiting for the store; a failed post posts
    // kErrorInCreatingJITRequest and stores nothing. Without device or customer ID nothing is sent
    // or posted. The notifications come on the thread of the reply.
    void createAJitRequestToServer(std::int32_t duration, const std::string& userName,
                                   const std::string& reason,
                                   const std::optional<JJITRequestModel>& selectedJob);

    // Makes the accounts (names separated by ",") standard accounts and logs the outcome with the
    // reason; once they are, the jitId's row (if any) records no raised accounts any more. The
    // completion, when given, gets whether the change succeeded, on the thread of the change's
    // reply.
    void revertUsersToStandard(const std::string& users, const std::string& reason,
                               const std::string& jitId,
                               std::function<void(bool)> completion = nullptr);

    // Queues on the timer queue: the jitId's earlier downgrade is cancelled, then `work` is kept
    // as its downgrade, to run once on the global pool `delay` after that task ran. `work` gets
    // the removal of its own entry.
    void armAutomaticDowngradeTimer(const std::string& jitId, Clock::Duration delay, WorkItem work);
    // The same for the jitId's offline expiration.
    void armOfflineExpirationTimer(const std::string& jitId, Clock::Duration delay, WorkItem work);

    // Queued on the timer queue. A cancelled item that has not started never runs; one that runs
    // finishes. Cancelling a jitId without entry does nothing and logs nothing.
    void cancelAutomaticDowngradeTimer(const std::string& jitId);
    void cancelAllAutomaticDowngradeTimers();
    void cancelOfflineExpirationTimer(const std::string& jitId);
    void cancelAllOfflineExpirationTimers();

    // Life cycle. setUp cleans the store, observes "reachabilityChanged" (handled on the service's
    // queue), makes and starts the service's own monitor, which reports there (a failure is logged
    // and the service goes on), and observes the hourly event. Once.
    void setUp(Lifecycle lifecycle);
    void hourlyTriggerCall();
    // Cancels every armed downgrade; offline expirations, the countdowns and the window stay.
    void cancelTimersOnSleep();
    // Unenrollment: closes the countdown window, cancels every armed work item, stores every
    // request "COMPLETED" and lowers what any of them still records as raised, whatever its
    // status; once every lowering has answered, the rows that record nothing are deleted and the
    // others stay for the next resume or hourly pass, enrolled or not. The store's read is queued
    // before this returns.
    void endAllJITSessions();

    // Internet enforcement. reachabilityChanged and startDisconnectionCountdown run on the
    // service's queue only; cancelDisconnectionCountdown is queued there.
    void reachabilityChanged(const Notification& note);
    void cancelDisconnectionCountdown();
    void handleInternetDisconnection();
    void startDisconnectionCountdown();
    void endJITSessionForInternetRequiredRequests();
    InternetStatus lastInternetStatus() const { return lastInternetStatus_.load(); }
    // Whether the internet-loss countdown is armed, once everything queued on the service's queue
    // before has run. Not on that queue.
    bool disconnectionCountdownArmed() const;
    void scheduleOfflineExpirationTimer(const std::string& jitId, Clock::TimePoint endTime,
                                        const std::string& reason);

    // The resume pass: cleans the store, then brings every stored request in line with now.
    // Returns at once.
    void resumeJitRequestsInBackground(const std::string& event);

    // The entries of both tables once every operation queued before has run. Not on the timer
    // queue.
    std::size_t automaticDowngradeTimerCount() const;
    std::size_t offlineExpirationTimerCount() const;

  private:
    explicit JITService(Services services);
    // Which table an operation works on, and its log lines.
    enum class TableKind { downgrade, offlineExpiration };
    JITWorkItemTable& table(TableKind kind);
    void arm(TableKind kind, const std::string& jitId, Clock::Duration delay, WorkItem work);
    void cancelOne(TableKind kind, const std::string& jitId);
    void cancelAll(TableKind kind);
    // Runs `change` on the timer queue while the service lives.
    void onTimerQueue(std::function<void(JITService&)> change);
    std::size_t countOnTimerQueue(TableKind kind) const;
    // The internet-loss countdown's end and its cancellation. Service queue only.
    void stopDisconnectionCountdown();

    // On the store's queue, with every row of the read.
    void resumeJitRequests(const std::vector<JITJobTable>& rows, const std::string& event);
    void processJITEntity(const JITJobTable& row, const std::vector<JITJobTable>& rows,
                          const std::string& event);
    bool isScheduledRequestReady(const JITJobTable& row, const std::string& jitId) const;
    void resumeActiveJITSession(const JITJobTable& row, const std::string& jitId,
                                const std::string& status, const std::string& event);
    void handlePausedSessionResume(const JITJobTable& row, const std::string& jitId,
                                   Clock::TimePoint endTime);
    void handleExpiredJITSession(const JITJobTable& row, const std::vector<JITJobTable>& rows,
                                 const std::string& jitId);
    void processJITEntityForInternetLoss(const JITJobTable& row,
                                         const std::vector<JITJobTable>& rows);
    // One row's owed accounts: those still administrators are lowered again, the others leave
    // the record.
    void retryLowering(const std::string& jitId, const std::string& status,
                       const std::vector<std::string>& owed);
    // The row as error lines show it.
    static std::string describeRow(const JITJobTable& row);
    // The existing accounts `row` raised that no row still running by `keepsRights` holds raised.
    std::string accountsToLower(const JITJobTable& row, const std::vector<JITJobTable>& rows,
                                const std::function<bool(const JITJobTable&)>& keepsRights) const;
    void observe(NotificationCenter& center, std::string name,
                 std::function<void(JITService&, const Notification&)> handler);

    // createAJitRequestToServer's work, on the service's queue.
    void sendJitRequest(std::int32_t duration, const std::string& userName,
                        const std::string& reason,
                        const std::optional<JJITRequestModel>& selectedJob);
    // lowerAndForget's account-by-account look at the change's outcome.
    void settleLowering(const std::string& jitId, const std::vector<std::string>& accounts,
                        const std::optional<std::string>& error,
                        std::function<void(std::optional<std::string>)> completion);
    // Ends the session: its final status, the lowering of what it raised, the notice.
    void runDowngrade(const JJITRequestModel& param, const std::string& jitId,
                      const std::string& existingUsers, ForgetEntry forget);
    // The session's end after its final status is stored: the lowering, then the notice.
    void lowerSessionAccounts(const JJITRequestModel& param, const std::string& jitId,
                              const std::string& existingUsers, ForgetEntry forget);

    const Services services_;
    const std::shared_ptr<const NetworkClock> now_;
    DispatchQueue* const mainQueue_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<ui::UserNotificationCenter> userNotifications_;
    const std::unique_ptr<JITHandler> handler_;
    const std::shared_ptr<DispatchQueue> timerQueue_;
    std::atomic<std::uint64_t> armings_{0};
    JITWorkItemTable activeDowngradeTimers_;              // timer queue only
    JITWorkItemTable offlineExpirationTimers_;            // timer queue only
    std::set<std::string> resumingGrants_;                // timer queue only: resumes under way
    std::unique_ptr<TimerNotificationUtil> timerNotify_;  // main loop only
    std::atomic<InternetStatus> lastInternetStatus_{InternetStatus::unknown};
    std::shared_ptr<DispatchTimer> disconnectionTimer_;   // service queue only
    std::optional<Clock::TimePoint> countdownStartTime_;  // service queue only; kept, never read
    std::shared_ptr<Reachability> reachability_;          // set once by setUp
    NotificationCenter* observed_ = nullptr;              // set once by setUp
    std::vector<ObserverToken> observers_;                // set once by setUp
};

}  // namespace corvane::jit
