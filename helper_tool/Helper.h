#pragma once

#include <filesystem>
#include <memory>

#include "helper_tool/HelperExecutionService.h"
#include "platform/xpc/Listener.h"

namespace corvane::helper {

// The listener's delegate: admits the one program the Info property list names and serves its
// two methods. Holds no state of its own; every connection is served on its own thread, so calls
// run side by side. The service must outlive it.
class Helper : public xpc::ListenerDelegate {
  public:
    Helper(HelperExecutionService& service, std::filesystem::path infoPlist)
        : service_(service), infoPlist_(std::move(infoPlist)) {}

    bool shouldAccept(const Result<xpc::CallerIdentity>& caller) override;
    void handle(std::shared_ptr<xpc::IncomingCall> call) override;

  private:
    HelperExecutionService& service_;
    const std::filesystem::path infoPlist_;
};

}  // namespace corvane::helper
