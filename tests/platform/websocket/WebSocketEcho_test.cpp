#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/FixedPaths.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/websocket/WebSocket.h"
#include "tests/platform/websocket/WebSocketPeers.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane::websocket {
namespace {

using corvane::testing::NodeEchoPeer;
using corvane::testing::WebSocketRecorder;

std::size_t echoTestThreadCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::vector<std::uint8_t> echoTestBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

class WebSocketEchoTest : public ::testing::Test {
  protected:
    std::unique_ptr<WebSocket> connect(Manager& manager, const std::string& url,
                                       WebSocketRecorder& recorder,
                                       std::vector<std::string> protocols = {},
                                       std::function<void(WebSocket&)> configure = {}) {
        // Created without address so that settings are in place before the connection starts.
        auto socket = std::make_unique<WebSocket>(manager, nullptr);
        socket->setEvent(recorder.events());
        if (configure)
            configure(*socket);
        socket->open({url, {}}, std::move(protocols));
        return socket;
    }

    ManualClock clock_;
    Manager manager_{clock_, [] { return nextWebSocketId(); }};
};

TEST_F(WebSocketEchoTest, HandshakeCarriesTheClientsFields) {
    NodeEchoPeer peer;
    WebSocketRecorder recorder;
    const auto url = "ws://localhost:" + std::to_string(peer.port());
    auto socket = connect(manager_, url, recorder, {"a", "b"});
    ASSERT_TRUE(recorder.waitFor("open"));
    EXPECT_EQ(socket->subProtocol(), "a");
    socket->send(std::string("__request__"));
    ASSERT_TRUE(recorder.waitFor("text "));
    const auto recorded = nlohmann::json::parse(recorder.lines()[1].substr(5));
    const auto& headers = recorded["headers"];
    EXPECT_EQ(recorded["requestLine"], "GET / HTTP/1.1");
    EXPECT_EQ(headers["host"], "localhost:" + std::to_string(peer.port()));
    EXPECT_EQ(headers["origin"], url);
    EXPECT_EQ(headers["upgrade"], "websocket");
    EXPECT_EQ(headers["connection"], "Upgrade");
    EXPECT_EQ(headers["sec-websocket-version"], "13");
    EXPECT_EQ(headers["user-agent"], "CorvaneAgent/" CORVANE_VERSION);
    EXPECT_EQ(headers["sec-websocket-protocol"], "a,b");
    EXPECT_FALSE(headers.contains("sec-websocket-extensions"));
    const std::string key = headers["sec-websocket-key"];
    ASSERT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");  // 16 bytes in Base64
}

TEST_F(WebSocketEchoTest, EchoedMessagesAndCloseArriveInOrderOnTheMainLoop) {
    NodeEchoPeer peer;
    WebSocketRecorder recorder;
    auto socket = connect(manager_, "ws://127.0.0.1:" + std::to_string(peer.port()), recorder, {},
                          [](WebSocket& s) { s.setEventQueue(&DispatchQueue::main()); });
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::connecting);
    const auto binary = echoTestBytes(70000);
    const std::vector<std::uint8_t> pingPayload = {'p', '1'};
    socket->send(std::string("gr\xC3\xBC\xC3\x9F \xE2\x9C\x93"));  // sent before open: waits
    socket->send(binary);
    socket->ping(pingPayload);
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return recorder.lines().size() >= 4; }));
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::open);
    socket->close(1000, "Normal Closure");
    socket->close(1001, "ignored");
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return recorder.lines().size() >= 6; }));
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{
                  "open", "text gr\xC3\xBC\xC3\x9F \xE2\x9C\x93", "binary 70000", "pong 2",
                  "close 1000 \"Normal Closure\" clean", "end 1000 \"Normal Closure\""}));
    EXPECT_EQ(recorder.binaries()[0], binary);
    EXPECT_EQ(recorder.binaries()[1], pingPayload);
    for (const auto& entry : recorder.entries())
        EXPECT_EQ(entry.thread, std::this_thread::get_id());
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::closed);
}

TEST_F(WebSocketEchoTest, CompressedMessagesArriveInflatedAcrossMessages) {
    NodeEchoPeer peer({"--deflate"});
    WebSocketRecorder recorder;
    auto socket = connect(manager_, "ws://127.0.0.1:" + std::to_string(peer.port()), recorder, {},
                          [](WebSocket& s) {
                              s.setCompression({true, false, 15});
                          });
    const std::string text(3000, 'z');
    socket->send(text);
    socket->send(text + "!");  // the peer's context carries over from the first message
    socket->send(std::string("__request__"));
    ASSERT_TRUE(recorder.waitFor("text {"));
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "text " + text);
    EXPECT_EQ(lines[2], "text " + text + "!");
    const auto recorded = nlohmann::json::parse(lines[3].substr(5));
    EXPECT_NE(
        std::string(recorded["headers"]["sec-websocket-extensions"]).find("permessage-deflate"),
        std::string::npos);
}

