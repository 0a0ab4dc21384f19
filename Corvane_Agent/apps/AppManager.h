#pragma once

#include <functional>
#include <string>

#include "Corvane_Agent/apps/AppsEnvironment.h"
#include "Corvane_Agent/core/BaseManager.h"

// Finding and removing applications: the folder scan and the removal script (MacOSAppManager,
// MacOSAppManager.h), Homebrew (HomebrewAppManager, HomebrewAppManager.h), and the removal of a
// cask with its fall-back to the script. Callers create a manager where they need one.
namespace corvane::apps {

class AppManager : public BaseManager {
  public:
    class MacOSAppManager;
    class HomebrewAppManager;

    explicit AppManager(AppsEnvironment environment) : environment_(std::move(environment)) {}

    using Completion = std::function<void(bool success, std::string message)>;

    // Uninstalls the cask through brew; when that fails for any reason, removes its application
    // bundle with the removal script instead (handleFallbackUninstall). Completes once, on the
    // thread of the last reply.
    void uninstallApplication(const std::string& token, Completion completion);
    // The bundle that the cask installs, found in "/Applications", removed with the removal
    // script by its identifier.
    void handleFallbackUninstall(const std::string& token, Completion completion);

  private:
    AppsEnvironment environment_;
};

}  // namespace corvane::apps
