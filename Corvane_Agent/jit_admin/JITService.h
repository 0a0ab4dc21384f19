#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/jit_admin/AdminRights.h"
#include "Corvane_Agent/jit_admin/JITDBHelper.h"
#include "Corvane_Agent/jit_admin/JITWorkItemTable.h"
#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// The just-in-time service: what outlives a single request. It owns the timer queue
// "com.brimlow.jit.timers" with the two tables of armed work items (the automatic downgrade of
// each running session, the offline expiration of each paused one), the countdown window's
// controller, and makes accounts standard accounts again.
//
// Work items are one-shot timers on the service's clock that run on the global pool. Nothing of
// them survives a restart: the stored requests are what a later start resumes from.
//
// Thread-safety: every member may be called from any thread unless it says otherwise. The two
// tables are read and changed only on the timer queue; every operation on them is queued there,
// in call order, and holds the service only weakly: one that runs after the service is gone does
// nothing. `timerNotify_` belongs to the main loop.
namespace corvane::jit {

inline constexpr const char* kJITTimerQueueLabel = "com.brimlow.jit.timers";

class JITService : public std::enable_shared_from_this<JITService> {
  public:
    // The referenced objects must outlive the service and every work item it arms.
    struct Services {
        // Times the work items.
        Clock& clock;
        std::shared_ptr<AdminRights> accounts;
        std::shared_ptr<JITDBHelper> store;
    };
    // Removes a run work item's entry from its table, unless a later arming replaced it.
    using ForgetEntry = std::function<void()>;
    using WorkItem = std::function<void(ForgetEntry)>;

    static std::shared_ptr<JITService> make(Services services);
    // Cancels every armed work item of both tables.
    ~JITService();
    JITService(const JITService&) = delete;
    JITService& operator=(const JITService&) = delete;

    DispatchQueue& timerQueue() const { return *timerQueue_; }
    JITDBHelper& store() const { return *services_.store; }
    AdminRights& accounts() const { return *services_.accounts; }
    // The session countdown window's controller; none until a session shows one. Main loop only.
    std::unique_ptr<TimerNotificationUtil>& timerNotify() { return timerNotify_; }

    // Makes the accounts (names separated by ",") standard accounts and logs the outcome with the
    // reason; the completion, when given, gets whether the change succeeded, on the thread of the
    // change's reply. `jitId` is not used.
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

    const Services services_;
    const std::shared_ptr<DispatchQueue> timerQueue_;
    std::atomic<std::uint64_t> armings_{0};
    JITWorkItemTable activeDowngradeTimers_;              // timer queue only
    JITWorkItemTable offlineExpirationTimers_;            // timer queue only
    std::unique_ptr<TimerNotificationUtil> timerNotify_;  // main loop only
};

}  // namespace corvane::jit