TEST_F(WebSocketEchoTest, TwentySocketsShareOneConnectionThreadAndReleasedOnesStillEnd) {
    NodeEchoPeer peer;
    const auto threadsBefore = echoTestThreadCount();
    const auto url = "ws://127.0.0.1:" + std::to_string(peer.port());
    std::vector<std::unique_ptr<WebSocketRecorder>> recorders;
    std::vector<std::unique_ptr<WebSocket>> sockets;
    for (int i = 0; i < 20; ++i) {
        recorders.push_back(std::make_unique<WebSocketRecorder>());
        sockets.push_back(connect(manager_, url, *recorders.back()));
        sockets.back()->send("socket " + std::to_string(i));
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(recorders[i]->waitFor("text socket " + std::to_string(i))) << i;
    }
    EXPECT_LE(echoTestThreadCount(), threadsBefore + 2);
    EXPECT_LT(sockets[0]->id(), sockets[19]->id());
    for (int i = 0; i < 20; ++i) {
        sockets[i]->close(1000, "Normal Closure");
        sockets[i].reset();
    }
    for (auto& recorder : recorders)
        EXPECT_TRUE(recorder->waitFor("end 1000"));
}

TEST_F(WebSocketEchoTest, ClosedSocketReopensWithItsClosures) {
    NodeEchoPeer peer;
    WebSocketRecorder recorder;
    auto socket = connect(manager_, "ws://127.0.0.1:" + std::to_string(peer.port()), recorder);
    ASSERT_TRUE(recorder.waitFor("open"));
    socket->close(1000, "Normal Closure");
    ASSERT_TRUE(recorder.waitFor("end"));
    socket->open();
    socket->send(std::string("again"));
    ASSERT_TRUE(recorder.waitFor("text again"));
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::open);
}

TEST_F(WebSocketEchoTest, AddresslessOrWrongSchemeFailsAsInvalidAddressWithoutClose) {
    for (const std::string url : {"", "http://h"}) {
        SCOPED_TRACE(url);
        WebSocketRecorder recorder;
        WebSocket socket(manager_, nullptr);
        socket.setEvent(recorder.events());
        EXPECT_EQ(socket.readyState(), WebSocketReadyState::connecting);
        if (url.empty()) {
            socket.open();
        } else {
            socket.open({url, {}}, {});
        }
        ASSERT_TRUE(recorder.waitFor("end"));
        EXPECT_EQ(recorder.lines(),
                  (std::vector<std::string>{"error InvalidAddress", "end 0 \"\" InvalidAddress"}));
    }
}

// Certificates made by the openssl command for one test: a CA, a "localhost" server certificate
// signed by it, and one for another host name.
class TestCertificates {
  public:
    TestCertificates() {
        const std::string script =
            "cd '" + root_.path().string() +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=Corvane Test CA' 2>/dev/null && for name in localhost otherhost; do "
            "openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=$name "
            "2>/dev/null && printf 'subjectAltName=DNS:%s' $name > $name.ext && openssl x509 -req "
            "-in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2 "
            "-extfile $name.ext 2>/dev/null || exit 1; done";
        ok_ = std::system(script.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    std::string path(const std::string& name) const { return (root_.path() / name).string(); }

  private:
    corvane::testing::TempRoot root_;
    bool ok_ = false;
};

TEST_F(WebSocketEchoTest, TlsChecksTheChainAndTheHostName) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok());
    struct TlsCase {
        std::string name;
        std::string server;  // certificate of the peer
        bool trustCa;
        bool allowSelfSigned;
        bool connects;
    };
    const TlsCase cases[] = {
        {"trusted CA", "localhost", true, false, true},
        {"unknown CA", "localhost", false, false, false},
        {"other host name", "otherhost", true, false, false},
        {"unknown CA, checks off", "localhost", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeEchoPeer peer({"--cert", certificates.path(c.server + ".pem"), "--key",
                           certificates.path(c.server + ".key")});
        Manager manager(clock_, [] { return nextWebSocketId(); },
                        {c.trustCa ? certificates.path("ca.pem") : "", 64u << 20});
        WebSocketRecorder recorder;
        auto socket =
            connect(manager, "wss://localhost:" + std::to_string(peer.port()), recorder, {},
                    [&](WebSocket& s) { s.setAllowSelfSignedSSL(c.allowSelfSigned); });
        if (c.connects) {
            socket->send(std::string("secret"));
            EXPECT_TRUE(recorder.waitFor("text secret"));
            continue;
        }
        ASSERT_TRUE(recorder.waitFor("end"));
        const auto lines = recorder.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("error Network(", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "close 0 \"\" unclean");
        EXPECT_EQ(lines[2].rfind("end 0 \"\" Network(", 0), 0u);
    }
}

}  // namespace
}  // namespace corvane::websocket
