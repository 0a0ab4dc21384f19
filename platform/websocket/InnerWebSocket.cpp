#include "platform/websocket/InnerWebSocket.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <variant>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/websocket/CloseReasonStream.h"
#include "platform/websocket/ErrorMapping.h"
#include "platform/websocket/HandshakeRequest.h"
#include "platform/websocket/Manager.h"
#include "platform/websocket/WebSocketLimits.h"

namespace corvane::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kUserAgent = "CorvaneAgent/" CORVANE_VERSION;
constexpr const char* kTimedOut = "The operation couldn\u2019t be completed. Operation timed out";

using Response = beast::http::response<beast::http::string_body>;

// The negotiated server window, when the answer accepted permessage-deflate.
std::optional<int> deflateWindowBits(const Response& response) {
    const std::string value(response[beast::http::field::sec_websocket_extensions]);
    if (value.find("permessage-deflate") == std::string::npos)
        return std::nullopt;
    const std::string key = "server_max_window_bits=";
    const auto at = value.find(key);
    if (at == std::string::npos)
        return 15;
    try {
        return std::stoi(value.substr(at + key.size()));
    } catch (const std::exception&) {
        return 15;
    }
}

bool windowBitsAccepted(int bits) {
    return bits >= websocket_limits::kMinWindowBits && bits <= websocket_limits::kMaxWindowBits;
}

// The failure of an opening handshake, if any: a status other than 101 or a response the
// library refuses is `invalidResponse` with the status line; a window the library cannot take
// `invalidCompressionOptions`.
std::optional<WebSocketError> handshakeError(beast::error_code ec, const Response& response,
                                             bool compressionOffered) {
    const auto bits = compressionOffered ? deflateWindowBits(response) : std::nullopt;
    if (response.result_int() == 101 && bits && !windowBitsAccepted(*bits)) {
        return WebSocketError{WebSocketError::Kind::invalidCompressionOptions,
                              "server_max_window_bits"};
    }
    if (!ec)
        return std::nullopt;
    if (ec == net::error::eof || ec == beast::http::error::end_of_stream) {
        return WebSocketError{WebSocketError::Kind::network, "streamStatus.atEnd"};
    }
    if (ec == ws::condition::handshake_failed || response.result_int() != 0) {
        const auto statusLine = "HTTP/1.1 " + std::to_string(response.result_int()) + " " +
                                std::string(response.reason());
        return WebSocketError{WebSocketError::Kind::invalidResponse, statusLine};
    }
    return networkError(ec);
}

}  // namespace

// The connection thread's half of an engine. Every member is touched on the connection thread
// only; the engine's mutex guards what callers share with it.
struct InnerWebSocket::Connection {
    virtual ~Connection() = default;
    virtual void start() = 0;
    virtual void pumpWrites() = 0;
    virtual void timeOut() = 0;
    // A request that cannot be sent: no streams were made, so no close notification follows.
    virtual void failAtStart(const WebSocketError& error) = 0;
};

namespace {

template <class Next>
class Session : public InnerWebSocket::Connection,
                public std::enable_shared_from_this<Session<Next>> {
  public:
    template <class... Args>
    Session(InnerWebSocket& engine, std::shared_ptr<InnerWebSocket> keep, Manager& manager,
            HandshakeRequest handshake, std::shared_ptr<void> tlsContext, Args&&... args)
        : engine_(engine),
          keep_(std::move(keep)),
          manager_(manager),
          handshake_(std::move(handshake)),
          tlsContext_(std::move(tlsContext)),
          resolver_(manager.ioContext()),
          ws_(std::forward<Args>(args)...) {}

    void start() override {
        streamsExisted_ = true;
        const auto compression = engine_.settings().compression;
        if (compression.on && !windowBitsAccepted(compression.maxWindowBits)) {
            // The library would throw on this thread, which would end the process.
            return fail(
                {WebSocketError::Kind::invalidCompressionOptions, "client_max_window_bits"});
        }
        configure();
        resolver_.async_resolve(
            handshake_.host, handshake_.port,
            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                self->onResolve(ec, r);
            });
    }

