#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/AppService.h"

// Homebrew requests by job type ("BREW_INSTALL", "BREW_UPDATE", "BREW_UNINSTALL", "BREW_SETUP",
// compared exactly): one cask action through the app service's waiting list, or the Homebrew
// set-up, answered with a flag and a message that begins with the token. Keeps nothing between
// requests.
//
// Thread-safety: any thread; the completion runs once, on the thread that delivered the outcome.
namespace corvane::apps {

class BrewHandler {
  public:
    using Completion = std::function<void(bool success, std::string message)>;

    BrewHandler(std::shared_ptr<AppService> service, AppsEnvironment environment)
        : service_(std::move(service)), environment_(std::move(environment)) {}

    void handleBrewAction(const std::string& type, const std::string& token,
                          Completion completion) const;
    void handleAppAction(AppService::Actions action, const std::string& token,
                         const std::string& successMessage, const std::string& failureMessage,
                         Completion completion) const;
    void handleHomebrewSetup(Completion completion) const;

  private:
    const std::shared_ptr<AppService> service_;
    const AppsEnvironment environment_;
};

}  // namespace corvane::apps
