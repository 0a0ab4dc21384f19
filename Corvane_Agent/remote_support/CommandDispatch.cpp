#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "Corvane_Agent/remote_support/RemoteSupportNotices.h"
#include "Corvane_Agent/remote_support/WebSocketHandler.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/websocket/WebSocket.h"
#include "shared/Utf8.h"

namespace corvane::remote_support {
namespace {

// Who serves a command; `consented` ones only after the viewer was admitted.
enum class Route {
    screen,
    input,
    files,
    clipboard,
    processes,
    heartbeat,
    consentRequest,
    endWithNotice,
    endWithoutNotice,
    ignored,
    peerStart,
    peerSuccess,
    peerFailed,
    peerLeft,
};

const std::unordered_map<std::string_view, Route>& routes() {
    static const std::unordered_map<std::string_view, Route> table = [] {
        std::unordered_map<std::string_view, Route> codes;
        for (const char* code : {"RS:SU", "RS:SA", "RS:RT", "RS:CR"}) {
            codes.emplace(code, Route::screen);
        }
        for (const char* code : {"RS:UD", "RS:HC", "TC:DN", "TC:UP", "TC:MV", "TC:CK", "TC:LP",
                                 "TC:SW", "KB:KP", "KB:KR", "KB:KY", "RS:MW"}) {
            codes.emplace(code, Route::input);
        }
        for (const char* code : {"FS:LI", "FS:RU", "FS:OP"}) {
            codes.emplace(code, Route::files);
        }
        for (const char* code : {"CB:ST", "CB:GT", "CB:CT"}) {
            codes.emplace(code, Route::clipboard);
        }
        for (const char* code : {"PS:LT", "PS:KL", "PS:KA"}) {
            codes.emplace(code, Route::processes);
        }
        for (const char* code : {"PS:RS", "PS:RA", "SH:ST", "SH:CM", "SH:EX", "TC:SL", "TC:SD",
                                 "TC:SU", "TC:SR", "RS:IT", "RS:SK", "RS:MS", "FS:DL", "FS:UL"}) {
            codes.emplace(code, Route::ignored);
        }
        codes.emplace("CM:HB", Route::heartbeat);
        codes.emplace("PV:VN", Route::consentRequest);
        codes.emplace("CM:ST", Route::endWithNotice);
        codes.emplace("CM:RS", Route::endWithoutNotice);
        codes.emplace("RS:SS", Route::peerStart);
        codes.emplace("RS:GS", Route::peerSuccess);
        codes.emplace("RS:ER", Route::peerFailed);
        codes.emplace("RS:CL", Route::peerLeft);
        return codes;
    }();
    return table;
}

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return "[" + text + "]";
}

}  // namespace

bool WebSocketHandler::mayServe() const {
    if (!isNextGen()) {
        return consent_ == Consent::granted;
    }
    const auto service = environment_.service();
    return service && !service->peerIds().empty();
}

void WebSocketHandler::processData(RemoteCommand command, bool relayBinaryFrame) {
    const auto self = shared_from_this();
    command.code = command.text.size() >= 5 ? command.text.substr(0, 5) : "";
    const auto found = routes().find(command.code);
    if (found == routes().end()) {
        const auto& files = environment_.handlers.files;
        if (relayBinaryFrame && mayServe() && files && files->uploadInProgress(*this)) {
            files->writeUploadChunk(command, *this);
        } else {
            logOnce("[SOCKET] Unknown command dropped");
        }
        return;
    }
    const Route route = found->second;
    const auto& handlers = environment_.handlers;
    const bool serviceCommand = route == Route::screen || route == Route::input ||
                                route == Route::files || route == Route::clipboard ||
                                route == Route::processes;
    if (serviceCommand && !mayServe()) {
        logOnce("[SOCKET] Command dropped without consent: " + command.code);
        return;
    }
    switch (route) {
        case Route::screen:
            handlers.screen->handleScreenCommand(command, *this);
            return;
        case Route::input:
            handlers.input->handleInputCommand(command, *this);
            return;
        case Route::files:
            handlers.files->handleFileCommand(command, *this);
            return;
        case Route::clipboard:
            handlers.clipboard->handleClipboardCommand(command, *this);
            return;
        case Route::processes:
            handlers.processes->handleProcessCommand(command, *this);
            return;
        case Route::heartbeat:
            sendBinary(bytesOf("CM:HB5PULSE"));
            return;
        case Route::consentRequest:
            answerConsentRequest(command);
            return;
        case Route::endWithNotice:
        case Route::endWithoutNotice:
            endRelaySession(route == Route::endWithNotice);
            return;
        case Route::ignored:
            return;
        case Route::peerStart:
            startPeer(command.peer);
            return;
        case Route::peerSuccess:
            LOG_INFO("[NEXTGEN] V2 Success");
            return;
        case Route::peerFailed:
            peerFailed(command.peer);
            return;
        case Route::peerLeft:
            peerLeft(command.peer);
            return;
    }
}

