#include "Corvane_Agent/remote_support/WebSocketHandler.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <utility>
#include <variant>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/RemoteSupportNotices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/url/Url.h"
#include "platform/websocket/WebSocket.h"
#include "shared/Utf8.h"

namespace corvane::remote_support {
namespace {

// The queue of the session's service; a queue of its own when it has no service.
std::shared_ptr<DispatchQueue> sessionQueue(const WebSocketHandlerEnvironment& environment) {
    const auto service = environment.service ? environment.service() : nullptr;
    return service ? service->queue().shared_from_this()
                   : DispatchQueue::serial("remote support session");
}

// Runs `body` on the session's queue with the session, when it still exists. The session is
// taken there, so a worker thread is never where it ends.
template <typename Body>
void onQueue(DispatchQueue& queue, const std::weak_ptr<WebSocketHandler>& weak, Body body) {
    queue.async([weak, body = std::move(body)]() mutable {
        if (const auto self = weak.lock()) {
            body(*self);
        }
    });
}

}  // namespace

std::optional<std::string> relayAddress(const std::string& serverPath, const std::string& make,
                                        const std::string& socketGuid,
                                        const std::string& sessionId) {
    static const std::regex scheme("^[a-zA-Z]+://");
    const std::string base = "wss://" + std::regex_replace(serverPath, scheme, "",
                                                           std::regex_constants::format_first_only);
    const std::string address =
        base + "/remotesupport?type=device&make=" + Url::percentEncodedForQueryValue(make) +
        "&id=" + Url::percentEncodedForQueryValue(socketGuid) +
        "&sessionId=" + Url::percentEncodedForQueryValue(sessionId);
    const auto url = Url::parse(address);
    if (!url || url->host().empty()) {
        return std::nullopt;
    }
    return address;
}

WebSocketHandler::WebSocketHandler(WebSocketHandlerEnvironment environment)
    : environment_(std::move(environment)), queue_(sessionQueue(environment_)) {}

WebSocketHandler::~WebSocketHandler() = default;

std::shared_ptr<WebSocketHandler> WebSocketHandler::makeRelay(
    WebSocketHandlerEnvironment environment, const std::string& make, const std::string& sessionId,
    const std::string& socketGuid) {
    std::shared_ptr<WebSocketHandler> handler(new WebSocketHandler(std::move(environment)));
    handler->make_ = make;
    handler->sessionId_ = sessionId;
    handler->socketGuid_ = socketGuid;
    handler->initWebSocket();
    handler->startNow_ = true;
    return handler;
}

std::shared_ptr<WebSocketHandler> WebSocketHandler::makeNextGen(
    WebSocketHandlerEnvironment environment, const std::string& make, const std::string& sessionId,
    const std::string& serverURL, const std::string& peerId, const std::string& roomId,
    bool startNow, bool forGettingNextGenRemotePermisson) {
    std::shared_ptr<WebSocketHandler> handler(new WebSocketHandler(std::move(environment)));
    handler->make_ = make;
    handler->sessionId_ = sessionId;
    handler->serverurl_ = serverURL;
    handler->peerId_ = peerId;
    handler->roomId_ = roomId;
    handler->startNow_ = startNow;
    handler->forGettingNextGenRemotePermisson_ = forGettingNextGenRemotePermisson;
    handler->remoteVersion_ = RemoteVersions::NewRemoteV2;
    std::error_code error;
    if (std::filesystem::exists(handler->environment_.portFile, error)) {
        handler->environment_.findPort(
            [queue = handler->queue_, weak = handler->weak_from_this()](const std::string& port) {
                onQueue(*queue, weak, [port](WebSocketHandler& self) {
                    self.internalWebSocket_ = "ws://localhost:" + port;
                    LOG_INFO("[V2 REMOTE] internalWebSocket = " + self.internalWebSocket_);
                    if (self.startNow_) {
                        self.initNextGenRemote();
                    }
                });
            });
    }
    return handler;
}

std::shared_ptr<websocket::WebSocket> WebSocketHandler::makeSocket(const std::string& address) {
    auto socket = std::make_shared<websocket::WebSocket>(*environment_.manager, queue_.get());
    websocket::WebSocketEvents events;
    const std::weak_ptr<WebSocketHandler> weak = weak_from_this();
    const bool nextGen = isNextGen();
    events.open = [weak, nextGen] {
        if (const auto self = weak.lock()) {
            nextGen ? self->handleNextGenOpenEvent() : self->handleRelayOpen();
        }
    };
    events.close = [weak, nextGen](int code, const std::string& reason, bool clean) {
        const std::string details = "code : " + std::to_string(code) + " reason : " + reason +
                                    " clean : " + (clean ? "true" : "false");
        if (const auto self = weak.lock()) {
            if (nextGen) {
                const std::string line = "[V2 REMOTE] WebSocket Closed " + details;
                self->handleNextGenEnd(&line);
            } else {
                self->handleRelayEnd("[SOCKET] WebSocket Closed " + details +
                                     " make : " + self->make_);
            }
        }
    };
    // The one event of the connection thread: its handling joins the others on the session's queue.
    // The close that follows a failure says only "code : 0", so the failure is logged for both
    // links: it tells a dropped peer from this side's own fault.
    events.error = [queue = queue_, weak, nextGen](const websocket::WebSocketError& error) {
        const std::string line = std::string(nextGen ? "[V2 REMOTE]" : "[SOCKET]") +
                                 " WebSocket Error : " + error.description();
        onQueue(*queue, weak, [nextGen, line](WebSocketHandler& self) {
            nextGen ? self.handleNextGenEnd(&line) : self.handleRelayEnd(line);
        });
    };
    events.message = [weak, nextGen](const websocket::WebSocketValue& value) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto* text = std::get_if<std::string>(&value);
        const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
        if (!nextGen) {
            self->handleRelayMessage(text, bytes);
        } else if (text) {
            self->handleNextGenMessage(*text);
        } else {
            self->logOnce("[V2 REMOTE] Binary frame dropped");
        }
    };
    socket->setEvent(std::move(events));
    websocket::WebSocketRequest request{address, {}, {}};
    if (nextGen && environment_.refuseLinkPeer) {
        request.refusePeer = [refuse = environment_.refuseLinkPeer](int connected) {
            auto refusal = refuse(connected);
            if (refusal) {
                LOG_ERROR("[V2 REMOTE] Link refused before anything was sent: " + *refusal);
            }
            return refusal;
        };
    }
    socket->open(std::move(request), {});
    return socket;
}

