#include "platform/udp/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LoopbackUdp.h"

namespace corvane::udp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// A datagram socket of the test's own on 127.0.0.1.
class LoopbackSocket {
  public:
    LoopbackSocket() : fd_(testing::bindLoopbackUdp(port_)) {}
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint16_t port() const { return port_; }
    // The next datagram and the port it came from.
    std::pair<Bytes, std::uint16_t> receive() {
        Bytes datagram(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count = ::recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
        datagram.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return {datagram, ntohs(from.sin_port)};
    }
    void sendTo(std::uint16_t port, const Bytes& datagram) {
        testing::sendToLoopback(fd_, port, datagram.data(), datagram.size());
    }

  private:
    std::uint16_t port_ = 0;
    int fd_;
};

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// Only the peer's own datagrams are taken, each cut at the size asked for.
TEST(UdpPeer, TakesOnlyThePeersDatagramsUpToTheSizeAskedFor) {
    LoopbackSocket server;
    LoopbackSocket stranger;
    auto peer = Peer::connect("127.0.0.1", server.port());
    ASSERT_TRUE(peer) << peer.error().description;

    ASSERT_TRUE((*peer)->send({1, 2, 3}));
    const auto [request, from] = server.receive();
    EXPECT_EQ(request, (Bytes{1, 2, 3}));

    // A forged answer from another port comes first; the kernel never hands it over.
    stranger.sendTo(from, {9, 9});
    server.sendTo(from, Bytes(100, 7));
    EXPECT_EQ((*peer)->receive(in(30s), 48), Bytes(48, 7));
    EXPECT_EQ((*peer)->receive(in(50ms), 48), std::nullopt);
}

TEST(UdpPeer, NamesThatDoNotResolveAndPeersThatRefuseAreNoAnswer) {
    const auto unknown = Peer::connect("no-such-host.invalid", 123);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().domain, "udp");
    EXPECT_NE(unknown.error().description.find("no-such-host.invalid"), std::string::npos);

    // A port nobody listens on answers with "port unreachable", which ends the wait at once
    // rather than at its deadline.
    std::uint16_t closedPort = 0;
    {
        LoopbackSocket gone;
        closedPort = gone.port();
    }
    auto peer = Peer::connect("127.0.0.1", closedPort);
    ASSERT_TRUE(peer) << peer.error().description;
    ASSERT_TRUE((*peer)->send({1}));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ((*peer)->receive(in(60s), 48), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace corvane::udp