    void failAtStart(const WebSocketError& error) override { fail(error); }

    void timeOut() override {
        if (setupDone_ || finished_)
            return;
        fail({WebSocketError::Kind::network, kTimedOut});
    }

    void pumpWrites() override {
        if (!open_ || writing_ || closeSent_ || finished_)
            return;
        auto next = engine_.takeFrame();
        if (!next)
            return;
        auto frame = std::move(*next);
        writing_ = true;
        auto self = this->shared_from_this();
        auto done = [self](beast::error_code ec, std::size_t = 0) { self->onWritten(ec); };
        outgoing_ = std::move(frame.bytes);
        switch (frame.kind) {
            case OutgoingFrame::Kind::text:
            case OutgoingFrame::Kind::binary:
                ws_.text(frame.kind == OutgoingFrame::Kind::text);
                ws_.async_write(net::buffer(outgoing_), done);
                break;
            case OutgoingFrame::Kind::ping:
                ws_.async_ping(pingData(), done);
                break;
            case OutgoingFrame::Kind::close:
                closeSent_ = true;
                ownClose_ = true;
                closeCode_ = frame.closeCode;
                closeReason_.assign(outgoing_.begin(), outgoing_.end());
                startCloseWait();
                ws_.async_close(
                    ws::close_reason(static_cast<ws::close_code>(frame.closeCode), closeReason_),
                    [self](beast::error_code) { self->onClosed(); });
                break;
        }
    }