// ---- Relay transport ----

void WebSocketHandler::initWebSocket() {
    const std::string serverPath = environment_.serverPath ? environment_.serverPath() : "";
    const auto address = relayAddress(serverPath, make_, socketGuid_, sessionId_);
    if (!address) {
        LOG_INFO("[SOCKET] No relay address for the server path: " + serverPath);
        return;
    }
    webSocket_ = makeSocket(*address);
}

void WebSocketHandler::handleRelayOpen() {
    if (make_ != "3") {
        sendBinary(bytesOf("PV:VN00005"));
        return;
    }
    sendBinary(bytesOf("PV:VN"));
    applyTerminalConsent();
}

// A terminal session has no "PV:VN" exchange: the option applies as soon as the relay is open.
void WebSocketHandler::applyTerminalConsent() {
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    switch (service->getCurrentRemoteSupportOption()) {
        case RemoteSupportOption::Allow:
            service->addRelaySessionId(sessionId_);
            showRemoteSessionNotification(*service, true);
            startRemoteNow(true);
            return;
        case RemoteSupportOption::AllowSilently:
            startRemoteNow(true);
            return;
        case RemoteSupportOption::Deny: {
            const bool byAdmin = UserDefaults::standard().boolean("DenyByAdmin").value_or(false);
            sendBinary(bytesOf(byAdmin ? "RS:DS" : "RS:PD"));
            startRemoteNow(false);
            return;
        }
        case RemoteSupportOption::Prompt:
            UserDefaults::standard().set(kSilentlyKey, std::string(kSilentlyKey));
            service->addConsentWaiter(shared_from_this());
            NotificationCenter::shared().post("callingAutoDismissalPopup");
            return;
    }
}

