#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/websocket/WebSocket.h"
#include "tests/platform/websocket/WebSocketPeers.h"

// The WebSocket client against a blocking socket on the same loopback, in the same run: (a) 64 KiB
// binary messages from a peer to the message notification (no event queue), (b) round trips of
// 1 KiB text messages through an in-process echo.
namespace corvane::websocket {
namespace {

using corvane::testing::ScriptedPeer;
using BenchBytes = std::vector<std::uint8_t>;

constexpr std::size_t kBulkMessage = 64 * 1024;
constexpr std::size_t kEchoMessage = 1024;

// Counts delivered messages; the benchmark loop waits for each.
class BenchArrivals {
  public:
    void arrived() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_one();
    }
    void waitFor(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

// A client-side masked frame, as the baseline writes it.
BenchBytes benchMaskedFrame(std::uint8_t first, const BenchBytes& body) {
    auto frame = ScriptedPeer::frame(first, body);
    const std::size_t header = frame.size() - body.size();
    frame[1] |= 0x80;
    const std::uint8_t key[4] = {1, 2, 3, 4};
    frame.insert(frame.begin() + static_cast<long>(header), key, key + 4);
    for (std::size_t i = 0; i < body.size(); ++i)
        frame[header + 4 + i] ^= key[i % 4];
    return frame;
}

bool benchReadAll(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::recv(fd, out + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int benchConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

struct BenchClient {
    ManualClock clock;
    std::atomic<int> ids{0};
    Manager manager{clock, [this] { return ++ids; }};
    BenchArrivals arrivals;
    std::unique_ptr<WebSocket> socket;

    explicit BenchClient(int port) {
        socket = std::make_unique<WebSocket>(manager, nullptr);
        WebSocketEvents events;
        events.message = [this](const WebSocketValue&) { arrivals.arrived(); };
        socket->setEvent(events);
        socket->setBinaryType(WebSocketBinaryType::uInt8UnsafeBufferPointer);
        socket->open({"ws://127.0.0.1:" + std::to_string(port), {}}, {});
    }
};

// Writes 64 KiB binary frames until `stop`, after the opening handshake when `handshake`.
void benchWriteBulk(ScriptedPeer& peer, bool handshake, const std::atomic<bool>& stop) {
    if (handshake ? !peer.acceptAndUpgrade() : !peer.accept())
        return;
    const auto frame = ScriptedPeer::frame(0x82, BenchBytes(kBulkMessage, 0x42));
    while (!stop)
        peer.write(frame);
}

void BM_WebSocketReceive64KiB(benchmark::State& state) {
    ScriptedPeer peer;
    std::atomic<bool> stop{false};
    std::thread writer([&] { benchWriteBulk(peer, true, stop); });
    auto client = std::make_unique<BenchClient>(peer.port());
    std::uint64_t received = 0;
    for (auto _ : state)
        client->arrivals.waitFor(++received);
    state.SetBytesProcessed(static_cast<std::int64_t>(received * kBulkMessage));
    stop = true;
    client.reset();  // ends the connection, so the writer's last send returns
    writer.join();
}
BENCHMARK(BM_WebSocketReceive64KiB)->UseRealTime();

void BM_BlockingSocketReceive64KiB(benchmark::State& state) {
    ScriptedPeer peer;
    std::atomic<bool> stop{false};
    std::thread writer([&] { benchWriteBulk(peer, false, stop); });
    const int fd = benchConnect(peer.port());
    BenchBytes buffer(kBulkMessage + 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(benchReadAll(fd, buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkMessage));
    stop = true;
    ::close(fd);
    writer.join();
}
BENCHMARK(BM_BlockingSocketReceive64KiB)->UseRealTime();

// Echoes every text frame back until the client goes.
void benchEcho(ScriptedPeer& peer, bool handshake) {
    if (handshake ? !peer.acceptAndUpgrade() : !peer.accept())
        return;
    while (auto frame = peer.readFrame()) {
        if ((frame->first & 0x0F) == 0x8)
            return;
        peer.write(ScriptedPeer::frame(0x81, frame->payload));
    }
}

void BM_WebSocketRoundTrip1KiB(benchmark::State& state) {
    ScriptedPeer peer;
    std::thread echo([&] { benchEcho(peer, true); });
    BenchClient client(peer.port());
    const std::string text(kEchoMessage, 't');
    std::uint64_t received = 0;
    for (auto _ : state) {
        client.socket->send(text);
        client.arrivals.waitFor(++received);
    }
    client.socket->close(1000, "Normal Closure");
    echo.join();
    client.socket.reset();
}
BENCHMARK(BM_WebSocketRoundTrip1KiB)->UseRealTime();

void BM_BlockingSocketRoundTrip1KiB(benchmark::State& state) {
    ScriptedPeer peer;
    std::thread echo([&] { benchEcho(peer, false); });
    const int fd = benchConnect(peer.port());
    const auto frame = benchMaskedFrame(0x81, BenchBytes(kEchoMessage, 't'));
    BenchBytes answer(kEchoMessage + 4);
    for (auto _ : state) {
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(benchReadAll(fd, answer.data(), answer.size()));
    }
    ::close(fd);
    echo.join();
}
BENCHMARK(BM_BlockingSocketRoundTrip1KiB)->UseRealTime();

}  // namespace
}  // namespace corvane::websocket
