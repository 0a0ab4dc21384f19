#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <zlib.h>

#include "Corvane_Agent/core/FixedPaths.h"
#include "platform/websocket/WebSocket.h"
#include "tests/platform/websocket/WebSocketPeers.h"

namespace corvane::websocket {
namespace {

using corvane::testing::ScriptedPeer;
using corvane::testing::WebSocketRecorder;
using Bytes = std::vector<std::uint8_t>;

Bytes scriptedConcat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Raw deflate of `text` flushed with Z_SYNC_FLUSH, without the trailing 00 00 FF FF.
Bytes scriptedDeflate(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, text.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_SYNC_FLUSH);
    out.resize(out.size() - stream.avail_out - 4);
    deflateEnd(&stream);
    return out;
}

std::uint16_t scriptedCloseCode(const ScriptedPeer::ClientFrame& frame) {
    return frame.payload.size() < 2
               ? 0
               : static_cast<std::uint16_t>(frame.payload[0] << 8 | frame.payload[1]);
}

std::string scriptedCloseReason(const ScriptedPeer::ClientFrame& frame) {
    return frame.payload.size() < 2 ? ""
                                    : std::string(frame.payload.begin() + 2, frame.payload.end());
}

class WebSocketScriptedTest : public ::testing::Test {
  protected:
    // A socket on `peer` whose notifications run on the connection thread.
    std::unique_ptr<WebSocket> connect(ScriptedPeer& peer, bool compression = false,
                                       const std::string& scheme = "ws") {
        auto socket = std::make_unique<WebSocket>(*manager_, nullptr);
        socket->setEvent(recorder_.events());
        socket->setCompression({compression, false, 15});
        socket->open({scheme + "://127.0.0.1:" + std::to_string(peer.port()), {}}, {});
        return socket;
    }

    // Connects and completes the handshake; the test continues after the open notification.
    std::unique_ptr<WebSocket> connectOpen(ScriptedPeer& peer, bool compression = false) {
        auto socket = connect(peer, compression);
        EXPECT_TRUE(peer.acceptAndUpgrade(
            compression ? "Sec-WebSocket-Extensions: permessage-deflate\r\n" : ""));
        EXPECT_TRUE(recorder_.waitFor("open"));
        return socket;
    }

    void useManager(ManagerOptions options) {
        manager_ = std::make_unique<Manager>(
            clock_, [] { return nextWebSocketId(); }, options);
    }

