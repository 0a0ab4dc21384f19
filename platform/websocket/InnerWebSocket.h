#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/websocket/WebSocketTypes.h"

namespace corvane {
class DispatchQueue;
}

namespace corvane::websocket {

class Manager;

// What a caller can change on a socket; carried over to the engine of a reopening.
struct EngineSettings {
    WebSocketCompression compression;
    bool allowSelfSignedSSL = false;
    unsigned services = 0;
    WebSocketEvents events;
    std::shared_ptr<WebSocketDelegate> delegate;
    DispatchQueue* eventQueue = nullptr;  // none: notifications run on the connection thread
    WebSocketBinaryType binaryType = WebSocketBinaryType::uInt8Array;
    std::function<void()> eclose = [] {};  // runs first when the close notification is delivered
};

// One outgoing frame as the caller queued it.
struct OutgoingFrame {
    enum class Kind { text, binary, ping, close } kind = Kind::text;
    std::vector<std::uint8_t> bytes;  // text, payload or close reason
    std::uint16_t closeCode = 0;
};

// The engine of one connection. Callers' threads only queue frames and read or change settings
// under `mutex_`; everything else runs on the manager's connection thread. Notifications run with
// no lock held.
class InnerWebSocket : public std::enable_shared_from_this<InnerWebSocket> {
  public:
    // Registers the engine with the manager unless `registered` is false (a socket without
    // address): then it never starts and stays `connecting`.
    static std::shared_ptr<InnerWebSocket> create(Manager& manager, WebSocketRequest request,
                                                  std::vector<std::string> subProtocols,
                                                  EngineSettings settings, bool registered);
    ~InnerWebSocket();

    // A new, registered engine with this one's settings; this one finishes on its own.
    std::shared_ptr<InnerWebSocket> reopen(WebSocketRequest request,
                                           std::vector<std::string> subProtocols);

    void enqueue(OutgoingFrame frame);

    EngineSettings settings() const;
    void updateSettings(const std::function<void(EngineSettings&)>& change);
    WebSocketReadyState readyState() const;
    std::string subProtocol() const;
    const WebSocketRequest& request() const { return request_; }
    const std::vector<std::string>& subProtocols() const { return subProtocols_; }

    // Called by the manager on its connection thread.
    void start();

    // For the connection thread. The next frame to write; after a close frame the rest are
    // dropped and the state becomes `closing`.
    std::optional<OutgoingFrame> takeFrame();
    void setReadyState(WebSocketReadyState state);
    void setSubProtocol(std::string protocol);
    void cancelConnectTimer();
    // Cancels the connect time-out and destroys the connection, without notifications: on the
    // connection thread when the connection has ended, or once that thread has stopped.
    void dropConnection();

    struct Connection;

  private:
    InnerWebSocket(Manager& manager, WebSocketRequest request,
                   std::vector<std::string> subProtocols, EngineSettings settings);

    Manager& manager_;
    const WebSocketRequest request_;
    const std::vector<std::string> subProtocols_;

    mutable std::mutex mutex_;
    EngineSettings settings_;                                           // guarded by mutex_
    WebSocketReadyState readyState_ = WebSocketReadyState::connecting;  // guarded by mutex_
    std::string subProtocol_;                                           // guarded by mutex_
    std::deque<OutgoingFrame> frames_;                                  // guarded by mutex_

    Clock::TimePoint createdAt_;              // start of the connect time-out
    std::shared_ptr<Connection> connection_;  // connection thread only
    TimerId connectTimer_ = 0;                // connection thread only
};

}  // namespace corvane::websocket
