#pragma once

#include "Corvane_Agent/remote_support/RemoteSession.h"
#include "Corvane_Agent/remote_support/WebSocketHandler.h"

// Makes the consent service's sessions as real WebSocket sessions, on the service's queue.
namespace corvane::remote_support {

class WebSocketSessionFactory : public RemoteSessionFactory {
  public:
    explicit WebSocketSessionFactory(WebSocketHandlerEnvironment environment)
        : environment_(std::move(environment)) {}

    std::shared_ptr<RemoteSession> makeRelaySession(const std::string& make,
                                                    const std::string& sessionId,
                                                    const std::string& socketGuid) override {
        return WebSocketHandler::makeRelay(environment_, make, sessionId, socketGuid);
    }
    std::shared_ptr<RemoteSession> makeNextGenSession(
        const std::string& make, const std::string& sessionId, const std::string& serverURL,
        const std::string& peerId, const std::string& roomId, bool startNow,
        bool forGettingNextGenRemotePermisson) override {
        return WebSocketHandler::makeNextGen(environment_, make, sessionId, serverURL, peerId,
                                             roomId, startNow, forGettingNextGenRemotePermisson);
    }

  private:
    const WebSocketHandlerEnvironment environment_;
};

}  // namespace corvane::remote_support