void WebSocketHandler::answerConsentRequest(const RemoteCommand& command) {
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    UserDefaults& defaults = UserDefaults::standard();
    const std::string prefix = isNextGen() ? "FI-" : "";
    const auto reply = [&](const std::string& code) {
        sendMessage(command.type, command.subType, command.peer, prefix + code,
                    bytesOf(prefix + code));
    };
    switch (service->getCurrentRemoteSupportOption()) {
        case RemoteSupportOption::Allow:
            defaults.set(kSilentlyKey, std::string());
            reply("SE:NO");
            consent_ = Consent::granted;
            return;
        case RemoteSupportOption::Deny: {
            defaults.set(kSilentlyKey, std::string(kSilentlyKey));
            const bool byAdmin = defaults.boolean("DenyByAdmin").value_or(false);
            const std::string code = prefix + (byAdmin ? "RS:DS" : "RS:PD");
            sendBinary(bytesOf(code));
            sendMessage(command.type, command.subType, command.peer, code, bytesOf(code));
            consent_ = Consent::refused;
            return;
        }
        case RemoteSupportOption::Prompt:
            if (isNextGen()) {
                reply("SE:NO");
                return;
            }
            if (make_ == "2") {
                reply("SE:NO");
            }
            defaults.set(kSilentlyKey, std::string(kSilentlyKey));
            NotificationCenter::shared().post("callingAutoDismissalPopup");
            return;
        case RemoteSupportOption::AllowSilently:
            defaults.set(kSilentlyKey, std::string(kSilentlyKey));
            reply("SE:NO");
            consent_ = Consent::granted;
            return;
    }
}

void WebSocketHandler::endRelaySession(bool withNotice) {
    if (isNextGen()) {
        return;
    }
    const auto service = environment_.service();
    if (service) {
        service->removeRelaySessionId(sessionId_);
        if (withNotice && UserDefaults::standard().string(kSilentlyKey).value_or("").empty()) {
            showRemoteSessionNotification(*service, false);
        }
    }
    if (webSocket_) {
        webSocket_->close(limits::kNormalClosureCode, "Normal Closure");
    }
}

void WebSocketHandler::startPeer(const std::string& peer) {
    if (webSocket_) {
        const std::string version = "PV:VN00008";
        sendV2(FlutterMsgType::RemoteSupport, FlutterSubMsgType::StartRemoteSupportGenericRequest,
               nlohmann::json{
                   {"peerId", peer}, {"message", bytesOf(version)}, {"messageProtocol", "PV:VN"}}
                   .dump());
    }
    queue_->async([weak = weak_from_this(), peer] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // A shell is a service like the screen: only for a viewer the consent step admitted.
        if (!self->mayServe()) {
            LOG_INFO("[V2 REMOTE] Shell not started without consent");
            return;
        }
        if (const auto terminal = self->createTerminal(peer)) {
            self->terminalDictionaryForV2_[peer] = terminal;
        }
        self->secPeerID_ = peer;
    });
}

bool WebSocketHandler::removePeer(const std::string& peer) {
    const auto service = environment_.service();
    if (!service) {
        return false;
    }
    const auto& peers = service->peerIds();
    if (std::find(peers.begin(), peers.end(), peer) != peers.end()) {
        LOG_INFO("[V2 REMOTE] Removed peerID from array: " + peer);
        service->removePeerId(peer);
        showRemoteSessionNotification(*service, false);
        LOG_INFO("[V2 REMOTE] PeerIDs after removing: " + joined(service->peerIds()));
    }
    return service->peerIds().empty();
}

