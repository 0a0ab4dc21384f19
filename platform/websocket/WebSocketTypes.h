#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::websocket {

struct WebSocketError {
    enum class Kind {
        network,
        libraryError,
        payloadError,
        protocolError,
        invalidResponse,
        invalidCompressionOptions,
        memory,
        needMoreInput,
        invalidHeader,
        invalidAddress,
    };
    Kind kind = Kind::network;
    std::string text;  // empty for the kinds without text

    // What a log line shows: "Network(" + text + ")", "Memory", ...
    std::string description() const;
    bool operator==(const WebSocketError&) const = default;
};

enum class WebSocketReadyState { connecting = 0, open = 1, closing = 2, closed = 3 };

// How binary payloads reach the `message` and `pong` closures.
enum class WebSocketBinaryType : std::uint8_t {
    uInt8Array = 0,                // a copied byte vector
    nsData = 1,                    // a copied byte vector that also reaches webSocketMessageData
    uInt8UnsafeBufferPointer = 2,  // a span valid only during the call
};

struct WebSocketCompression {
    bool on = false;
    bool noContextTakeover = false;
    int maxWindowBits = 15;
};

// Network service types of the platform this runs on have no counterpart here: stored, ignored.
enum WebSocketService : unsigned { voIP = 1, video = 2, background = 4, voice = 8 };

struct WebSocketRequest {
    std::string url;  // empty: a socket without address
    std::map<std::string, std::string> headers;
    // Asked on the connection thread once the TCP connection stands and before anything is sent
    // on it, with the connected socket: why its peer is not the one this socket may talk to, or
    // none when it is. A refusal ends the connection with a network error of that text. None set:
    // any peer.
    std::function<std::optional<std::string>(int socket)> refusePeer = {};
};

// A text message, or a binary payload in the form the binary type selects.
using WebSocketValue =
    std::variant<std::string, std::vector<std::uint8_t>, std::span<const std::uint8_t>>;

// Each closure defaults to one that does nothing.
struct WebSocketEvents {
    std::function<void()> open = [] {};
    std::function<void(int code, const std::string& reason, bool clean)> close =
        [](int, const std::string&, bool) {};
    // Runs on the connection thread; every other notification runs on the event queue.
    std::function<void(const WebSocketError&)> error = [](const WebSocketError&) {};
    std::function<void(const WebSocketValue&)> message = [](const WebSocketValue&) {};
    std::function<void(const WebSocketValue&)> pong = [](const WebSocketValue&) {};
    std::function<void(int code, const std::string& reason, bool clean,
                       const std::optional<WebSocketError>& error)>
        end = [](int, const std::string&, bool, const std::optional<WebSocketError>&) {};
};

// Called after the closure of the same notification. The optional ones do nothing by default.
class WebSocketDelegate {
  public:
    virtual ~WebSocketDelegate() = default;
    virtual void webSocketOpen() = 0;
    virtual void webSocketClose(std::int64_t code, const std::string& reason, bool wasClean) = 0;
    virtual void webSocketError(const WebSocketError& error) = 0;
    virtual void webSocketMessageText(const std::string&) {}
    virtual void webSocketMessageData(const std::vector<std::uint8_t>&) {}
    virtual void webSocketPong() {}
    virtual void webSocketEnd(std::int64_t, const std::string&, bool,
                              const std::optional<WebSocketError>&) {}
};

}  // namespace corvane::websocket