    // Waits (real time, bounded) until the connection thread scheduled `count` timers.
    bool waitForTimers(std::size_t count) {
        for (int i = 0; i < 6000 && clock_.pendingCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return clock_.pendingCount() >= count;
    }

    ManualClock clock_;
    std::unique_ptr<Manager> manager_ =
        std::make_unique<Manager>(clock_, [] { return nextWebSocketId(); });
    WebSocketRecorder recorder_;
};

TEST_F(WebSocketScriptedTest, RefusedHandshakeAnswersFailWithoutOpen) {
    struct AnswerCase {
        std::string name;
        bool compression;
        std::function<std::string(const std::string& request)> answer;
        std::string error;
    };
    const AnswerCase cases[] = {
        {"status 200", false,
         [](const std::string&) {
             return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
         },
         "InvalidResponse(HTTP/1.1 200 OK)"},
        {"101 with a wrong accept key", false,
         [](const std::string&) {
             return std::string(
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                 "Upgrade\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
         },
         "InvalidResponse(HTTP/1.1 101 Switching Protocols)"},
    };
    std::vector<AnswerCase> all(std::begin(cases), std::end(cases));
    // The compression library takes windows of 9 to 15 bits only.
    for (const int bits : {7, 8, 16}) {
        all.push_back({"window of " + std::to_string(bits) + " bits", true,
                       [bits](const std::string& request) {
                           return ScriptedPeer::switchingProtocols(
                               request,
                               "Sec-WebSocket-Extensions: permessage-deflate; "
                               "server_max_window_bits=" +
                                   std::to_string(bits) + "\r\n");
                       },
                       "InvalidCompressionOptions(server_max_window_bits)"});
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        WebSocketRecorder recorder;
        recorder_ = recorder;
        ScriptedPeer peer;
        auto socket = connect(peer, c.compression);
        ASSERT_TRUE(peer.accept());
        peer.write(c.answer(peer.readRequest()));
        ASSERT_TRUE(recorder.waitFor("end"));
        EXPECT_EQ(recorder.lines(),
                  (std::vector<std::string>{"error " + c.error, "close 0 \"\" unclean",
                                            "end 0 \"\" " + c.error}));
    }
}

// A peer the caller refuses is told nothing: the connection ends before the handshake, with the
// refusal as the error, and the refusal was asked with the connected socket.
TEST_F(WebSocketScriptedTest, RefusedPeerReceivesNothing) {
    ScriptedPeer peer;
    auto socket = std::make_unique<WebSocket>(*manager_, nullptr);
    socket->setEvent(recorder_.events());
    int asked = -1;
    WebSocketRequest request{peer.url(), {}, [&asked](int connected) {
                                 asked = connected;
                                 return std::optional<std::string>("not the expected peer");
                             }};
    socket->open(std::move(request), {});
    socket->send("secret text");
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.readRequest(), "") << "nothing arrives before the end of the connection";
    ASSERT_TRUE(recorder_.waitFor("end"));
    EXPECT_GE(asked, 0);
    EXPECT_EQ(recorder_.lines(), (std::vector<std::string>{
                                     "error Network(not the expected peer)", "close 0 \"\" unclean",
                                     "end 0 \"\" Network(not the expected peer)"}));
}

TEST_F(WebSocketScriptedTest, WindowBitsTheLibraryCannotTakeFailWithoutConnecting) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        WebSocketRecorder recorder;
        recorder_ = recorder;
        ScriptedPeer peer;
        auto socket = std::make_unique<WebSocket>(*manager_, nullptr);
        socket->setEvent(recorder.events());
        socket->setCompression({true, false, bits});
        socket->open({"ws://127.0.0.1:" + std::to_string(peer.port()), {}}, {});
        ASSERT_TRUE(recorder.waitFor("end"));
        const std::string error = "InvalidCompressionOptions(client_max_window_bits)";
        EXPECT_EQ(recorder.lines(),
                  (std::vector<std::string>{"error " + error, "close 0 \"\" unclean",
                                            "end 0 \"\" " + error}));
    }
}

TEST_F(WebSocketScriptedTest, HeaderInPiecesAndAFrameWrittenWithIt) {
    ScriptedPeer peer;
    auto socket = connect(peer);
    ASSERT_TRUE(peer.accept());
    const auto answer = ScriptedPeer::switchingProtocols(peer.readRequest());
    peer.write(answer.substr(0, 10));
    peer.write(answer.substr(10, 30));
    const auto rest = ScriptedPeer::bytes(answer.substr(40));
    peer.write(scriptedConcat({rest, ScriptedPeer::frame(0x81, ScriptedPeer::bytes("hi"))}));
    ASSERT_TRUE(recorder_.waitFor("text"));
    EXPECT_EQ(recorder_.lines(), (std::vector<std::string>{"open", "text hi"}));
}

TEST_F(WebSocketScriptedTest, OutgoingFramesAreMaskedWithTheShortestLength) {
    ScriptedPeer peer;
    auto socket = connectOpen(peer);
    struct SizeCase {
        std::size_t size;
        std::size_t headerSize;  // with the 4-byte mask
    };
    const SizeCase sizes[] = {{125, 6}, {126, 8}, {65535, 8}, {65536, 14}};
    std::set<std::uint32_t> masks;
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.size);
        Bytes body(c.size, static_cast<std::uint8_t>(c.size));
        socket->send(body);
        const auto frame = peer.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->first, 0x82);  // FIN, RSV clear, binary
        EXPECT_TRUE(frame->second & 0x80);
        EXPECT_EQ(frame->headerSize, c.headerSize);
        EXPECT_EQ(frame->payload, body);
        masks.insert(frame->mask);
    }
    EXPECT_EQ(masks.size(), 4u);
    socket->close(200, "CL");
    const auto close = peer.readFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 0x88);
    EXPECT_EQ(close->payload, (Bytes{0x00, 0xC8, 'C', 'L'}));
    peer.write(ScriptedPeer::frame(0x88, close->payload));
    peer.closeConnection();  // the server ends TCP first
    ASSERT_TRUE(recorder_.waitFor("end"));
    EXPECT_EQ(recorder_.lines().back(), "end 200 \"CL\"");
}