  private:
    void configure() {
        const auto settings = engine_.settings();
        ws_.set_option(
            ws::stream_base::timeout{ws::stream_base::none(), ws::stream_base::none(), false});
        ws_.read_message_max(manager_.options().maxMessageBytes);
        ws_.auto_fragment(false);
        if (settings.compression.on) {
            ws::permessage_deflate deflate;
            deflate.client_enable = true;
            deflate.client_max_window_bits = settings.compression.maxWindowBits;
            deflate.server_max_window_bits = settings.compression.maxWindowBits;
            deflate.client_no_context_takeover = settings.compression.noContextTakeover;
            deflate.server_no_context_takeover = settings.compression.noContextTakeover;
            ws_.set_option(deflate);
        }
        ws_.set_option(ws::stream_base::decorator([headers = handshake_.headers](auto& request) {
            for (const auto& [name, value] : headers)
                request.set(name, value);
        }));
        ws_.next_layer().reasonFor = [this](std::uint16_t code) { return answerReason(code); };
        ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
            if (kind == ws::frame_type::close && !ownClose_) {
                // The library answers it and then waits for the peer to end TCP: bounded too.
                notePeersClose();
                startCloseWait();
                return;
            }
            if (kind != ws::frame_type::pong)
                return;
            deliverBinary(
                std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                /*pong=*/true);
        });
    }

    ws::ping_data pingData() const {
        ws::ping_data data;
        const auto n = std::min(outgoing_.size(), data.max_size());
        data.assign(reinterpret_cast<const char*>(outgoing_.data()), n);
        return data;
    }

    void onResolve(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (finished_)
            return;
        if (ec)
            return fail(networkError(ec));
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                self->onConnect(ec);
            });
    }

    void onConnect(beast::error_code ec) {
        if (finished_)
            return;
        if (ec)
            return fail(networkError(ec));
        if (const auto& refusePeer = engine_.request().refusePeer) {
            if (auto refusal = refusePeer(beast::get_lowest_layer(ws_).socket().native_handle()))
                return fail({WebSocketError::Kind::network, std::move(*refusal)});
        }
        if constexpr (std::is_same_v<Next, beast::ssl_stream<beast::tcp_stream>>) {
            auto& tls = ws_.next_layer().next_layer();
            SSL_set_tlsext_host_name(tls.native_handle(), handshake_.host.c_str());
            if (!engine_.settings().allowSelfSignedSSL) {
                tls.set_verify_mode(net::ssl::verify_peer);
                tls.set_verify_callback(net::ssl::host_name_verification(handshake_.host));
            } else {
                tls.set_verify_mode(net::ssl::verify_none);
            }
            tls.async_handshake(
                net::ssl::stream_base::client,
                [self = this->shared_from_this()](beast::error_code ec) { self->onSetUp(ec); });
        } else {
            onSetUp(ec);
        }
    }

    void onSetUp(beast::error_code ec) {
        if (finished_)
            return;
        if (ec)
            return fail(networkError(ec));
        setupDone_ = true;
        ws_.async_handshake(
            response_, handshake_.hostHeader, handshake_.target,
            [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
    }

    void onHandshake(beast::error_code ec) {
        if (finished_)
            return;
        if (auto error = handshakeError(ec, response_, engine_.settings().compression.on))
            return fail(*error);
        engine_.setSubProtocol(std::string(response_[beast::http::field::sec_websocket_protocol]));
        engine_.setReadyState(WebSocketReadyState::open);
        open_ = true;
        deliver([](const EngineSettings& s) {
            s.events.open();
            if (s.delegate)
                s.delegate->webSocketOpen();
        });
        read();
        pumpWrites();
    }

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (finished_)
            return;
        if (!ec) {
            const auto data = buffer_.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            if (ws_.got_text()) {
                std::string text(reinterpret_cast<const char*>(bytes), data.size());
                deliver([&text](const EngineSettings& s) {
                    s.events.message(WebSocketValue(text));
                    if (s.delegate)
                        s.delegate->webSocketMessageText(text);
                });
            } else {
                deliverBinary(std::span(bytes, data.size()), /*pong=*/false);
            }
            buffer_.consume(buffer_.size());
            if (!finished_)
                read();
            return;
        }
        if (ec == ws::error::closed) {
            // The peer's close frame, answered by the library with the same code.
            if (ownClose_)
                return;  // our own close completes in onClosed
            notePeersClose();
            return finish(std::nullopt);
        }
        if (ownClose_ && ec == net::error::operation_aborted)
            return;
        if (isPeerGone(ec))
            return finish(std::nullopt);  // dropped without a close frame
        const auto error = frameError(ec);
        if (auto code = failureCloseCode(error)) {
            closeSent_ = true;
            closeCode_ = *code;
            closeReason_ = failureCloseReason(*code).value_or("");
        }
        fail(error);
    }

    void onWritten(beast::error_code ec) {
        writing_ = false;
        if (finished_)
            return;
        if (ec && ec != net::error::operation_aborted)
            return fail(networkError(ec));
        pumpWrites();
    }

    void onClosed() {
        writing_ = false;
        finish(std::nullopt);
    }

    // The reason of a close frame the library writes on its own: the peer's close goes back as it
    // came, a failure's close says what kind it was. A close this side asked for has its own.
    std::optional<std::string> answerReason(std::uint16_t code) const {
        if (ownClose_)
            return std::nullopt;
        if (peerClosed_)
            return code == closeCode_ ? std::optional<std::string>(closeReason_) : std::nullopt;
        return failureCloseReason(code);
    }

    // The peer's close frame, which the library sends back with the same code.
    void notePeersClose() {
        peerClosed_ = true;
        closeSent_ = true;
        closeCode_ = ws_.reason().code;
        closeReason_ = std::string(ws_.reason().reason.c_str());
    }

    void startCloseWait() {
        std::weak_ptr<Session> weak = this->shared_from_this();
        auto& io = manager_.ioContext();
        closeWait_ = manager_.clock().callAt(
            manager_.clock().now() + websocket_limits::kCloseWait, [weak, &io] {
                net::post(io, [weak] {
                    if (auto self = weak.lock(); self && !self->finished_)
                        self->finish(std::nullopt);
                });
            });
    }

    void deliverBinary(std::span<const std::uint8_t> bytes, bool pong) {
        deliver([bytes, pong](const EngineSettings& s) {
            const auto value = s.binaryType == WebSocketBinaryType::uInt8UnsafeBufferPointer
                                   ? WebSocketValue(bytes)
                                   : WebSocketValue(std::vector(bytes.begin(), bytes.end()));
            if (pong) {
                s.events.pong(value);
                if (s.delegate)
                    s.delegate->webSocketPong();
                return;
            }
            s.events.message(value);
            if (s.delegate && s.binaryType == WebSocketBinaryType::nsData)
                s.delegate->webSocketMessageData(std::get<std::vector<std::uint8_t>>(value));
        });
    }

    // Runs `notify` with the settings of this moment on the event queue, or here without one.
    template <class Notify>
    void deliver(Notify&& notify) {
        const auto settings = engine_.settings();
        if (settings.eventQueue) {
            manager_.notifyOn(*settings.eventQueue, [&] { notify(settings); });
        } else {
            notify(settings);
        }
    }

    void fail(const WebSocketError& error) {
        if (finished_)
            return;
        finalError_ = error;
        finish(error);
    }

    void finish(const std::optional<WebSocketError>& error) {
        if (finished_)
            return;
        finished_ = true;
        // The engine lets go of this session below; it ends when this call returns.
        const auto self = this->shared_from_this();
        manager_.clock().cancel(closeWait_);
        engine_.cancelConnectTimer();
        const auto settings = engine_.settings();
        if (error) {
            settings.events.error(*error);  // on the connection thread, before the streams shut
            if (settings.delegate)
                settings.delegate->webSocketError(*error);
        }
        engine_.setReadyState(WebSocketReadyState::closed);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        resolver_.cancel();
        const int code = closeCode_;
        const std::string reason = closeReason_;
        const bool clean = closeSent_;
        if (streamsExisted_) {
            deliver([&](const EngineSettings& s) {
                s.eclose();
                s.events.close(code, reason, clean);
                if (s.delegate)
                    s.delegate->webSocketClose(code, reason, clean);
            });
        }
        deliver([&](const EngineSettings& s) {
            s.events.end(code, reason, clean, finalError_);
            if (s.delegate)
                s.delegate->webSocketEnd(code, reason, clean, finalError_);
        });
        manager_.removeEngine(&engine_);
        // The streams belong to the event loop: they end on its thread, not with the last
        // reference to the engine, which may be dropped anywhere and after the manager.
        engine_.dropConnection();
        keep_.reset();
    }

    InnerWebSocket& engine_;
    std::shared_ptr<InnerWebSocket> keep_;  // the engine lives until its end notification
    Manager& manager_;
    const HandshakeRequest handshake_;
    std::shared_ptr<void> tlsContext_;  // outlives ws_, which refers to it
    tcp::resolver resolver_;
    ws::stream<CloseReasonStream<Next>> ws_;
    beast::flat_buffer buffer_;
    Response response_;
    std::vector<std::uint8_t> outgoing_;
    bool streamsExisted_ = false;
    bool setupDone_ = false;
    bool open_ = false;
    bool writing_ = false;
    bool closeSent_ = false;   // a close frame was written: the clean flag
    bool ownClose_ = false;    // this side's close is in flight
    bool peerClosed_ = false;  // the peer's close frame arrived
    bool finished_ = false;
    int closeCode_ = 0;
    std::string closeReason_;
    std::optional<WebSocketError> finalError_;
    TimerId closeWait_ = 0;
};