void WebSocketHandler::startRelayShell() {
    if (objTerminal_) {
        return;
    }
    objTerminal_ = createTerminal("");
    if (environment_.sleep && !environment_.sleep->isSleepPreventionActiveState()) {
        environment_.sleep->preventSleep();
    }
}

void WebSocketHandler::handleRelayEnd(const std::string& logLine) {
    const auto self = shared_from_this();
    LOG_INFO(logLine);
    releasePressedKeys();
    if (environment_.handlers.files) {
        environment_.handlers.files->sessionEnded(*this, false);
    }
    if (environment_.handlers.clipboard) {
        environment_.handlers.clipboard->sessionClosed();
    }
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    service->removeRelaySessionId(sessionId_);
    if (service->arrRemoteSupportSocketId().empty()) {
        NotificationCenter::shared().post("changeStatusbarIconToNormal");
    }
    service->sessionEnded(self);
}

void WebSocketHandler::handleRelayMessage(const std::string* text,
                                          const std::vector<std::uint8_t>* bytes) {
    if (!webSocket_) {
        return;
    }
    if (make_ == "3") {
        if (!bytes) {
            return;
        }
        const std::string decoded(bytes->begin(), bytes->end());
        if (utf8::isValid(decoded)) {
            handleTerminalMessage(decoded);
        }
        return;
    }
    RemoteCommand command;
    if (text) {
        command.text = *text;
        command.bytes = bytesOf(*text);
    } else if (bytes) {
        const std::string decoded(bytes->begin(), bytes->end());
        command.text = utf8::isValid(decoded) ? decoded : "default";
        command.bytes = *bytes;
    }
    processData(std::move(command), bytes != nullptr);
}

// ---- V2 transport ----

void WebSocketHandler::initNextGenRemote() {
    LOG_INFO("[V2 REMOTE] Init Method called");
    if (initialisedNextGen_) {
        LOG_INFO("[V2 REMOTE] Init Method already called");
        return;
    }
    // Before the application has written its port file there is nothing to connect to; a later
    // call, once it has, connects.
    std::error_code error;
    if (!std::filesystem::exists(environment_.portFile, error)) {
        return;
    }
    initialisedNextGen_ = true;
    if (!internalWebSocket_.empty()) {
        openNextGenSocket();
        return;
    }
    environment_.findPort([queue = queue_, weak = weak_from_this()](const std::string& port) {
        onQueue(*queue, weak, [port](WebSocketHandler& self) {
            self.internalWebSocket_ = "ws://localhost:" + port;
            LOG_INFO("[V2 REMOTE] internalWebSocket = " + self.internalWebSocket_);
            self.openNextGenSocket();
        });
    });
}

void WebSocketHandler::openNextGenSocket() {
    if (!Url::parse(internalWebSocket_)) {
        LOG_INFO("[V2 REMOTE] No address for the link: " + internalWebSocket_);
        return;
    }
    webSocket_ = makeSocket(internalWebSocket_);
}