TEST_F(WebSocketScriptedTest, NormalCloseCarriesItsCodeAndReason) {
    ScriptedPeer peer;
    auto socket = connectOpen(peer);
    socket->close(1000, "Normal Closure");
    const auto close = peer.readFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 0x88);
    EXPECT_EQ(close->payload,
              scriptedConcat({{0x03, 0xE8}, ScriptedPeer::bytes("Normal Closure")}));
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::closing);
    // The peer never answers: the close wait cuts the connection.
    ASSERT_TRUE(waitForTimers(1));
    clock_.advance(websocket_limits::kCloseWait);
    ASSERT_TRUE(recorder_.waitFor("end"));
    EXPECT_EQ(recorder_.lines(),
              (std::vector<std::string>{"open", "close 1000 \"Normal Closure\" clean",
                                        "end 1000 \"Normal Closure\""}));
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::closed);
}

TEST_F(WebSocketScriptedTest, PeersCloseIsAnsweredAndADroppedConnectionIsNoError) {
    {
        ScriptedPeer peer;
        auto socket = connectOpen(peer);
        peer.write(ScriptedPeer::frame(0x88, {0x03, 0xE8}));
        const auto answer = peer.readFrameOf(0x8);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload, (Bytes{0x03, 0xE8}));
        // The peer keeps TCP open: the close wait ends the connection.
        ASSERT_TRUE(waitForTimers(1));
        clock_.advance(websocket_limits::kCloseWait);
        ASSERT_TRUE(recorder_.waitFor("end"));
        EXPECT_EQ(recorder_.lines(),
                  (std::vector<std::string>{"open", "close 1000 \"\" clean", "end 1000 \"\""}));
    }
    {
        // A reason comes back unchanged with its code.
        WebSocketRecorder withReason;
        recorder_ = withReason;
        ScriptedPeer peer;
        auto socket = connectOpen(peer);
        const Bytes close =
            scriptedConcat({{0x03, 0xE8}, ScriptedPeer::bytes("going away \xC3\xA9")});
        peer.write(ScriptedPeer::frame(0x88, close));
        const auto answer = peer.readFrameOf(0x8);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload, close);
        peer.closeConnection();
        ASSERT_TRUE(withReason.waitFor("end"));
        EXPECT_EQ(withReason.lines()[1], "close 1000 \"going away \xC3\xA9\" clean");
    }
    WebSocketRecorder dropped;
    recorder_ = dropped;
    ScriptedPeer peer;
    auto socket = connectOpen(peer);
    peer.closeConnection();
    ASSERT_TRUE(dropped.waitFor("end")) << ::testing::PrintToString(dropped.lines());
    EXPECT_EQ(dropped.lines(),
              (std::vector<std::string>{"open", "close 0 \"\" unclean", "end 0 \"\""}));
}

