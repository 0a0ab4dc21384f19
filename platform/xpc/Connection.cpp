#include "platform/xpc/Connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/base/WakeEvent.h"
#include "platform/xpc/CallerIdentity.h"
#include "platform/xpc/Framing.h"
#include "platform/xpc/ServiceSocket.h"
#include "platform/xpc/XpcLimits.h"

namespace corvane::xpc {

namespace {

constexpr std::chrono::milliseconds kNoIdleLimit{-1};

Error callError(CallFailure failure, std::string description) {
    return Error{kErrorDomain, static_cast<int>(failure), std::move(description)};
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::connect(std::string_view serviceName) {
    const std::string name(serviceName);
    auto path = serviceSocketPath(serviceName);
    if (!path) {
        return callError(CallFailure::connect, path.error().description);
    }
    // The connect blocks, bounded by the send time-out: a non-blocking one fails at once while
    // the service's backlog is full, which many callers starting together reach.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return callError(CallFailure::connect,
                         "Could not connect to " + name + ": " + std::strerror(errno));
    }
    const timeval limit{.tv_sec = kConnectTimeout.count(), .tv_usec = 0};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.value().c_str(), path.value().native().size() + 1);
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(socket);
        return callError(CallFailure::connect,
                         "Could not connect to " + name + ": " + std::strerror(code));
    }
    return std::shared_ptr<Connection>(new Connection(socket, name));
}

Connection::Connection(int socket, std::string serviceName)
    : socket_(socket), serviceName_(std::move(serviceName)) {}

Connection::~Connection() {
    ::close(socket_);
}

void Connection::call(std::string request, Clock& clock, Clock::Duration timeout,
                      std::function<void(Result<std::string>)> completion) {
    try {
        if (used_.exchange(true)) {
            std::thread([completion, name = serviceName_] {
                completion(callError(CallFailure::reused,
                                     "The connection to " + name + " was used for a call already"));
            }).detach();
            return;
        }
        std::thread([self = shared_from_this(), request = std::move(request), &clock, timeout,
                     completion]() mutable {
            self->run(std::move(request), clock, timeout, completion);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread to deliver on: the only case that completes on the caller's thread.
        completion(callError(CallFailure::transport,
                             std::string("Could not start the call: ") + error.what()));
    }
}

void Connection::run(std::string request, Clock& clock, Clock::Duration timeout,
                     const std::function<void(Result<std::string>)>& completion) {
    // Shared with the time-out's clock callback, which may still fire after the call has ended.
    auto wake = std::make_shared<WakeEvent>();
    if (!wake->valid()) {
        completion(callError(CallFailure::transport,
                             std::string("Could not create an event: ") + std::strerror(errno)));
        return;
    }
    const TimerId timer = clock.callAt(clock.now() + timeout, [wake] { wake->raise(); });
    Result<std::string> reply = std::string();
    auto sent = detail::sendMessage(socket_, request, wake->descriptor(), kNoIdleLimit);
    if (sent) {
        reply = detail::receiveMessage(socket_, wake->descriptor(), kNoIdleLimit);
    } else {
        reply = sent.error();
    }
    clock.cancel(timer);
    if (reply) {
        completion(std::move(reply));
        return;
    }
    switch (reply.error().code) {
        case ECANCELED:
            completion(
                callError(CallFailure::timedOut, "No reply from " + serviceName_ + " in time"));
            return;
        case ECONNRESET:
        case EPIPE:
            completion(callError(CallFailure::dropped,
                                 "The connection to " + serviceName_ + " was invalidated"));
            return;
        default:
            completion(callError(CallFailure::transport, reply.error().description));
    }
}

}  // namespace corvane::xpc
