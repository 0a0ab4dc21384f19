#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/NextGenMessages.h"

// A remote-support session as the consent service drives it: a relay session to the management
// server's relay, or the one link to the local remote-support application ("V2"). The sessions
// themselves, their sockets and the application launch come from the wiring.
namespace corvane::remote_support {

// The transport generation of a session.
enum class RemoteVersions { OldRemote, NewRemoteV2 };

// Every member is called on the consent service's queue (RemoteService::queue()).
class RemoteSession {
  public:
    virtual ~RemoteSession() = default;

    virtual RemoteVersions remoteVersion() const = 0;
    virtual std::string sessionId() const = 0;
    virtual std::string peerId() const = 0;
    // Whether the session's socket exists (answers are sent only through one).
    virtual bool hasWebSocket() const = 0;
    virtual void setForGettingNextGenRemotePermisson(bool forPermission) = 0;

    // Connects the V2 link again.
    virtual void initNextGenRemote() = 0;
    virtual void handleNextGenRequest(const std::string& make, const std::string& serverURL,
                                      const std::string& sessionId, const std::string& roomId,
                                      const std::string& peerId) = 0;
    // Consent granted (true) or refused (false).
    virtual void startRemoteNow(bool granted) = 0;
    // Sends on the session's own socket.
    virtual void sendMessage(FlutterMsgType type, FlutterSubMsgType subType,
                             const std::string& peerId, const std::string& text,
                             const std::vector<unsigned char>& data) = 0;
};

// Makes the session objects. Called on the consent service's queue.
class RemoteSessionFactory {
  public:
    virtual ~RemoteSessionFactory() = default;
    virtual std::shared_ptr<RemoteSession> makeRelaySession(const std::string& make,
                                                            const std::string& sessionId,
                                                            const std::string& socketGuid) = 0;
    virtual std::shared_ptr<RemoteSession> makeNextGenSession(
        const std::string& make, const std::string& sessionId, const std::string& serverURL,
        const std::string& peerId, const std::string& roomId, bool startNow,
        bool forGettingNextGenRemotePermisson) = 0;
};

// Launches the local remote-support application, or reuses the running one; once it runs, the
// launcher has the service ensure its V2 session (RemoteService::createNextGenRemoteSocket).
// Called on the consent service's queue; may return before the session exists.
class RemoteSupportAppLauncher {
  public:
    virtual ~RemoteSupportAppLauncher() = default;
    virtual void launchRemoteSupportApp(bool forPermission) = 0;
};

}  // namespace corvane::remote_support
