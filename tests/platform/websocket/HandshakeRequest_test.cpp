#include "platform/websocket/HandshakeRequest.h"

#include <gtest/gtest.h>

namespace corvane::websocket {
namespace {

struct HandshakeCase {
    std::string url;
    std::string target;
    std::string hostHeader;
    std::string port;
    bool tls;
};

TEST(HandshakeRequestTest, RequestLineHostAndPortFollowTheAddress) {
    const HandshakeCase cases[] = {
        {"ws://localhost:8080", "/", "localhost:8080", "8080", false},
        {"ws://localhost", "/", "localhost", "80", false},
        {"ws://h:80/x", "/x", "h", "80", false},
        {"wss://relay.example:443/socket/a%20b?id=7&k=v", "/socket/a%20b?id=7&k=v", "relay.example",
         "443", true},
        {"wss://relay.example/", "/", "relay.example", "443", true},
        {"wss://relay.example:8443/p?", "/p", "relay.example:8443", "8443", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto built = buildHandshakeRequest({c.url, {}}, {}, "CorvaneAgent/1");
        ASSERT_TRUE(std::holds_alternative<HandshakeRequest>(built));
        const auto& request = std::get<HandshakeRequest>(built);
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.hostHeader, c.hostHeader);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.tls, c.tls);
        EXPECT_EQ(request.headers.at("Origin"), c.url);
        EXPECT_EQ(request.headers.at("User-Agent"), "CorvaneAgent/1");
        EXPECT_FALSE(request.headers.contains("Sec-WebSocket-Protocol"));
    }
}

TEST(HandshakeRequestTest, CallerFieldsWinAndProtocolsAreJoined) {
    const auto built = buildHandshakeRequest(
        {"ws://h/", {{"Origin", "https://console"}, {"User-Agent", "Mine"}}}, {"a", "b"}, "X/1");
    const auto& request = std::get<HandshakeRequest>(built);
    EXPECT_EQ(request.headers.at("Origin"), "https://console");
    EXPECT_EQ(request.headers.at("User-Agent"), "Mine");
    EXPECT_EQ(request.headers.at("Sec-WebSocket-Protocol"), "a,b");
}

TEST(HandshakeRequestTest, AddressesThatCannotBeOpenedAreInvalid) {
    for (const std::string url : {"", "http://h", "ws:/nohost", "ws://h:99999", "localhost:80"}) {
        SCOPED_TRACE(url);
        const auto built = buildHandshakeRequest({url, {}}, {}, "X/1");
        ASSERT_TRUE(std::holds_alternative<WebSocketError>(built));
        EXPECT_EQ(std::get<WebSocketError>(built).kind, WebSocketError::Kind::invalidAddress);
    }
}

}  // namespace
}  // namespace corvane::websocket
