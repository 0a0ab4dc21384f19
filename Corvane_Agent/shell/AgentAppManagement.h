#pragma once

#include <functional>
#include <memory>

#include "Corvane_Agent/shell/ShellNeighbours.h"

// Applications as the agent has them: the application-job service is the real one; the app
// service and Homebrew still answer through `rest` (the stand-in until they are built).
//
// Thread-safety: as `rest`; creating the application-job service may happen on any thread.
namespace corvane::shell {

class AgentAppManagement : public AppManagement {
  public:
    explicit AgentAppManagement(std::shared_ptr<AppManagement> rest) : rest_(std::move(rest)) {}
    void obtainAppService() override { rest_->obtainAppService(); }
    void createAppFileOldService() override;
    void refreshApps() override { rest_->refreshApps(); }
    void isHomebrewInstalled(std::function<void(bool)> completion) override {
        rest_->isHomebrewInstalled(std::move(completion));
    }
    void changeBrewOwnerShip() override { rest_->changeBrewOwnerShip(); }

  private:
    const std::shared_ptr<AppManagement> rest_;
};

}  // namespace corvane::shell