using PlainSession = Session<beast::tcp_stream>;
using TlsSession = Session<beast::ssl_stream<beast::tcp_stream>>;

net::ssl::context makeTlsContext(const std::string& extraTrustFile) {
    net::ssl::context context(net::ssl::context::tls_client);
    context.set_default_verify_paths();
    if (!extraTrustFile.empty()) {
        beast::error_code ignored;  // an unreadable file only leaves the default trust
        context.load_verify_file(extraTrustFile, ignored);
    }
    return context;
}

}  // namespace

InnerWebSocket::InnerWebSocket(Manager& manager, WebSocketRequest request,
                               std::vector<std::string> subProtocols, EngineSettings settings)
    : manager_(manager),
      request_(std::move(request)),
      subProtocols_(std::move(subProtocols)),
      settings_(std::move(settings)) {}

InnerWebSocket::~InnerWebSocket() = default;

std::shared_ptr<InnerWebSocket> InnerWebSocket::create(Manager& manager, WebSocketRequest request,
                                                       std::vector<std::string> subProtocols,
                                                       EngineSettings settings, bool registered) {
    std::shared_ptr<InnerWebSocket> engine(new InnerWebSocket(
        manager, std::move(request), std::move(subProtocols), std::move(settings)));
    engine->createdAt_ = manager.clock().now();
    if (registered)
        manager.addEngine(engine);
    return engine;
}

