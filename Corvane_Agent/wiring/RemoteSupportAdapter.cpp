#include "Corvane_Agent/wiring/RemoteSupportAdapter.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane::wiring {

RemoteSupportAdapter::RemoteSupportAdapter(std::shared_ptr<remote_support::RemoteService> service,
                                           std::shared_ptr<remote_support::NextGenUtility> nextGen)
    : service_(std::move(service)), nextGen_(std::move(nextGen)) {}

void RemoteSupportAdapter::handleRemoteSupportRequest(const std::optional<std::string>& make,
                                                      const std::optional<std::string>& sessionId,
                                                      const std::string& socketGuid,
                                                      const std::string& peerId,
                                                      const std::string& roomId,
                                                      const std::string& signallingServer) {
    service_->handleRemoteSupportRequest(make, sessionId, socketGuid, peerId, roomId,
                                         signallingServer);
}

void RemoteSupportAdapter::setRemoteSupportOption(int option) {
    service_->setRemoteSupportOption(option);
}

void RemoteSupportAdapter::uploadFile(const std::string& guid, const std::string& path,
                                      const std::string& rangeHeader,
                                      const std::string& isZipAllDownloads) {
    remote_support::RSHelperFiles::uploadFile(guid, path, rangeHeader, isZipAllDownloads);
}

void RemoteSupportAdapter::createRemoteService() {
    LOG_INFO("RemoteService::shared");
}

void RemoteSupportAdapter::checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) {
    nextGen_->checkLogFileAndLaunchFlutter(toGetNextGenRemotePermission);
}

void RemoteSupportAdapter::handlePromptRequest() {
    service_->handlePromptRequest();
}

bool RemoteSupportAdapter::hasOpenSocketOrPeer() const {
    return !service_->arrRemoteSupportSocketId().empty() || !service_->peerIds().empty();
}

void RemoteSupportAdapter::endNextGenRemoteSession(bool terminateApp) {
    service_->queue().async([weak = serviceWeak(*nextGen_), terminateApp] {
        if (const auto nextGen = weak.lock()) {
            nextGen->endNextGenRemoteSession(terminateApp);
        }
    });
}

}  // namespace corvane::wiring
