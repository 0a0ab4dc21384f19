#include "platform/websocket/WebSocket.h"

#include "platform/websocket/InnerWebSocket.h"

namespace corvane::websocket {

WebSocket::WebSocket(Manager& manager, WebSocketRequest request,
                     std::vector<std::string> subProtocols, DispatchQueue* eventQueue)
    : id_(manager.nextId()), flag_(std::make_shared<OpenFlag>()) {
    const bool hasAddress = !request.url.empty();
    flag_->opened = hasAddress;
    EngineSettings settings;
    settings.eventQueue = eventQueue;
    settings.eclose = [weak = std::weak_ptr<OpenFlag>(flag_)] {
        if (auto flag = weak.lock()) {
            std::lock_guard lock(flag->mutex);
            flag->opened = false;
        }
    };
    ws_ = InnerWebSocket::create(manager, std::move(request), std::move(subProtocols),
                                 std::move(settings), hasAddress);
}

WebSocket::WebSocket(Manager& manager, DispatchQueue* eventQueue)
    : WebSocket(manager, WebSocketRequest{}, {}, eventQueue) {}

void WebSocket::open(WebSocketRequest request, std::vector<std::string> subProtocols) {
    {
        std::lock_guard lock(flag_->mutex);
        if (flag_->opened)
            return;
        flag_->opened = true;
    }
    auto next = engine()->reopen(std::move(request), std::move(subProtocols));
    std::lock_guard lock(mutex_);
    ws_ = std::move(next);
}

void WebSocket::open() {
    const auto current = engine();
    open(current->request(), current->subProtocols());
}

void WebSocket::send(const std::string& text) {
    if (!isOpened())
        return;
    engine()->enqueue({OutgoingFrame::Kind::text, {text.begin(), text.end()}, 0});
}

void WebSocket::send(std::span<const std::uint8_t> bytes) {
    if (!isOpened())
        return;
    engine()->enqueue({OutgoingFrame::Kind::binary, {bytes.begin(), bytes.end()}, 0});
}

void WebSocket::ping(std::span<const std::uint8_t> bytes) {
    if (!isOpened())
        return;
    engine()->enqueue({OutgoingFrame::Kind::ping, {bytes.begin(), bytes.end()}, 0});
}

void WebSocket::close(std::int64_t code, const std::string& reason) {
    {
        std::lock_guard lock(flag_->mutex);
        if (!flag_->opened)
            return;
        flag_->opened = false;
    }
    engine()->enqueue({OutgoingFrame::Kind::close,
                       {reason.begin(), reason.end()},
                       static_cast<std::uint16_t>(code & 0xFFFF)});
}

std::string WebSocket::url() const {
    return engine()->request().url;
}
std::string WebSocket::subProtocol() const {
    return engine()->subProtocol();
}
WebSocketReadyState WebSocket::readyState() const {
    return engine()->readyState();
}
bool WebSocket::allowSelfSignedSSL() const {
    return engine()->settings().allowSelfSignedSSL;
}
DispatchQueue* WebSocket::eventQueue() const {
    return engine()->settings().eventQueue;
}
std::shared_ptr<WebSocketDelegate> WebSocket::delegate() const {
    return engine()->settings().delegate;
}
WebSocketCompression WebSocket::compression() const {
    return engine()->settings().compression;
}
unsigned WebSocket::services() const {
    return engine()->settings().services;
}
WebSocketBinaryType WebSocket::binaryType() const {
    return engine()->settings().binaryType;
}

void WebSocket::setAllowSelfSignedSSL(bool allow) {
    engine()->updateSettings([allow](EngineSettings& s) { s.allowSelfSignedSSL = allow; });
}
void WebSocket::setEventQueue(DispatchQueue* queue) {
    engine()->updateSettings([queue](EngineSettings& s) { s.eventQueue = queue; });
}
void WebSocket::setCompression(WebSocketCompression compression) {
    engine()->updateSettings([compression](EngineSettings& s) { s.compression = compression; });
}
void WebSocket::setEvent(WebSocketEvents events) {
    engine()->updateSettings([&events](EngineSettings& s) { s.events = std::move(events); });
}
void WebSocket::setBinaryType(WebSocketBinaryType type) {
    engine()->updateSettings([type](EngineSettings& s) { s.binaryType = type; });
}

std::shared_ptr<InnerWebSocket> WebSocket::engine() const {
    std::lock_guard lock(mutex_);
    return ws_;
}

bool WebSocket::isOpened() const {
    std::lock_guard lock(flag_->mutex);
    return flag_->opened;
}

}  // namespace corvane::websocket
