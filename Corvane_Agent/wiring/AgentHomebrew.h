#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/apps/AppsEnvironment.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// Applications as the agent has them: the Homebrew start-up check and the ownership change run
// through the real manager, the app service's calls through the agent's one app service, and the
// application-job service is the process's one; core's cask-token lookup for removals is the real
// search.
//
// Thread-safety: every member may be called from any thread; each call makes a manager of its own.
namespace corvane::wiring {

// The application managers' environment in the agent: the helper tool, real children on `clock`,
// the console user, the directory's administrator check, AgentConfig's brew time-out and the
// agent's desktop inventory.
apps::AppsEnvironment agentAppsEnvironment(
    Clock& clock, std::function<std::string()> consoleUser,
    std::shared_ptr<workspace::DesktopInventory> desktopApplications);

class AgentAppManagement : public shell::AppManagement {
  public:
    // `appService` makes the agent's app service on its first call and returns it after.
    AgentAppManagement(apps::AppsEnvironment environment,
                       std::function<std::shared_ptr<apps::AppService>()> appService)
        : environment_(std::move(environment)), appService_(std::move(appService)) {}
    void obtainAppService() override { appService_(); }
    void createAppFileOldService() override;
    void refreshApps() override { appService_()->refreshApps(); }
    void isHomebrewInstalled(std::function<void(bool)> completion) override;
    void changeBrewOwnerShip() override;

  private:
    const apps::AppsEnvironment environment_;
    const std::function<std::shared_ptr<apps::AppService>()> appService_;
};

class HomebrewTokenLookup : public HomebrewTokenFinder {
  public:
    explicit HomebrewTokenLookup(apps::AppsEnvironment environment)
        : environment_(std::move(environment)) {}
    void getTokenFromAppName(const std::string& appName,
                             std::function<void(bool, std::string)> completion) override;

  private:
    const apps::AppsEnvironment environment_;
};

}  // namespace corvane::wiring
