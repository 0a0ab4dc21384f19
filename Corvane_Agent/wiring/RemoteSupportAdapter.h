#pragma once

#include <memory>

#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The remote-support service as the shell, the long poll and the push service see it: the consent
// service, and the control of the remote-support application. Server-requested uploads go to
// `RSHelper::uploadFile`.
namespace corvane::wiring {

class RemoteSupportAdapter : public shell::RemoteSupport {
  public:
    RemoteSupportAdapter(std::shared_ptr<remote_support::RemoteService> service,
                         std::shared_ptr<remote_support::NextGenUtility> nextGen);

    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string& peerId,
                                    const std::string& roomId,
                                    const std::string& signallingServer) override;
    void setRemoteSupportOption(int option) override;
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override;
    // The service exists with the adapter; only logged.
    void createRemoteService() override;
    void checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) override;
    void handlePromptRequest() override;
    // Any thread: a relay session id or a V2 peer is left.
    bool hasOpenSocketOrPeer() const override;
    // Any thread; the session ends on the service's queue.
    void endNextGenRemoteSession(bool terminateApp) override;

    const std::shared_ptr<remote_support::RemoteService>& service() const { return service_; }

  private:
    const std::shared_ptr<remote_support::RemoteService> service_;
    const std::shared_ptr<remote_support::NextGenUtility> nextGen_;
};

}  // namespace corvane::wiring
