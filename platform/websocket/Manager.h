#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/websocket/WebSocketLimits.h"

namespace boost::asio {
class io_context;
}

namespace corvane::websocket {

class InnerWebSocket;

struct ManagerOptions {
    // Certificates trusted beside the system's trust store; the agent leaves it empty.
    std::string extraTrustFile;
    std::size_t maxMessageBytes = websocket_limits::kMaxMessageBytes;
};

// Drives every connection of the process on one thread, the connection thread: an event loop
// that runs each connection's reads, writes and time-outs. Host names are resolved on the event
// loop's own resolver thread. The connect time-out runs on `clock`.
// Thread-safe. Destroying the manager stops the loop and drops the connections still running,
// without their notifications. A connection hands each notification to its event queue and waits
// until it has run; a notification that has not started when the manager is being destroyed is
// dropped instead, so the manager may be destroyed on the thread that serves an event queue (the
// main thread, for the agent's sessions) although the loop's thread waits on that queue.
class Manager {
  public:
    // `nextId` hands out socket ids; it may be called from any thread.
    Manager(Clock& clock, std::function<int()> nextId, ManagerOptions options = {});
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    int nextId() { return nextId_(); }
    Clock& clock() { return clock_; }
    const ManagerOptions& options() const { return options_; }
    boost::asio::io_context& ioContext() { return *io_; }

    // The engine runs until its end notification, also when no WebSocket refers to it any more.
    void addEngine(std::shared_ptr<InnerWebSocket> engine);
    void removeEngine(const InnerWebSocket* engine);

    // From the connection thread: runs `notify` on `queue` and returns when it has run, or at once
    // without running it once the manager is being destroyed.
    void notifyOn(DispatchQueue& queue, const std::function<void()>& notify);

  private:
    struct Notification;

    Clock& clock_;
    std::function<int()> nextId_;
    ManagerOptions options_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::mutex mutex_;
    std::unordered_set<std::shared_ptr<InnerWebSocket>> engines_;  // guarded by mutex_
    // The connection thread's notification that waits on its queue, if any (the thread hands out
    // one at a time), and whether the manager is being destroyed; both guarded by mutex_.
    std::shared_ptr<Notification> waiting_;
    bool stopping_ = false;
    std::thread thread_;  // runs io_
};

}  // namespace corvane::websocket