TEST_F(WebSocketScriptedTest, IncomingViolationsFailAndCloseWithTheirCode) {
    struct ViolationCase {
        std::string name;
        Bytes bytes;
        std::string error;
        std::uint16_t closeCode;
    };
    const std::string protocol = "ProtocolError(";
    const std::string utf8 = "PayloadError(invalid utf8)";
    const ViolationCase cases[] = {
        {"reserved bit", {0xC1, 0x01, 'a'}, protocol + "invalid extension)", 1002},
        {"unknown opcode", {0x83, 0x00}, protocol + "invalid opcode)", 1002},
        {"control without FIN", {0x09, 0x00}, protocol + "unfinished control frame)", 1002},
        {"control over 125", ScriptedPeer::frame(0x89, Bytes(126, 'p')),
         protocol + "invalid payload size for control frame)", 1002},
        {"masked", {0x81, 0x81, 1, 2, 3, 4, 'a' ^ 1}, protocol + "server sent masked frame)", 1002},
        {"continuation without leader",
         {0x80, 0x01, 'a'},
         protocol + "continue frame is missing it's leader)",
         1002},
        {"data frame inside a message",
         {0x01, 0x01, 'a', 0x81, 0x01, 'b'},
         protocol + "only ping frames can be interlaced with fragments)",
         1002},
        {"close of 1 byte",
         {0x88, 0x01, 0x03},
         protocol + "invalid payload size for close frame)",
         1002},
        {"close 1005",
         {0x88, 0x02, 0x03, 0xED},
         protocol + "invalid status code for close frame)",
         1002},
        {"close 1006",
         {0x88, 0x02, 0x03, 0xEE},
         protocol + "invalid status code for close frame)",
         1002},
        {"close 2999",
         {0x88, 0x02, 0x0B, 0xB7},
         protocol + "invalid status code for close frame)",
         1002},
        {"surrogate", {0x81, 0x03, 0xED, 0xA0, 0x80}, utf8, 1007},
        {"C0 80", {0x81, 0x02, 0xC0, 0x80}, utf8, 1007},
        {"overlong", {0x81, 0x03, 0xE0, 0x80, 0x80}, utf8, 1007},
        {"lone continuation byte", {0x81, 0x01, 0x80}, utf8, 1007},
        {"bad second byte", {0x81, 0x02, 0xE2, 0x41}, utf8, 1007},
        {"text ending inside a character",
         {0x01, 0x02, 'o', 'k', 0x80, 0x02, 0xE2, 0x82},
         utf8,
         1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketRecorder recorder;
        recorder_ = recorder;
        ScriptedPeer peer;
        auto socket = connectOpen(peer);
        peer.write(c.bytes);
        const auto close = peer.readFrameOf(0x8);
        ASSERT_TRUE(close);
        EXPECT_EQ(scriptedCloseCode(*close), c.closeCode);
        // The close frame names the kind of failure after its code.
        const std::string reason = c.closeCode == 1002 ? "Protocol error" : "Payload error";
        EXPECT_EQ(scriptedCloseReason(*close), reason);
        peer.closeConnection();
        ASSERT_TRUE(recorder.waitFor("end"));
        const auto lines = recorder.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "error " + c.error);
        EXPECT_EQ(lines[3],
                  "end " + std::to_string(c.closeCode) + " \"" + reason + "\" " + c.error);
    }
}

TEST_F(WebSocketScriptedTest, FragmentsAreJoinedAroundInterleavedPings) {
    ScriptedPeer peer;
    auto socket = connectOpen(peer);
    const Bytes ping(125, 'q');
    peer.write(scriptedConcat({{0x01, 0x03, 'o', 'n', 'e'},
                               ScriptedPeer::frame(0x89, ping),
                               {0x00, 0x03, 't', 'w', 'o'},
                               {0x80, 0x05, 't', 'h', 'r', 'e', 'e'}}));
    const auto pong = peer.readFrameOf(0xA);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->payload, ping);
    ASSERT_TRUE(recorder_.waitFor("text"));

    peer.write(
        scriptedConcat({{0x02, 0x02, 0x00, 0xFF}, {0x89, 0x01, 'x'}, {0x80, 0x02, 0x10, 0x20}}));
    ASSERT_TRUE(recorder_.waitFor("binary"));

    // One frame whose header and payload arrive in several writes.
    const auto frame = ScriptedPeer::frame(0x82, Bytes(300, 0x5A));
    peer.write(Bytes(frame.begin(), frame.begin() + 1));
    peer.write(Bytes(frame.begin() + 1, frame.begin() + 3));
    peer.write(Bytes(frame.begin() + 3, frame.begin() + 100));
    peer.write(Bytes(frame.begin() + 100, frame.end()));
    ASSERT_TRUE(recorder_.waitFor("binary 300"));
    EXPECT_EQ(recorder_.lines(),
              (std::vector<std::string>{"open", "text onetwothree", "binary 4", "binary 300"}));
    EXPECT_EQ(recorder_.binaries()[0], (Bytes{0x00, 0xFF, 0x10, 0x20}));
}

