#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"

// Delivers the acknowledgements queued in StaticJobAckTable on a 30-second tick, with back-off
// retries: failure n makes the row due 2^n x 60 + 10 s later; after 11 failures it is not sent,
// and it is deleted once due after the next start. A reply (any 2xx, an empty body included)
// marks the row "Completed"; the next tick deletes it.
//
// Crash safety: every state change is committed; the replies that arrive while the store is busy
// are recorded together in its next transaction. When a send starts its row is marked
// "InProgress" and held back for the request time-out plus one tick, so a slow reply is not
// answered by a second send; a process killed mid-request, or before its reply was recorded,
// leaves the row to be sent again after the next start (the server may then see it twice, never
// zero times).
//
// Threads: start, stop and ticks run on the serial queue "com.brimlow.ackManagerQueue", which
// owns `timer_`; replies arrive on the transport's threads and only queue database tasks.
// `isJobAckManagerRunning_` is atomic; `unrecordedReplies_` is guarded by `repliesMutex_`.
namespace corvane {

class CoreDataHelper;
class JobAckTransport;
struct StaticJobAckTable;
namespace store {
class Context;
}

class JobAckManager : public std::enable_shared_from_this<JobAckManager> {
  public:
    struct Collaborators {
        CoreDataHelper& database;
        JobAckTransport& transport;
        Clock& clock;
        NotificationCenter& notifications;
    };

    // Stopped; observes "reachabilityChanged".
    static std::shared_ptr<JobAckManager> create(Collaborators collaborators);
    ~JobAckManager();

    // The agent's instance, installed by the wiring with setShared(); used before that, it stops
    // the process (a programming error).
    static JobAckManager& shared();
    static void setShared(std::shared_ptr<JobAckManager> manager);

    void startAckManager();
    void stopAckManager();
    // The start every caller uses: "InProgress" rows go back to "Pending" with their retry count
    // and next-try time, then the timer starts.
    void startJobAckManagerAndMoveAllInprogressToPending();
    // One tick: every due row is sent, resent, dropped or deleted.
    void processJobAckInOrder();
    void reachabilityChangedProcessInJobAckManager(const Notification& notification);
    // Sends the newest pending acknowledgement of one job at once, outside the tick, for an answer
    // that must be at the server before something that may end or suspend the agent. `done` runs
    // once: true when the server answered and the row is marked "Completed", false when no pending
    // row was found or the send failed (the row then stays queued and is retried as any other).
    void deliverNow(const std::string& jobId, const std::string& jobQueueId,
                    std::function<void(bool delivered)> done);

    bool isJobAckManagerRunning() const { return isJobAckManagerRunning_.load(); }

  private:
    explicit JobAckManager(Collaborators collaborators);
    struct Send;
    struct Reply;
    // Marks the row "InProgress" and held back while its send is open; what to send.
    Send startSend(StaticJobAckTable& row, Clock::TimePoint now, store::Context& context) const;
    void sendJobAckToServer(const Send& send, std::function<void(bool delivered)> onReply);
    void recordReply(const Send& send, bool delivered);
    void applyReply(const Reply& reply, store::Context& context);

    Collaborators c_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<DispatchTimer> timer_;  // on queue_
    std::atomic<bool> isJobAckManagerRunning_{false};
    ObserverToken observer_{};
    std::mutex repliesMutex_;
    std::vector<Reply> unrecordedReplies_;  // waiting for one store transaction
};

}  // namespace corvane