void WebSocketHandler::peerFailed(const std::string& peer) {
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    service->removeRelaySessionId(sessionId_);
    if (removePeer(peer)) {
        LOG_INFO("[V2 REMOTE] All connections closed and PeerIDs removed");
        endNextGenSession();
    }
    if (service->arrRemoteSupportSocketId().empty() && service->peerIds().empty()) {
        NotificationCenter::shared().post("changeStatusbarIconToNormal");
    }
}

void WebSocketHandler::peerLeft(const std::string& peer) {
    const auto service = environment_.service();
    if (!service) {
        return;
    }
    if (const auto found = terminalDictionaryForV2_.find(peer);
        found != terminalDictionaryForV2_.end()) {
        found->second->terminate();
        terminalDictionaryForV2_.erase(found);
        LOG_INFO("[V2 REMOTE] Removed object's name: " + peer);
        if (terminalDictionaryForV2_.empty()) {
            service->setV2Remote(false);
            LOG_INFO("[V2 REMOTE] All Terminal object removed");
        }
    }
    if (removePeer(peer)) {
        if (environment_.hardware && environment_.savedResolution) {
            environment_.hardware->setScreenForOriginalResolution(environment_.savedResolution());
        }
        endNextGenSession();
        LOG_INFO("[V2 REMOTE] All connection closed and PeerIDs removed");
    }
}

// ---- Terminal sessions ----

void WebSocketHandler::handleTerminalMessage(const std::string& text) {
    const std::string code = text.size() > 4 ? text.substr(0, 5) : "";
    if (code == "CM:HB") {
        return;
    }
    if (code == "CM:ST") {
        stopTerminal();
        return;
    }
    const auto terminal = currentTerminal();
    if (code == "TM:RS") {
        if (terminal) {
            terminal->handleTerminalSize(text);
        }
        return;
    }
    writeToTerminal(text);
}

void WebSocketHandler::writeToTerminal(const std::string& text) {
    if (const auto terminal = currentTerminal()) {
        terminal->write(bytesOf(text));
        return;
    }
    logOnce("[SOCKET] Terminal input dropped: no shell runs");
}

void WebSocketHandler::stopTerminal() {
    if (const auto terminal = currentTerminal()) {
        terminal->terminate();
    }
}

// The relay session's shell, or the shell of the peer that sent the last V2 message.
std::shared_ptr<Terminal> WebSocketHandler::currentTerminal() const {
    if (!isNextGen()) {
        return objTerminal_;
    }
    const auto found = terminalDictionaryForV2_.find(secPeerID_);
    return found == terminalDictionaryForV2_.end() ? nullptr : found->second;
}

std::shared_ptr<Terminal> WebSocketHandler::createTerminal(const std::string& peer) {
    if (!environment_.handlers.terminals) {
        return nullptr;
    }
    // Output is read on the terminal's own thread; it is decoded on the session's queue, where a
    // character split between two reads is carried over to the next.
    auto carried = std::make_shared<std::string>();
    return environment_.handlers.terminals->createTerminal(
        [queue = queue_, weak = weak_from_this(), peer,
         carried](const std::vector<std::uint8_t>& bytes) {
            queue->async([weak, peer, carried, bytes] {
                carried->append(bytes.begin(), bytes.end());
                const std::size_t keep = utf8::incompleteTail(*carried);
                const std::string complete = carried->substr(0, carried->size() - keep);
                carried->erase(0, carried->size() - keep);
                if (const auto self = weak.lock(); self && !complete.empty()) {
                    self->dataReceived(peer, utf8::repaired(complete));
                }
            });
        });
}

void WebSocketHandler::dataReceived(const std::string& peer, const std::string& output) {
    const std::string result = isNextGen() ? "TR-" + output : output;
    // Output follows what is typed, echoes included: its size is no one's business.
    logOnce("CommandData----> terminal output");
    sendMessage(FlutterMsgType::RemoteSupport, FlutterSubMsgType::RemoteSupportTerminalMessage,
                peer, "TR-", bytesOf(result));
}

}  // namespace corvane::remote_support
