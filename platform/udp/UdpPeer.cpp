#include "platform/udp/UdpPeer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::udp {

namespace {

Error udpError(const std::string& description) {
    return Error{"udp", 0, description};
}

}  // namespace

Result<std::unique_ptr<Peer>> Peer::connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        status != 0) {
        return udpError(host + ": " + ::gai_strerror(status));
    }
    std::string failure = host + ": no address";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            failure = host + ": " + std::strerror(errno);
            continue;
        }
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            failure = host + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        ::freeaddrinfo(found);
        return std::unique_ptr<Peer>(new Peer(fd));
    }
    ::freeaddrinfo(found);
    return udpError(failure);
}

Peer::~Peer() {
    ::close(fd_);
}

bool Peer::send(const std::vector<unsigned char>& datagram) {
    ssize_t sent;
    do {
        sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<std::vector<unsigned char>> Peer::receive(
    std::chrono::steady_clock::time_point deadline, std::size_t maxSize) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        std::vector<unsigned char> datagram(maxSize);
        const ssize_t count = ::recv(fd_, datagram.data(), datagram.size(), MSG_TRUNC);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;
        }
        datagram.resize(std::min(static_cast<std::size_t>(count), maxSize));
        return datagram;
    }
}

}  // namespace corvane::udp