TEST_F(WebSocketScriptedTest, CompressedFragmentsInflateOnceAndBadDataFails) {
    {
        ScriptedPeer peer;
        auto socket = connectOpen(peer, true);
        const std::string text = "compressed " + std::string(500, 'c') + " message";
        const auto compressed = scriptedDeflate(text);
        const auto half = compressed.size() / 2;
        peer.write(scriptedConcat(
            {ScriptedPeer::frame(0x41, Bytes(compressed.begin(), compressed.begin() + half)),
             {0x89, 0x02, 'p', 'g'},
             ScriptedPeer::frame(0x80, Bytes(compressed.begin() + half, compressed.end()))}));
        const auto pong = peer.readFrameOf(0xA);
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->first, 0x8A);  // never compressed
        EXPECT_EQ(pong->payload, ScriptedPeer::bytes("pg"));
        ASSERT_TRUE(recorder_.waitFor("text"));
        EXPECT_EQ(recorder_.lines()[1], "text " + text);
    }
    WebSocketRecorder corrupt;
    recorder_ = corrupt;
    ScriptedPeer peer;
    auto socket = connectOpen(peer, true);
    peer.write(ScriptedPeer::frame(0xC1, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12}));
    ASSERT_TRUE(corrupt.waitFor("end"));
    const auto lines = corrupt.lines();
    EXPECT_EQ(lines[1], "error PayloadError(inflate)");
    EXPECT_EQ(lines.size(), 4u);
}

TEST_F(WebSocketScriptedTest, MessagesOverTheSizeLimitEndWithMemory) {
    useManager({"", 1 << 20});
    {
        ScriptedPeer peer;
        auto socket = connectOpen(peer);
        peer.write(ScriptedPeer::frame(0x82, Bytes((1 << 20) + 1, 0x01)));
        const auto close = peer.readFrameOf(0x8);
        ASSERT_TRUE(close);
        EXPECT_EQ(scriptedCloseCode(*close), 1009);
        peer.closeConnection();
        ASSERT_TRUE(recorder_.waitFor("end"));
        EXPECT_EQ(recorder_.lines()[1], "error Memory");
    }
    {
        // A 64-bit length with its top bit set is refused before any payload is read.
        WebSocketRecorder huge;
        recorder_ = huge;
        ScriptedPeer peer;
        auto socket = connectOpen(peer);
        peer.write(Bytes{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0});
        const auto close = peer.readFrameOf(0x8);
        ASSERT_TRUE(close);
        EXPECT_EQ(scriptedCloseCode(*close), 1009);
        peer.closeConnection();
        ASSERT_TRUE(huge.waitFor("end"));
        EXPECT_EQ(huge.lines()[1], "error Memory");
    }
    WebSocketRecorder bomb;
    recorder_ = bomb;
    ScriptedPeer peer;
    auto socket = connectOpen(peer, true);
    const auto compressed = scriptedDeflate(std::string(2 << 20, '\0'));
    ASSERT_LT(compressed.size(), 64u * 1024);
    peer.write(ScriptedPeer::frame(0xC2, compressed));
    ASSERT_TRUE(bomb.waitFor("end"));
    const auto lines = bomb.lines();
    EXPECT_EQ(lines[1], "error Memory");
    for (const auto& line : lines)
        EXPECT_NE(line.rfind("binary", 0), 0u);
}

TEST_F(WebSocketScriptedTest, ConnectTimeOutCoversTlsSetUpButNotTheHandshake) {
    {
        ScriptedPeer silentTls;
        auto socket = connect(silentTls, false, "wss");
        ASSERT_TRUE(silentTls.accept());
        ASSERT_TRUE(waitForTimers(1));
        clock_.advance(websocket_limits::kConnectTimeout);
        ASSERT_TRUE(recorder_.waitFor("end"));
        const std::string error =
            "Network(The operation couldn\u2019t be completed. Operation timed out)";
        EXPECT_EQ(recorder_.lines(),
                  (std::vector<std::string>{"error " + error, "close 0 \"\" unclean",
                                            "end 0 \"\" " + error}));
    }
    WebSocketRecorder silent;
    recorder_ = silent;
    ScriptedPeer peer;
    auto socket = connect(peer);
    ASSERT_TRUE(peer.accept());
    peer.readRequest();
    clock_.advance(std::chrono::minutes(10));
    EXPECT_FALSE(silent.waitFor("error", std::chrono::seconds(1)));
    EXPECT_EQ(socket->readyState(), WebSocketReadyState::connecting);
}

}  // namespace
}  // namespace corvane::websocket