std::shared_ptr<InnerWebSocket> InnerWebSocket::reopen(WebSocketRequest request,
                                                       std::vector<std::string> subProtocols) {
    return create(manager_, std::move(request), std::move(subProtocols), settings(), true);
}

void InnerWebSocket::enqueue(OutgoingFrame frame) {
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    std::weak_ptr<InnerWebSocket> weak = weak_from_this();
    net::post(manager_.ioContext(), [weak] {
        if (auto self = weak.lock(); self && self->connection_) {
            const auto connection = self->connection_;  // a write that fails ends the session
            connection->pumpWrites();
        }
    });
}

EngineSettings InnerWebSocket::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void InnerWebSocket::updateSettings(const std::function<void(EngineSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
}

WebSocketReadyState InnerWebSocket::readyState() const {
    std::lock_guard lock(mutex_);
    return readyState_;
}

std::string InnerWebSocket::subProtocol() const {
    std::lock_guard lock(mutex_);
    return subProtocol_;
}

std::optional<OutgoingFrame> InnerWebSocket::takeFrame() {
    std::lock_guard lock(mutex_);
    if (frames_.empty())
        return std::nullopt;
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    if (frame.kind == OutgoingFrame::Kind::close) {
        frames_.clear();
        readyState_ = WebSocketReadyState::closing;
    }
    return frame;
}

void InnerWebSocket::setReadyState(WebSocketReadyState state) {
    std::lock_guard lock(mutex_);
    readyState_ = state;
}

void InnerWebSocket::setSubProtocol(std::string protocol) {
    std::lock_guard lock(mutex_);
    subProtocol_ = std::move(protocol);
}

void InnerWebSocket::cancelConnectTimer() {
    manager_.clock().cancel(connectTimer_);
}

void InnerWebSocket::dropConnection() {
    cancelConnectTimer();
    connection_.reset();
}

void InnerWebSocket::start() {
    auto self = shared_from_this();
    auto built = buildHandshakeRequest(request_, subProtocols_, kUserAgent);
    auto& io = manager_.ioContext();
    if (auto* error = std::get_if<WebSocketError>(&built)) {
        auto session =
            std::make_shared<PlainSession>(*this, self, manager_, HandshakeRequest{}, nullptr, io);
        connection_ = session;
        session->failAtStart(*error);
        return;
    }
    auto handshake = std::get<HandshakeRequest>(std::move(built));
    if (handshake.tls) {
        auto context =
            std::make_shared<net::ssl::context>(makeTlsContext(manager_.options().extraTrustFile));
        auto& contextRef = *context;
        connection_ = std::make_shared<TlsSession>(*this, self, manager_, std::move(handshake),
                                                   std::move(context), io, contextRef);
    } else {
        connection_ = std::make_shared<PlainSession>(*this, self, manager_, std::move(handshake),
                                                     nullptr, io);
    }
    const auto connection = connection_;  // a session that fails at once lets go of itself
    std::weak_ptr<Connection> weak = connection;
    connectTimer_ =
        manager_.clock().callAt(createdAt_ + websocket_limits::kConnectTimeout, [weak, &io] {
            net::post(io, [weak] {
                if (auto connection = weak.lock())
                    connection->timeOut();
            });
        });
    connection->start();
}

}  // namespace corvane::websocket
