#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// The calling end of a local service: a fresh connection per call.
namespace corvane::xpc {

// Error codes (domain kErrorDomain) that end a call without a reply.
enum class CallFailure {
    connect = 1,    // nothing listens, or the socket cannot be reached
    dropped = 2,    // the service closed the connection without replying (a refused caller too)
    timedOut = 3,   // no reply within the call's time-out
    transport = 4,  // sending or receiving failed otherwise
    reused = 5,     // a second call on one connection
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Connects on the caller's thread; fails there when the service cannot be reached.
    static Result<std::shared_ptr<Connection>> connect(std::string_view serviceName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends `request` and calls `completion` exactly once, on a thread of the connection (never
    // the caller's, unless no thread can be started), with the reply or an error whose code is a
    // CallFailure. The time-out runs on `clock`, which must outlive the call. The connection keeps
    // itself alive until then.
    void call(std::string request, Clock& clock, Clock::Duration timeout,
              std::function<void(Result<std::string>)> completion);

  private:
    Connection(int socket, std::string serviceName);
    void run(std::string request, Clock& clock, Clock::Duration timeout,
             const std::function<void(Result<std::string>)>& completion);

    const int socket_;
    const std::string serviceName_;
    std::atomic<bool> used_{false};
};

}  // namespace corvane::xpc
