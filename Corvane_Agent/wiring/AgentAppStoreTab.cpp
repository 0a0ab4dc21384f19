#include "Corvane_Agent/wiring/AgentAppStoreTab.h"

#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/TestingIntegration.h"

namespace corvane::wiring {

bool isDefaultRouteReachable(AgentDeps& deps) {
    auto target = deps.networkTargets()();
    if (!target) {
        return false;
    }
    const auto flags = target.value()->getFlags();
    return flags && (*flags & reachability::kReachable) != 0 &&
           (*flags & reachability::kConnectionRequired) == 0;
}

std::shared_ptr<AppStoreViewController> makeAgentAppStoreTab(AgentDeps& deps) {
    return AppStoreViewController::make(
        {deps.mainQueue(), deps.clock(), deps.notifications(), deps.appStoreCertificate(),
         [] { return ManagedConfigUtil::getSettings().CorvaneAppStore; },
         [] { return Utility::getValue(EncryptedSettingKey::serverPath); },
         [&deps] { return isDefaultRouteReachable(deps); },
         [&deps](std::function<void()> completion) {
             deps.appService()->refreshApps(std::move(completion));
         },
         [&deps](const std::vector<apps::AppModel>& catalog) {
             return deps.appService()->filterInstalledApps(catalog);
         },
         // The job engine's own runners, looked up when a shortcut runs: tag lines in a shortcut
         // act as in a job.
         [&deps] { return deps.runScriptJobs()(); },
         [](std::weak_ptr<void> page, std::weak_ptr<DebugWebView> webView) {
             // Set only in debug mode.
             if (auto* integration = TestingIntegration::shared()) {
                 integration->registerAppComponents(std::move(page), std::move(webView));
             }
         }});
}

}  // namespace corvane::wiring
