#include "Corvane_Agent/wiring/AgentHomebrew.h"

#include <filesystem>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/shell/qt/core/BundleFiles.h"

namespace corvane::wiring {

namespace {

class DirectoryAdminCheck : public apps::CurrentUserAdminCheck {
  public:
    void isCurrentUserAdmin(std::function<void(bool)> completion) override {
        UserManager().isCurrentUserAdmin(std::move(completion));
    }
};

}  // namespace

apps::AppsEnvironment agentAppsEnvironment(
    Clock& clock, std::function<std::string()> consoleUser,
    std::shared_ptr<workspace::DesktopInventory> desktopApplications) {
    apps::AppsEnvironment environment;
    environment.helper = &HelperRemote::shared();
    environment.runner = std::make_shared<process::SystemProcessRunner>(clock);
    environment.consoleUser = std::move(consoleUser);
    environment.adminCheck = std::make_shared<DirectoryAdminCheck>();
    environment.brewCommandTimeout = std::chrono::seconds(AgentConfig::shared().brewCommandTimeout);
    environment.desktopApplications = std::move(desktopApplications);
    // The agent's desktop entry launches its bundle, whose program lies in "Contents/MacOS".
    environment.bundleLaunchers = {
        {std::string(shell::kDesktopId) + ".desktop",
         std::filesystem::path(shell::kAgentProgram).parent_path().parent_path().parent_path()}};
    return environment;
}

void AgentAppManagement::createAppFileOldService() {
    apps::AppFileOldService::shared();
}

void AgentAppManagement::isHomebrewInstalled(std::function<void(bool)> completion) {
    std::make_shared<apps::AppManager::HomebrewAppManager>(environment_)
        ->isHomebrewInstalled(std::move(completion));
}

void AgentAppManagement::changeBrewOwnerShip() {
    std::make_shared<apps::AppManager::HomebrewAppManager>(environment_)->changeBrewOwnerShip();
}

void HomebrewTokenLookup::getTokenFromAppName(const std::string& appName,
                                              std::function<void(bool, std::string)> completion) {
    std::make_shared<apps::AppManager::HomebrewAppManager>(environment_)
        ->getTokenFromAppName(appName, std::move(completion));
}

}  // namespace corvane::wiring