void WebSocketHandler::handleNextGenOpenEvent() {
    const auto self = shared_from_this();
    LOG_INFO("[V2 REMOTE] WebSocket Open");
    if (const auto service = environment_.service()) {
        service->setV2Remote(true);
    }
    isConnected_ = true;
    if (environment_.handlers.input) {
        for (int code = 0; code < limits::kVirtualKeyCodes; ++code) {
            environment_.handlers.input->keyUp(code);
        }
    }
    sendV2(FlutterMsgType::FlutterGenericMessage, FlutterSubMsgType::FlutterGenericSubMessage,
           nlohmann::json{{"message", "RS:SP"}}.dump());
    // Requests may end the link, which empties the queue: go through a copy.
    const auto queued = rsdataInQueue_;
    for (const auto& request : queued) {
        LOG_INFO("[V2 REMOTE] Sent new peer = " + request.rsessionID);
        handleNextGenRequest("4", request.serverURL, request.rsessionID, request.roomID,
                             request.peerID);
    }
}

void WebSocketHandler::handleNextGenEnd(const std::string* logLine) {
    const auto self = shared_from_this();
    if (logLine) {
        LOG_INFO(*logLine);
    }
    releasePressedKeys();
    const auto service = environment_.service();
    if (service) {
        service->removeRelaySessionId(sessionId_);
        if (service->arrRemoteSupportSocketId().empty()) {
            NotificationCenter::shared().post("changeStatusbarIconToNormal");
        }
    }
    isConnected_ = false;
    initialisedNextGen_ = false;
    rsdataInQueue_.clear();
    // The application that fetches the link's downloads ends with it.
    if (environment_.handlers.files) {
        environment_.handlers.files->sessionEnded(*this, true);
    }
    if (environment_.handlers.clipboard) {
        environment_.handlers.clipboard->sessionClosed();
    }
    // A newer link may have replaced this one meanwhile; its session is not this one's to end.
    if (!service || !service->nexGenRemoteSupportSocket() ||
        service->nexGenRemoteSupportSocket() == self) {
        endNextGenSession();
    }
}

void WebSocketHandler::releasePressedKeys() {
    const auto pressed = std::exchange(media_.pressedKeys, {});
    if (environment_.handlers.input) {
        for (const int code : pressed) {
            environment_.handlers.input->keyUp(code);
        }
    }
}

void WebSocketHandler::endNextGenSession() {
    if (environment_.endNextGenRemoteSession) {
        environment_.endNextGenRemoteSession(true);
    }
}

void WebSocketHandler::logOnce(const std::string& line) {
    if (media_.firstOfKind(line)) {
        LOG_INFO(line);
    }
}

void WebSocketHandler::logMessageKind(FlutterMsgType type, FlutterSubMsgType subType) {
    logOnce("[DEBUG] = " + std::string(rawValue(type)) + " " + std::string(rawValue(subType)));
}

void WebSocketHandler::logUnwantedMessage() {
    logOnce("[V2 REMOTE] Unwanted Message or Error");
}

void WebSocketHandler::handleNextGenMessage(const std::string& text) {
    const auto self = shared_from_this();
    // A message carries what the viewer types, pastes and sends: its kind is logged once per
    // session, never its length or a part of it.
    const auto plain = NextGenUtility::crypt(NextGenUtility::decrypt, text);
    if (!plain) {
        logUnwantedMessage();
        return;
    }
    const auto decoded = NextGenUtility::parseV2MessagesDict(*plain);
    logMessageKind(decoded.type, decoded.subType);
    switch (decoded.type) {
        case FlutterMsgType::RemoteSupport:
            handleFlutterRemoteMessage(decoded.type, decoded.subType, decoded.peer,
                                       decoded.message);
            return;
        case FlutterMsgType::RemoteSupportDownload:
            secPeerID_ = decoded.peer;
            if (!mayServe()) {
                logOnce("[V2 REMOTE] Download request dropped without consent");
            } else if (decoded.download && environment_.handlers.files) {
                environment_.handlers.files->handleDownloadRequest(*decoded.download, *this);
            }
            return;
        case FlutterMsgType::FlutterGenericMessage:
            if (decoded.subType == FlutterSubMsgType::RemoteSupportScreenInfo) {
                handleFlutterRemoteMessage(decoded.type, decoded.subType, decoded.peer,
                                           decoded.message);
            } else {
                handleFlutterGenericMessage(decoded.peer, decoded.message);
            }
            return;
        case FlutterMsgType::Error:
            logUnwantedMessage();
            return;
    }
}

