#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/Result.h"
#include "platform/base/WakeEvent.h"
#include "platform/xpc/CallerIdentity.h"

// The serving end of a local service: one connection per call, the caller identified by the
// kernel before anything it sends is read.
namespace corvane::xpc {

// One accepted connection's request and its reply. Thread-safe: the reply may be sent from any
// thread, at any later time. Dropping the last reference without a reply closes the connection,
// which ends the caller's call with an error.
class IncomingCall {
  public:
    IncomingCall(int socket, CallerIdentity caller, std::string request);
    ~IncomingCall();
    IncomingCall(const IncomingCall&) = delete;
    IncomingCall& operator=(const IncomingCall&) = delete;

    const CallerIdentity& caller() const { return caller_; }
    const std::string& request() const { return request_; }

    // Sends the reply and closes the connection. Only the first reply counts; false when it is not
    // the first or could not be sent (the caller is gone).
    bool reply(std::string_view payload);

  private:
    const CallerIdentity caller_;
    const std::string request_;
    std::mutex mutex_;
    int socket_;  // guarded by mutex_; -1 once replied
};

class ListenerDelegate {
  public:
    virtual ~ListenerDelegate() = default;
    // On the new connection's own thread, before anything is read from it: false closes the
    // connection unread. `caller` is an error when the kernel could not name the caller.
    virtual bool shouldAccept(const Result<CallerIdentity>& caller) = 0;
    // On the same thread, with the caller's one request.
    virtual void handle(std::shared_ptr<IncomingCall> call) = 0;
};

// Owns the socket file: creates its folder (owned by this process's user, mode 0755, not writable
// by anyone else), replaces a socket a crashed predecessor left, and removes the socket again when
// destroyed. Connections being served when it is destroyed go on to their end on their own
// threads. resume() and the destructor are called from one thread.
class Listener {
  public:
    static Result<std::unique_ptr<Listener>> listen(std::string_view serviceName,
                                                    std::shared_ptr<ListenerDelegate> delegate);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::filesystem::path& socketPath() const { return socketPath_; }
    // Starts accepting connections, each served on a thread of its own.
    void resume();

  private:
    Listener(int socket, WakeEvent stopEvent, std::filesystem::path path, ino_t inode,
             std::shared_ptr<ListenerDelegate> delegate);
    void acceptLoop();

    const int socket_;
    const WakeEvent stopEvent_;
    const std::filesystem::path socketPath_;
    const ino_t socketInode_;
    const std::shared_ptr<ListenerDelegate> delegate_;
    std::thread acceptor_;  // started by resume(), joined by the destructor
};

}  // namespace corvane::xpc
