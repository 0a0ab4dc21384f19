#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "tests/support/LoopbackUdp.h"

namespace corvane::inventory::testing {

// A time server on 127.0.0.1 whose clock runs `offset` ahead of the given clock: it answers each
// request with a server-mode reply that echoes the request's transmit time and carries that clock
// plus the offset as receive and transmit time. Written apart from the client: its own socket code
// and timestamp conversion. It can stay silent, or spoil each reply before it goes out.
//
// Thread-safety: every member may be called from any thread while it serves.
class FakeNtpServer {
  public:
    using Spoiler = std::function<void(std::vector<unsigned char>& reply)>;

    FakeNtpServer(const Clock& clock, std::chrono::seconds offset)
        : clock_(clock), offset_(offset) {
        fd_ = corvane::testing::bindLoopbackUdp(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeNtpServer() {
        stopping_ = true;
        // An empty datagram wakes the receive.
        const int waker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        corvane::testing::sendToLoopback(waker, port_, "", 0);
        ::close(waker);
        thread_.join();
        ::close(fd_);
    }

    // "127.0.0.1:<port>", as "NTPServers" names it.
    std::string entry() const { return "127.0.0.1:" + std::to_string(port_); }
    void setSilent(bool silent) { silent_ = silent; }
    void setSpoiler(Spoiler spoiler) {
        std::lock_guard lock(mutex_);
        spoiler_ = std::move(spoiler);
    }
    std::size_t requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // A client that gave up waiting may be done before this server has read its last request.
    bool waitForRequests(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return received_.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return requests_ >= count; });
    }

    // NTP form of `instant`: seconds since 1900, then 2^-32 s.
    static std::uint64_t ntpTime(Clock::TimePoint instant) {
        const auto since1970 = instant.time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since1970);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(since1970 - seconds);
        const std::uint64_t whole = static_cast<std::uint64_t>(seconds.count()) + 2208988800ULL;
        const std::uint64_t fraction =
            (static_cast<std::uint64_t>(nanos.count()) << 32) / 1000000000ULL;
        return (whole << 32) | fraction;
    }

  private:
    void serve() {
        std::vector<unsigned char> request(512);
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t count = ::recvfrom(fd_, request.data(), request.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
            if (stopping_) {
                return;
            }
            if (count < 48) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                ++requests_;
                received_.notify_all();
            }
            if (silent_) {
                continue;
            }
            std::vector<unsigned char> reply(48, 0);
            reply[0] = (4 << 3) | 4;  // no leap warning, version 4, server mode
            reply[1] = 2;             // stratum
            std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
            const std::uint64_t now = ntpTime(clock_.now() + offset_);
            for (int i = 0; i < 8; ++i) {
                reply[32 + i] = reply[40 + i] = static_cast<unsigned char>(now >> (56 - 8 * i));
            }
            {
                std::lock_guard lock(mutex_);
                if (spoiler_) {
                    spoiler_(reply);
                }
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     length);
        }
    }

    const Clock& clock_;
    const std::chrono::seconds offset_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable received_;  // signalled with each request
    std::size_t requests_ = 0;                  // guarded by mutex_
    Spoiler spoiler_;                           // guarded by mutex_
    std::thread thread_;
};

}  // namespace corvane::inventory::testing