void WebSocketHandler::handleFlutterRemoteMessage(FlutterMsgType type, FlutterSubMsgType subType,
                                                  const std::string& peer,
                                                  const std::string& message) {
    if (!peer.empty()) {
        secPeerID_ = peer;
    }
    RemoteCommand command{type, subType, peer, "", message, bytesOf(message)};
    switch (subType) {
        case FlutterSubMsgType::RemoteSupportScreenInfo:
            logOnce("[V2 REMOTE] Screen Info Received from Flutter");
            if (!mayServe()) {
                logOnce("[V2 REMOTE] Screen information dropped without consent");
            } else if (environment_.handlers.screen) {
                environment_.handlers.screen->handleScreenCommand(command, *this);
            }
            return;
        case FlutterSubMsgType::RemoteSupportTerminalMessage:
            handleTerminalMessage(message);
            return;
        case FlutterSubMsgType::RemoteSupportClosedMessage:
            peerLeft(peer);
            return;
        default:
            if (webSocket_) {
                processData(std::move(command), false);
            }
            return;
    }
}

void WebSocketHandler::handleFlutterGenericMessage(const std::string& kind,
                                                   const std::string& message) {
    const auto self = shared_from_this();
    if (message == "FR:CL") {
        if (webSocket_) {
            webSocket_->close(limits::kApplicationCloseCode, "CL");
        }
        NotificationCenter::shared().post("changeStatusbarIconToNormal");
        endNextGenSession();
        return;
    }
    if (kind != "RemotePermission") {
        return;
    }
    UserDefaults& defaults = UserDefaults::standard();
    const bool stored = defaults.boolean("RemotePermissionStatusForFlutterAgent").value_or(false);
    if (message == "RS:EN") {
        if (!stored) {
            defaults.set("RemotePermissionStatusForFlutterAgent", true);
        }
    } else if (message == "RS:DI") {
        if (stored) {
            defaults.set("RemotePermissionStatusForFlutterAgent", false);
        }
    } else {
        logOnce("[V2 REMOTE] Unknown Message");
    }
    if (forGettingNextGenRemotePermisson_) {
        LOG_INFO("[V2 REMOTE] Kill flutter after getting remote permission");
        forGettingNextGenRemotePermisson_ = false;
        endNextGenSession();
    }
}

void WebSocketHandler::handleNextGenRequest(const std::string& make, const std::string& serverURL,
                                            const std::string& sessionId, const std::string& roomId,
                                            const std::string& peerId) {
    make_ = make;
    serverurl_ = serverURL;
    sessionId_ = sessionId;
    roomId_ = roomId;
    peerId_ = peerId;
    if (!isConnected_) {
        rsdataInQueue_.push_back({serverURL, roomId, sessionId, peerId});
        return;
    }
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    switch (service->getCurrentRemoteSupportOption()) {
        case RemoteSupportOption::Deny:
            startRemoteNow(false);
            return;
        case RemoteSupportOption::Allow:
        case RemoteSupportOption::AllowSilently:
            if (environment_.hardware) {
                environment_.hardware->setScreenForRemoteForM1AndM2Macs(
                    std::string(limits::kRemoteResolution));
            }
            startRemoteNow(true);
            return;
        case RemoteSupportOption::Prompt:
            UserDefaults::standard().set(kSilentlyKey, std::string(kSilentlyKey));
            NotificationCenter::shared().post("callingAutoDismissalPopup");
            return;
    }
}

