#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Corvane_Agent/core/FixedPaths.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/websocket/WebSocket.h"
#include "tests/platform/websocket/WebSocketPeers.h"

namespace corvane::websocket {
namespace {

TEST(WebSocketThreadsTest, SendsAndClosesFromEightThreadsDuringTraffic) {
    corvane::testing::NodeEchoPeer peer;
    ManualClock clock;
    Manager manager(clock, [] { return nextWebSocketId(); });
    corvane::testing::WebSocketRecorder recorder;
    WebSocket socket(manager, nullptr);
    socket.setEvent(recorder.events());
    socket.open({"ws://127.0.0.1:" + std::to_string(peer.port()), {}}, {});
    ASSERT_TRUE(recorder.waitFor("open"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&socket, t] {
            for (int i = 0; i < 50; ++i) {
                socket.send("thread " + std::to_string(t) + " message " + std::to_string(i));
                if (i % 10 == 0)
                    socket.ping();
                (void)socket.readyState();
            }
            socket.close(1000, "Normal Closure");
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(recorder.waitFor("end"));
    const auto lines = recorder.lines();
    EXPECT_EQ(lines.back(), "end 1000 \"Normal Closure\"");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("error", 0) == 0; }),
              0);
}

// The connection thread waits until its event queue has run each notification. The thread that
// serves that queue may be the one destroying the manager: it must not wait on the connection
// thread for ever, and the notification it never ran is dropped.
TEST(WebSocketThreadsTest, ManagerDestroyedByTheThreadServingTheEventQueueDropsTheNotification) {
    corvane::testing::NodeEchoPeer peer;
    ManualClock clock;
    corvane::testing::WebSocketRecorder recorder;
    auto manager = std::make_unique<Manager>(clock, [] { return nextWebSocketId(); });
    {
        WebSocket socket(*manager, &DispatchQueue::main());
        socket.setEvent(recorder.events());
        socket.open({"ws://127.0.0.1:" + std::to_string(peer.port()), {}}, {});
        // The open notification waits on the main queue, which this thread serves.
        ASSERT_TRUE(MainRunLoop::waitForPending(std::chrono::seconds(30)));
    }
    manager.reset();
    MainRunLoop::runPending();
    EXPECT_TRUE(recorder.lines().empty());
}

// A socket may outlive its manager once its connection has ended; releasing it then must not
// touch the manager's event loop, which is gone.
TEST(WebSocketThreadsTest, SocketWhoseConnectionEndedMayOutliveTheManager) {
    corvane::testing::NodeEchoPeer peer;
    ManualClock clock;
    corvane::testing::WebSocketRecorder recorder;
    auto manager = std::make_unique<Manager>(clock, [] { return nextWebSocketId(); });
    auto socket = std::make_unique<WebSocket>(*manager, nullptr);
    socket->setEvent(recorder.events());
    socket->open({"ws://127.0.0.1:" + std::to_string(peer.port()), {}}, {});
    ASSERT_TRUE(recorder.waitFor("open"));
    socket->close(1000, "Normal Closure");
    ASSERT_TRUE(recorder.waitFor("end"));
    manager.reset();
    socket.reset();
}

}  // namespace
}  // namespace corvane::websocket
