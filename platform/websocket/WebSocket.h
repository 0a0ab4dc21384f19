#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/websocket/Manager.h"
#include "platform/websocket/WebSocketTypes.h"

namespace corvane {
class DispatchQueue;
}

namespace corvane::websocket {

// A WebSocket client connection (ws and wss). Creating it with an address starts connecting at
// once on the manager's connection thread; notifications arrive through `event` and `delegate`
// on the event queue (the main queue by default), the error notification alone on the connection
// thread. Nothing may wait on the main thread for a socket: notifications would deadlock.
//
// Every member is callable from any thread. Releasing the socket does not end its connection: it
// runs on to its end notification.
class WebSocket {
  public:
    WebSocket(Manager& manager, WebSocketRequest request, std::vector<std::string> subProtocols,
              DispatchQueue* eventQueue);
    // A socket without address: starts nothing until opened.
    WebSocket(Manager& manager, DispatchQueue* eventQueue);

    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    int id() const { return id_; }
    bool operator==(const WebSocket& other) const { return id_ == other.id_; }

    // Ignored while the socket is open; otherwise a new engine with the current settings and
    // closures. The previous engine finishes on its own.
    void open(WebSocketRequest request, std::vector<std::string> subProtocols);
    // Opens again with the current address and sub-protocols.
    void open();

    // Each ignored while the socket is not open. Frames sent before the handshake completed wait
    // for it.
    void send(const std::string& text);
    void send(std::span<const std::uint8_t> bytes);
    // Callers hold ping payloads to at most 125 bytes.
    void ping(std::span<const std::uint8_t> bytes = {});
    // The code is cut to its low 16 bits and sent as given. Once called, later closes are ignored.
    void close(std::int64_t code, const std::string& reason);

    std::string url() const;
    std::string subProtocol() const;
    WebSocketReadyState readyState() const;
    bool allowSelfSignedSSL() const;
    void setAllowSelfSignedSSL(bool allow);
    DispatchQueue* eventQueue() const;
    void setEventQueue(DispatchQueue* queue);
    std::shared_ptr<WebSocketDelegate> delegate() const;
    WebSocketCompression compression() const;
    void setCompression(WebSocketCompression compression);
    unsigned services() const;
    void setEvent(WebSocketEvents events);
    WebSocketBinaryType binaryType() const;
    void setBinaryType(WebSocketBinaryType type);

  private:
    struct OpenFlag {
        std::mutex mutex;
        bool opened = false;  // guarded by mutex
    };

    std::shared_ptr<InnerWebSocket> engine() const;
    bool isOpened() const;

    const int id_;
    std::shared_ptr<OpenFlag> flag_;
    mutable std::mutex mutex_;
    std::shared_ptr<InnerWebSocket> ws_;  // guarded by mutex_; replaced on every reopening
};

}  // namespace corvane::websocket
