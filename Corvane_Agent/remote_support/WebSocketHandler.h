#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/NextGenMessages.h"
#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "Corvane_Agent/remote_support/RemoteSession.h"

namespace corvane {
class DispatchQueue;
class HardwareUtil;
class SleepManager;
namespace websocket {
class Manager;
class WebSocket;
}  // namespace websocket
namespace remote_support {
class RemoteService;
}
}  // namespace corvane

// One remote-support session: a relay session, the agent as a WebSocket client of the server's
// relay ("wss://…/remotesupport"), or the one V2 link to the local remote-support application
// ("ws://localhost:" + port), which relays any number of viewers (peers). The session opens its
// socket, greets, takes consent by the option of the consent service, reads the viewers'
// five-character commands and hands them to the screen, input, file, clipboard, process and
// terminal services.
//
// Consent: a relay session serves those services only after consent ("PV:VN" under Allow or
// AllowSilently, or the prompt's grant), the V2 link only while the consent service holds a
// granted V2 session; other commands are dropped with a log line. A terminal session (make "3")
// applies the option when its socket opens and starts its shell only when consent allows.
//
// Trust: everything read from either socket is a viewer's input. The relay is reached over TLS
// with the system's trust store; the V2 link is a loopback socket whose other end must be held by
// the runner this agent started (refuseLinkPeer, checked before anything is sent) and whose frames
// must decipher with the shared key.
//
// Thread-safety: a session lives on its service's serial queue (RemoteService::queue()), never on
// the main queue: its socket delivers there, and the port lookup's completion and shell output,
// which arrive on other threads, are posted there, so its events keep their order and a command is
// answered whatever the display does. Every public member must be called on that queue. Sessions
// are held by shared_ptr (their callbacks hold weak ones).
namespace corvane::remote_support {

struct WebSocketHandlerEnvironment {
    websocket::Manager* manager = nullptr;
    std::function<std::shared_ptr<RemoteService>()> service;
    RemoteCommandHandlers handlers;
    // The display-awake hold of terminal sessions; none holds nothing.
    SleepManager* sleep = nullptr;
    // The resolution switch; none switches nothing.
    std::shared_ptr<const HardwareUtil> hardware;
    // The resolution the screen had before a V2 session lowered it.
    std::function<std::string()> savedResolution;
    // The configured server path ("https://host/path").
    std::function<std::string()> serverPath;
    // The application's port file; its listening port is asked of `findPort`.
    std::filesystem::path portFile;
    std::function<void(std::function<void(const std::string&)>)> findPort;
    std::function<void(bool terminate)> endNextGenRemoteSession;
    // Why the process at the other end of the V2 link's connected socket is not the runner this
    // agent started (asked on the connection thread, before anything is sent); none when it is.
    // Unset: any peer.
    std::function<std::optional<std::string>(int socket)> refuseLinkPeer;
};

// The relay's address for a session; none when `serverPath` gives no URL. A leading scheme
// ("letters://") becomes "wss://", a path without one gets it in front; each query value is
// percent-encoded.
std::optional<std::string> relayAddress(const std::string& serverPath, const std::string& make,
                                        const std::string& socketGuid,
                                        const std::string& sessionId);

class WebSocketHandler : public RemoteSession,
                         public RemoteReplies,
                         public std::enable_shared_from_this<WebSocketHandler> {
  public:
    // A relay session; connects at once.
    static std::shared_ptr<WebSocketHandler> makeRelay(WebSocketHandlerEnvironment environment,
                                                       const std::string& make,
                                                       const std::string& sessionId,
                                                       const std::string& socketGuid);
    // The V2 link; connects once the port is known when `startNow`.
    static std::shared_ptr<WebSocketHandler> makeNextGen(
        WebSocketHandlerEnvironment environment, const std::string& make,
        const std::string& sessionId, const std::string& serverURL, const std::string& peerId,
        const std::string& roomId, bool startNow, bool forGettingNextGenRemotePermisson);
    ~WebSocketHandler() override;

    RemoteVersions remoteVersion() const override { return remoteVersion_; }
    std::string sessionId() const override { return sessionId_; }
    std::string peerId() const override { return peerId_; }
    bool hasWebSocket() const override { return webSocket_ != nullptr; }
    void setForGettingNextGenRemotePermisson(bool forPermission) override {
        forGettingNextGenRemotePermisson_ = forPermission;
    }
    void initNextGenRemote() override;
    void handleNextGenRequest(const std::string& make, const std::string& serverURL,
                              const std::string& sessionId, const std::string& roomId,
                              const std::string& peerId) override;
    // V2: the session start (or its refusal) goes to the application. Relay: the session's
    // commands are served from now on ("SE:NO" to the viewer, or a terminal session's shell
    // starts), or dropped (a terminal session closes).
    void startRemoteNow(bool granted) override;
    void sendMessage(FlutterMsgType type, FlutterSubMsgType subType, const std::string& peerId,
                     const std::string& text, const std::vector<unsigned char>& data) override;

    bool isNextGen() const override { return remoteVersion_ == RemoteVersions::NewRemoteV2; }
    void sendBinary(const std::vector<std::uint8_t>& bytes) override;
    void sendDownloadResponse(const std::string& peerId, const std::string& requestGuid,
                              const std::string& currentFileLocation) override;
    void sendDownloadFailure(const std::string& peerId, const std::string& requestGuid,
                             const std::string& cause) override;
    std::weak_ptr<RemoteReplies> laterReplies() override { return shared_from_this(); }
    std::shared_ptr<DispatchQueue> repliesQueue() override { return queue_; }
    SessionMediaState* mediaState() override { return &media_; }

    bool isConnected() const { return isConnected_; }
    bool initialisedNextGen() const { return initialisedNextGen_; }
    const std::string& internalWebSocket() const { return internalWebSocket_; }
    std::size_t queuedRequests() const { return rsdataInQueue_.size(); }

  private:
    enum class Consent { pending, granted, refused };
    struct QueuedRequest {
        std::string serverURL, roomID, rsessionID, peerID;
    };

    explicit WebSocketHandler(WebSocketHandlerEnvironment environment);

    void initWebSocket();
    void openNextGenSocket();
    std::shared_ptr<websocket::WebSocket> makeSocket(const std::string& address);
    void handleRelayOpen();
    void handleRelayEnd(const std::string& logLine);
    void handleRelayMessage(const std::string* text, const std::vector<std::uint8_t>* bytes);
    void applyTerminalConsent();
    void startRelayShell();
    void handleNextGenOpenEvent();
    void handleNextGenEnd(const std::string* logLine);
    void handleNextGenMessage(const std::string& text);
    void handleFlutterRemoteMessage(FlutterMsgType type, FlutterSubMsgType subType,
                                    const std::string& peer, const std::string& message);
    void handleFlutterGenericMessage(const std::string& kind, const std::string& message);
    void sendV2(FlutterMsgType type, FlutterSubMsgType subType, const std::string& payloadJson);
    // A "RemoteSupportDownloadResponse" with `payloadJson` as its download payload.
    void sendDownloadPayload(const std::string& payloadJson);
    void endNextGenSession();
    // Logs `line` unless this session logged it before; the others log one line per kind the same
    // way.
    void logOnce(const std::string& line);
    void logMessageKind(FlutterMsgType type, FlutterSubMsgType subType);
    void logUnwantedMessage();
    // Releases the keys a viewer pressed and did not release.
    void releasePressedKeys();

    // Command dispatch (CommandDispatch.cpp).
    void processData(RemoteCommand command, bool relayBinaryFrame);
    bool mayServe() const;
    void answerConsentRequest(const RemoteCommand& command);
    void endRelaySession(bool withNotice);
    void startPeer(const std::string& peer);
    void peerFailed(const std::string& peer);
    void peerLeft(const std::string& peer);
    bool removePeer(const std::string& peer);
    void handleTerminalMessage(const std::string& text);
    void writeToTerminal(const std::string& text);
    void stopTerminal();
    std::shared_ptr<Terminal> currentTerminal() const;
    std::shared_ptr<Terminal> createTerminal(const std::string& peer);
    void dataReceived(const std::string& peer, const std::string& output);

    const WebSocketHandlerEnvironment environment_;
    // Where the session's events are handled.
    const std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<websocket::WebSocket> webSocket_;
    std::string make_;
    RemoteVersions remoteVersion_ = RemoteVersions::OldRemote;
    std::string sessionId_;
    std::string socketGuid_;
    std::string serverurl_;
    std::string peerId_;
    std::string secPeerID_;
    std::string roomId_;
    bool isConnected_ = false;
    bool startNow_ = false;
    std::string internalWebSocket_;
    bool initialisedNextGen_ = false;
    std::vector<QueuedRequest> rsdataInQueue_;
    bool promptPermissionGranted_ = false;
    bool forGettingNextGenRemotePermisson_ = false;
    Consent consent_ = Consent::pending;
    std::shared_ptr<Terminal> objTerminal_;
    std::map<std::string, std::shared_ptr<Terminal>> terminalDictionaryForV2_;
    SessionMediaState media_;
};

}  // namespace corvane::remote_support
