#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"

// The long poll: the road by which the server reaches the agent when push notifications are not
// used. One GET stays outstanding at server path + "/vornlongpoll.ashx"; a reply may carry a
// remote-support or remote-download request, which is handed to remote support, and the next
// request goes out at once (at least kLongPollMinimumSpacing after the previous one started).
// After a failure the n-th retry waits 20 x 2^(n-1) seconds; the sixth failure in a row ends the
// chain until the next start. The request is never signed and has no body.
//
// Trust: a reply's content comes from the network; it is only parsed here and handed on as text,
// and the remote-support service decides what it does with it.
//
// Thread-safety: the public members may be called from any thread but longpollQueue itself
// (they wait for it). Every field is owned by longpollQueue: the start and stop work, the reply
// handling, the retries and the network reaction all run there. A stop withdraws everything the
// chain had under way: the outstanding request's reply, a scheduled retry and a scheduled next
// request (a chain count). Lock order: a caller on backgroundQueue may wait for longpollQueue,
// never the reverse; the remote-support calls made on longpollQueue must not call back into the
// long poll synchronously.
namespace corvane {

class LongPollControl : public std::enable_shared_from_this<LongPollControl> {
  public:
    static constexpr const char* kQueueLabel = "com.brimlow.longpollQueue";
    static constexpr const char* kEndpoint = "/vornlongpoll.ashx?Ack=1&DeviceID=";

    struct Environment {
        // "APNs" or "LongPoll"; empty for Utility::getPollingMechanism.
        std::function<std::string()> pollingMechanism;
        // The identity settings, "" for no value; empty for Utility::getValue.
        std::function<std::string(EncryptedSettingKey)> settings;
        // What the one-off network test reads.
        reachability::TargetFactory reachabilityTargets = reachability::systemTargetFactory();
        // A new session for each request; empty for sessions timed by the control's clock.
        std::function<std::shared_ptr<http::Session>()> sessions;
    };

    // Registers for "reachabilityChanged" on `notificationCenter`. `clock` times the retries and
    // the requests' time-out and must outlive the control.
    static std::shared_ptr<LongPollControl> make(
        Clock& clock, RemoteSupportHandler& remoteSupport, Environment environment,
        NotificationCenter& notificationCenter = NotificationCenter::shared());
    ~LongPollControl();
    LongPollControl(const LongPollControl&) = delete;
    LongPollControl& operator=(const LongPollControl&) = delete;

    // The agent's instance, as set by setShared(); the process ends with a message when none was
    // set.
    static LongPollControl& shared();
    static void setShared(std::shared_ptr<LongPollControl> control);

    // Starts a chain when the mechanism is "LongPoll", the network test passes and none runs.
    void startLongPoll();
    // Ends the chain: the outstanding request is cancelled (logged, not retried), a scheduled
    // retry or next request is withdrawn, and the retry count returns to 0.
    void stopLongPoll();

    DispatchQueue& longpollQueue() { return *queue_; }

    bool isLongpollRunning();
    std::int64_t retryCount();

    // The one-off network test: flags read once, Reachable set and ConnectionRequired clear.
    static bool networkTest(const reachability::TargetFactory& targets);

  private:
    LongPollControl(Clock& clock, RemoteSupportHandler& remoteSupport, Environment environment,
                    NotificationCenter& notificationCenter);

    // On longpollQueue.
    void startWork();
    void stopWork();
    void createWebRequestForLongPoll();
    void handleReply(std::uint64_t request, const http::DataResult& result);
    void sendNext();
    void retryCheck();
    void retryLongPolling();
    void processJobResponse(const std::string& newResponseString);
    void printLogForLongPollRequest(const std::string& strLog);
    void cancelOutstanding();
    enum class Scheduled { retry, next };
    void schedule(Clock::TimePoint when, Scheduled what);

    // On the posting thread.
    void reachabilityChanged(const Notification& note);

    Clock& clock_;
    RemoteSupportHandler& remoteSupport_;
    const Environment environment_;
    NotificationCenter& notificationCenter_;
    const std::shared_ptr<DispatchQueue> queue_;
    ObserverToken observer_ = 0;

    // Owned by queue_.
    bool isLongpollRunning_ = false;
    bool isLogPollStarted_ = false;
    std::int64_t retryCount_ = 0;
    std::int64_t longPollRequestLogPrintCount_ = 0;
    std::shared_ptr<http::Session> session_;
    std::uint64_t nextRequest_ = 0;
    std::uint64_t outstanding_ = 0;  // the request whose reply is awaited; 0 for none
    std::uint64_t chain_ = 0;        // counts stops; a scheduled action of an older count is void
    std::optional<Clock::TimePoint> lastRequestStart_;
    TimerId scheduled_ = 0;
};

}  // namespace corvane
