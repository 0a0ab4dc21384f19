#include "Corvane_Agent/wiring/AgentAnalytics.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/workspace/FrontmostApplication.h"

namespace corvane::wiring {

namespace {

// Ends remote-support sessions through whatever service the slot holds at the time.
class SlotRemoteSessionEnder : public inventory::RemoteSessionEnder {
  public:
    explicit SlotRemoteSessionEnder(AgentDeps& deps) : deps_(deps) {}
    void endNextGenRemoteSession(bool terminateApp) override {
        deps_.remoteSupport()->endNextGenRemoteSession(terminateApp);
    }

  private:
    AgentDeps& deps_;
};

// The application in front, identified by its program's path as activations identify it; none
// when nothing is in front or it cannot be told.
std::optional<inventory::FrontmostApplication> frontmostOf(AgentDeps& deps) {
    const auto front = deps.frontmostApplication()->frontmostApplication();
    if (!front) {
        return std::nullopt;
    }
    return inventory::FrontmostApplication{front->localizedName, front->executable.string()};
}

}  // namespace

AgentAnalytics makeAgentAnalytics(AgentDeps& deps) {
    auto dates = std::make_shared<const DateUtil>(deps.clock());
    inventory::AnalyticsHelper::Neighbours neighbours;
    neighbours.database = &deps.database();
    neighbours.dates = dates;
    neighbours.cipher = &EncryptionManager::shared();
    neighbours.helper = &HelperRemote::shared();
    const auto script =
        URLUtil(URLUtil::predefined::launchhd).generate({"SystemLoginLogoutInfo.sh"});
    neighbours.loginLogoutScript = script ? script->path() : std::string();
    neighbours.userName = [&deps] { return deps.consoleUser(); };
    neighbours.remoteSupport = std::make_shared<SlotRemoteSessionEnder>(deps);
    neighbours.frontmostApplication = [&deps] { return frontmostOf(deps); };
    neighbours.deviceId = [] { return Utility::getValue(EncryptedSettingKey::deviceId); };
    neighbours.customerId = [] { return Utility::getValue(EncryptedSettingKey::custemerID); };
    neighbours.post = [](const std::string& endpoint, const std::string& xmlBody,
                         const std::string& sourceFunction,
                         std::function<void(Result<std::string>)> completion) {
        MDMService::shared().post(endpoint, xmlBody, sourceFunction, std::move(completion));
    };
    // The usage sessions follow the desktop's activations on a queue of their own: the rows are
    // written whatever the main queue does.
    neighbours.sessionQueue = &deps.analyticsSessionQueue();
    // The reports are owed to the server: never on the display's main queue.
    static const auto reports = DispatchQueue::serial("agent.analytics");
    neighbours.reportQueue = reports.get();
    auto helper = std::make_shared<inventory::AnalyticsHelper>(std::move(neighbours));
    auto service = std::make_shared<inventory::AnalyticsService>(*helper, *dates, deps.clock());
    return {std::move(dates), std::move(helper), std::move(service)};
}

}  // namespace corvane::wiring