void WebSocketHandler::startRemoteNow(bool granted) {
    if (!isNextGen()) {
        const auto self = shared_from_this();
        consent_ = granted ? Consent::granted : Consent::refused;
        if (make_ != "3") {
            if (granted) {
                sendMessage(FlutterMsgType::FlutterGenericMessage,
                            FlutterSubMsgType::FlutterGenericSubMessage, "", "SE:NO",
                            bytesOf("SE:NO"));
            }
        } else if (granted) {
            startRelayShell();
        } else if (webSocket_) {
            webSocket_->close(limits::kNormalClosureCode, "Normal Closure");
        }
        return;
    }
    promptPermissionGranted_ = granted;
    LOG_INFO("session = " + sessionId_ + ", peerid = " + peerId_ + ", room = " + roomId_);
    if (granted) {
        if (const auto service = environment_.service()) {
            service->addPeerId(sessionId_);
        }
    }
    if (!webSocket_) {
        return;
    }
    std::string deviceId = Utility::getValue(EncryptedSettingKey::deviceId);
    const nlohmann::json payload{{"serverurl", serverurl_}, {"rsessionid", sessionId_},
                                 {"roomId", roomId_},       {"peerId", peerId_},
                                 {"DeviceId", deviceId},    {"isScreenPermissionGranted", granted}};
    sendV2(FlutterMsgType::RemoteSupport, FlutterSubMsgType::StartRemoteSupportRequest,
           payload.dump());
}

void WebSocketHandler::sendV2(FlutterMsgType type, FlutterSubMsgType subType,
                              const std::string& payloadJson) {
    const std::string envelope = NextGenUtility::makeEnvelope(type, subType, payloadJson);
    logMessageKind(type, subType);
    const auto cipherText = NextGenUtility::crypt(NextGenUtility::encrypt, envelope);
    if (!cipherText) {
        logOnce("[DEBUG] = message not enciphered");
    }
    if (webSocket_) {
        webSocket_->send(cipherText.value_or(""));
    }
}

void WebSocketHandler::sendMessage(FlutterMsgType type, FlutterSubMsgType subType,
                                   const std::string& peerId, const std::string& text,
                                   const std::vector<unsigned char>& data) {
    if (!isNextGen()) {
        sendBinary(data);
        return;
    }
    if (type == FlutterMsgType::FlutterGenericMessage) {
        sendV2(FlutterMsgType::FlutterGenericMessage, FlutterSubMsgType::FlutterGenericSubMessage,
               nlohmann::json{{"message", text}}.dump());
        return;
    }
    nlohmann::json numbers = nlohmann::json::array();
    for (const unsigned char byte : data) {
        numbers.push_back(static_cast<int>(byte));
    }
    sendV2(
        FlutterMsgType::RemoteSupport, subType,
        nlohmann::json{{"peerId", peerId}, {"message", numbers}, {"messageProtocol", text}}.dump());
}

void WebSocketHandler::sendDownloadResponse(const std::string& peerId,
                                            const std::string& requestGuid,
                                            const std::string& currentFileLocation) {
    sendDownloadPayload(nlohmann::json{
        {"currentFileLocation", currentFileLocation},
        {"peerId", peerId},
        {"requestGuid",
         requestGuid}}.dump());
}

// The response's own fields, the location empty, and "error" with the cause.
void WebSocketHandler::sendDownloadFailure(const std::string& peerId,
                                           const std::string& requestGuid,
                                           const std::string& cause) {
    sendDownloadPayload(nlohmann::json{
        {"currentFileLocation", ""},
        {"error", cause},
        {"peerId", peerId},
        {"requestGuid",
         requestGuid}}.dump());
}

void WebSocketHandler::sendDownloadPayload(const std::string& payloadJson) {
    if (!isNextGen() || !webSocket_) {
        return;
    }
    sendV2(FlutterMsgType::RemoteSupportDownload, FlutterSubMsgType::RemoteSupportDownloadResponse,
           payloadJson);
}

void WebSocketHandler::sendBinary(const std::vector<std::uint8_t>& bytes) {
    if (webSocket_) {
        webSocket_->send(std::span<const std::uint8_t>(bytes));
    }
}

}  // namespace corvane::remote_support
