#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// One UDP peer: a datagram socket connected to a single address and port, so the kernel hands
// over only datagrams that come from that address and port.
//
// Thread-safety: one peer belongs to one thread at a time.
namespace corvane::udp {

class Peer {
  public:
    // Resolves `host` (a name or a numeric address) and connects to the first address it gives.
    // Fails with domain "udp" when the name does not resolve or no socket can be made. Name
    // resolution blocks the calling thread for as long as the system's resolver takes.
    static Result<std::unique_ptr<Peer>> connect(const std::string& host, std::uint16_t port);

    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False when the datagram could not be handed to the kernel whole.
    bool send(const std::vector<unsigned char>& datagram);
    // The next datagram from the peer, up to `maxSize` bytes (the rest of a longer one is
    // dropped); none when `deadline` passes first or the peer reports an error (port
    // unreachable).
    std::optional<std::vector<unsigned char>> receive(
        std::chrono::steady_clock::time_point deadline, std::size_t maxSize);

  private:
    explicit Peer(int fd) : fd_(fd) {}

    const int fd_;
};

}  // namespace corvane::udp
