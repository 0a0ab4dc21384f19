#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppManager.h"
#include "Corvane_Agent/apps/AppModel.h"

// The applications in the application folders and the desktop's entries, and their removal with the
// maintenance script "UninstallApp.sh" as root.
namespace corvane::apps {

class AppManager::MacOSAppManager {
  public:
    explicit MacOSAppManager(AppsEnvironment environment) : environment_(std::move(environment)) {}

    // The bundles directly in "/Applications", "/System/Applications" and the console user's
    // "/Users/<name>/Applications" (under the root folder, those that exist), in folder order, then
    // listing order; then the desktop entries the console user can start (the environment's
    // desktop inventory), by desktop-file id. The bundles are read on the calling thread; the
    // completion runs once, on the inventory's thread (at once without an inventory), also when
    // reading the user's folders failed.
    void getInstalledApps(std::function<void(std::vector<AppModel>)> completion) const;
    // Runs the removal script with the bundle identifier, the name and (when given) the token.
    // Completes once, on the helper's reply thread or at once.
    void uninstallApp(const std::string& bundleId, const std::string& appName,
                      const std::optional<std::string>& token,
                      std::function<void(bool success, std::string message)> completion) const;

  private:
    AppsEnvironment environment_;
};

}  // namespace corvane::apps
