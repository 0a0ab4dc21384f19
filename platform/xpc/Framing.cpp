#include "platform/xpc/Framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/xpc/CallerIdentity.h"
#include "platform/xpc/XpcLimits.h"

namespace corvane::xpc::detail {

namespace {

// Waits until `socket` is ready for `events`; 0 or an errno value.
int waitFor(int socket, short events, int wake, std::chrono::milliseconds idleLimit) {
    pollfd watched[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
    const nfds_t count = wake >= 0 ? 2 : 1;
    while (true) {
        const int ready = ::poll(watched, count, static_cast<int>(idleLimit.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (count == 2 && (watched[1].revents & POLLIN) != 0) {
            return ECANCELED;
        }
        return 0;
    }
}

Result<bool> sendAll(int socket, const char* data, std::size_t length, int wake,
                     std::chrono::milliseconds idleLimit) {
    while (length > 0) {
        const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int failure = waitFor(socket, POLLOUT, wake, idleLimit); failure != 0) {
                return posixError(failure, "Could not send the message");
            }
            continue;
        }
        return posixError(errno, "Could not send the message");
    }
    return true;
}

Result<bool> receiveAll(int socket, char* data, std::size_t length, int wake,
                        std::chrono::milliseconds idleLimit) {
    while (length > 0) {
        const ssize_t received = ::recv(socket, data, length, 0);
        if (received > 0) {
            data += received;
            length -= static_cast<std::size_t>(received);
            continue;
        }
        if (received == 0) {
            return posixError(ECONNRESET, "The connection was closed");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const int failure = waitFor(socket, POLLIN, wake, idleLimit); failure != 0) {
                return posixError(failure, "No message came");
            }
            continue;
        }
        return posixError(errno, "Could not receive the message");
    }
    return true;
}

}  // namespace

Error posixError(int code, std::string_view what) {
    return Error{kErrorDomain, code, std::string(what) + ": " + std::strerror(code)};
}

Result<bool> sendMessage(int socket, std::string_view payload, int wake,
                         std::chrono::milliseconds idleLimit) {
    if (payload.size() > kMaxMessageBytes) {
        return posixError(EMSGSIZE, "Could not send the message");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    auto sent = sendAll(socket, header, sizeof header, wake, idleLimit);
    if (!sent) {
        return sent;
    }
    return sendAll(socket, payload.data(), payload.size(), wake, idleLimit);
}

Result<std::string> receiveMessage(int socket, int wake, std::chrono::milliseconds idleLimit) {
    unsigned char header[4];
    auto received =
        receiveAll(socket, reinterpret_cast<char*>(header), sizeof header, wake, idleLimit);
    if (!received) {
        return received.error();
    }
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > kMaxMessageBytes) {
        return posixError(EMSGSIZE, "Could not receive the message");
    }
    std::string payload(length, '\0');
    received = receiveAll(socket, payload.data(), payload.size(), wake, idleLimit);
    if (!received) {
        return received.error();
    }
    return payload;
}

}  // namespace corvane::xpc::detail
